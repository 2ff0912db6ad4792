#pragma once
// Travel times between coordinate points: the destinations linked once to the
// walking graph, then origin by origin its walks (walked stops and direct
// walks, held only while its rows run), one RAPTOR search per departure from
// its walked stops (on RAPTOR or a trip-based engine), the destinations
// joined through their walked stops, and the direct walk as a cap.
#include "pelmor_network/engine.hpp"
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "pelmor_core/memory/result_buffer.hpp"
#include "pelmor_network/network.hpp"
#include "pelmor_network/point_links.hpp"
#include "pelmor_core/routers/common/progress.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/routers/tbtr/engine.hpp"
#include "pelmor_core/streets/graph.hpp"

namespace pelmor_network::points {

// A point query after every check.
struct PointQuery {
  std::span<const streets::LatLon> origins;
  std::span<const streets::LatLon> destinations;
  std::span<const std::uint32_t> departures;  // argument order, duplicates kept
  // Shared by every request: services, exclusions and max_transfers; its
  // access, egress and departure are replaced per row.
  const routers::router::Request& prototype;
  WalkLimits limits;
};

// Rows departure-major (row k * origins + i), one cell (or one per
// percentile) per destination: seconds door to door, 4294967295 where
// unreachable.
struct PointMatrix {
  memory::ResultBuffer<std::uint32_t> cells;
  std::vector<std::uint32_t> unsnapped_from;
  std::vector<std::uint32_t> unsnapped_to;
};

// The transit search of a point query: RAPTOR over the network's base
// footpaths when null, else this trip-based engine (no exclusions reach it).
using TripEngine = const routers::tbtr::engine::TbtrEngine*;

// Runs on the caller's task pool; an allocation the trip-based engine fails
// is an error value.
routers::tbtr::engine::TbtrResult<PointMatrix> travel_time_matrix_from_points(
    const TransportNetwork& net, const streets::graph::StreetNetwork& g, const PointQuery& query, TripEngine tbtr,
    const routers::common::Progress& progress);

// Per origin (the query's first departure opening the window), destination
// and percentile (origin-, then destination-major) the percentile of the
// travel times over the minute marks of [departure, departure + window).
routers::tbtr::engine::TbtrResult<PointMatrix> travel_time_percentiles_from_points(
    const TransportNetwork& net, const streets::graph::StreetNetwork& g, const PointQuery& query, TripEngine tbtr,
    std::uint32_t window, std::span<const double> percentiles, const routers::common::Progress& progress);

}  // namespace pelmor_network::points
