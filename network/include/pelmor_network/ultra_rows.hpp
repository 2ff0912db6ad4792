#pragma once
// Door-to-door rows of a stop matrix under whole-day ULTRA shortcuts: each
// origin stop starts from its coordinate on the walking graph, rides change
// over the shortcuts, and every stop's value takes the final walk to it.
#include "pelmor_network/engine.hpp"
#include <cstdint>
#include <span>

#include "pelmor_network/network.hpp"
#include "pelmor_network/point_links.hpp"
#include "pelmor_core/routers/common/progress.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/streets/graph.hpp"

namespace pelmor_network {

// Writes one row per origin (origin order, stop_count cells each) of travel
// times from `departure` into `out`, 4294967295 where unreachable.  An origin
// whose stop has no coordinate, or whose coordinate does not snap, boards at
// the stop itself over the base footpaths with no final walk.  `prototype`
// gives the services and max_transfers (no exclusions reach this arm); runs
// on the current task arena.
void ultra_matrix_rows(const TransportNetwork& net, const streets::graph::StreetNetwork& g,
                       std::span<const timetable::StopIdx> origins, std::uint32_t departure,
                       const points::WalkLimits& limits, const routers::router::Request& prototype,
                       std::span<std::uint32_t> out, const routers::common::Progress& progress);

}  // namespace pelmor_network
