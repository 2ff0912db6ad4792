#pragma once
// Street cost rows between coordinate sets: per reachable (origin,
// destination) pair the true seconds, network and connector metres, and on
// request the route's line and its timed edge pieces.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "pelmor_core/streets/products.hpp"

namespace pelmor_core::streets::directed {

struct CostCell {
  std::uint32_t travel_time_s = 0;
  double network_distance = 0.0;
  double connector_distance = 0.0;
  std::optional<std::vector<paths::Point>> geometry;  // (longitude, latitude)
  std::vector<TimedPiece> street_edges;
};

struct CostRows {
  std::vector<std::vector<std::optional<CostCell>>> rows;  // per origin, one entry per destination
  std::vector<std::optional<Snap>> origin_snaps;
  std::vector<std::optional<Snap>> destination_snaps;
};

struct CostRequest {
  const CompiledStreetProfile* profile = nullptr;         // snapping, and true time when weighted
  const CompiledStreetProfile* search_profile = nullptr;  // weighted costs, or the profile itself
  double max_seconds = 0.0;
  double max_snap_distance = 0.0;
  bool geometries = false;
  bool street_edges = false;
};

// Snaps every point once, then runs one multi-target search per origin in
// parallel on the current task pool; `progress` is called once per origin
// from any worker thread.  A destination at exactly an origin's coordinate
// (both snapped, usable budget) is a zero cell.
CostRows street_cost_rows(const graph::StreetNetwork& g, std::span<const LatLon> origins,
                          std::span<const LatLon> destinations, const CostRequest& request,
                          const std::function<void()>& progress);

}  // namespace pelmor_core::streets::directed
