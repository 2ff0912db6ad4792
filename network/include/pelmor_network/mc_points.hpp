#pragma once
// Multi-criteria frontiers between coordinate points: both point sets linked
// once to the walking graph, one window profile per origin from its walked
// stops towards the destinations' walks (McRAPTOR or McTBTR), and each
// cell's direct walk applied.
#include "pelmor_network/engine.hpp"
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pelmor_network/mc_door_to_door.hpp"
#include "pelmor_network/point_links.hpp"
#include "pelmor_core/routers/common/progress.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "pelmor_core/routers/mctbtr/engine.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/streets/linking.hpp"

namespace pelmor_network::mc_points {

using mc_door_to_door::McCell;

// A point frontier query after every check.
struct McPointQuery {
  std::span<const streets::LatLon> origins;
  std::span<const streets::LatLon> destinations;
  // Shared by every origin: services, exclusions, departure and
  // max_transfers; its access is the origin's walk, its egress unused.
  const routers::router::Request& prototype;
  points::WalkLimits limits;
  std::uint32_t window = 0;
  std::optional<std::uint32_t> max_slower;
  // When set, the profiles run on this McTBTR engine (over its own transfers)
  // in place of McRAPTOR over the inputs' transfers.
  const routers::mctbtr::engine::McTbtrEngine* mctbtr = nullptr;
};

struct McPointFrontiers {
  std::vector<std::vector<McCell>> cells;  // per origin, per destination
  std::vector<streets::LinkList> origin_links;
  std::vector<streets::LinkList> destination_links;
  streets::SnapSet origin_snaps;
  streets::SnapSet destination_snaps;
  std::vector<std::uint32_t> unsnapped_from;
  std::vector<std::uint32_t> unsnapped_to;
};

// Runs on the current task arena; `progress` ticks once per origin.  A cell's
// walk is 0 s and 0.0 m between equal points, else the direct walk within
// the limits; its walk-only journey joins only when both points snap.
routers::mc::products::McResult<McPointFrontiers> point_frontiers(const streets::graph::StreetNetwork& g,
                                                                  const routers::mc::products::Inputs& inputs,
                                                                  const McPointQuery& query,
                                                                  const routers::common::Progress& progress);

}  // namespace pelmor_network::mc_points
