#pragma once
// Multi-criteria journeys door to door: which riding journeys the direct walk
// leaves standing and whether the walk-only journey joins them, one pair's
// journeys between two coordinates, and the coordinates a stop pair stands
// for under a whole-day emissions shortcut set.
#include "pelmor_network/engine.hpp"
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pelmor_core/journey.hpp"
#include "pelmor_network/network.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/streets/search.hpp"
#include "pelmor_core/timetable.hpp"

namespace pelmor_network::mc_door_to_door {

using journey::Journey;
using streets::search::WalkCell;

// One door-to-door answer: the walk-only journey when it joins (listed
// first), then the riding journeys kept beside it, in engine order.
struct McCell {
  std::optional<WalkCell> walk;
  std::vector<Journey> kept;
};

// With no walk every journey stays.  With a walk of W seconds only journeys
// strictly quicker than W stay, and the walk-only journey leaving at `at` is
// admitted unless `max_slower` is given, some journey was found and at + W
// passes the earliest found arrival + max_slower (both sums saturating).
// `offer_walk` false keeps the walk-only journey out while it still drops
// journeys.
McCell walk_cell(std::vector<Journey> journeys, const std::optional<WalkCell>& walk, std::uint32_t at,
                 std::optional<std::uint32_t> max_slower, bool offer_walk = true);

// One request's multi-criteria profile over `departures` on the calling
// thread, then walk_cell with the direct walk.
routers::mc::products::McResult<McCell> coordinate_journeys(const routers::mc::products::Inputs& inputs,
                                                            const routers::router::Request& request,
                                                            std::span<const std::uint32_t> departures,
                                                            const routers::mc::products::ProfileOptions& options,
                                                            const std::optional<WalkCell>& walk);

// The coordinates (latitude, longitude) both stops stand for when an
// emissions query with `factors` answers door to door: a whole-day McULTRA
// set active for them, a walking graph, and both stops with a coordinate
// that snaps within `max_snap_distance` (origin first); else none.
std::optional<std::pair<std::pair<double, double>, std::pair<double, double>>> mc_door_to_door_coordinates(
    const TransportNetwork& net, std::span<const double> factors, timetable::StopIdx origin,
    timetable::StopIdx destination, double max_snap_distance);

}  // namespace pelmor_network::mc_door_to_door
