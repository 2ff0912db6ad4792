#pragma once
// Door-to-door answers of single queries under whole-day ULTRA shortcuts:
// when a stop stands as its coordinate, and one origin's arrivals over the
// shortcuts with the final walk folded in.
#include "pelmor_network/engine.hpp"
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/point_links.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"

namespace pelmor_network {

// The stop's (latitude, longitude) when a query at the stop may run door to
// door from it: whole-day shortcuts and a walking graph installed, and the
// stop's coordinate snaps within `max_snap_distance`.  Otherwise none.
std::optional<std::pair<double, double>> door_to_door_coordinate(const TransportNetwork& net, timetable::StopIdx stop,
                                                                 double max_snap_distance);

// Earliest arrival per stop of `request` (absent where unreached).  With
// whole-day shortcuts stored and nothing excluded, the search changes over
// the shortcuts and every stop then takes the final walk from the stops
// around it (`limits`; needs the walking graph); otherwise it walks the base
// footpaths and no final walk follows.
std::vector<std::optional<std::uint32_t>> one_origin_arrivals(const TransportNetwork& net,
                                                              const routers::router::Request& request,
                                                              const points::WalkLimits& limits);

}  // namespace pelmor_network
