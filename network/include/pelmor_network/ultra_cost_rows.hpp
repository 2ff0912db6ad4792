#pragma once
// Door-to-door cost rows of a stop cost matrix under whole-day ULTRA
// shortcuts: each origin stop starts from its coordinate on the walking
// graph, rides change over the shortcuts, and each target stop is reached by
// the final walk to its coordinate.
#include "pelmor_network/engine.hpp"
#include <cstdint>
#include <span>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/point_links.hpp"
#include "pelmor_core/routers/common/progress.hpp"
#include "pelmor_core/routers/raptor/cost_products.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/streets/graph.hpp"

namespace pelmor_network {

// Per origin (origin order) the rows of the fastest journeys from `departure`
// to `targets`, each row's `to` the target's stop index.  An origin whose
// stop has no coordinate, or whose coordinate does not snap, boards at the
// stop itself over the base footpaths toward the target stops themselves.
// A target whose coordinate does not snap is never reached from a snapped
// origin; one without a coordinate is reached at the stop.  `prototype` gives
// the services and max_transfers (no exclusions reach this arm); runs on the
// current task arena.
std::vector<routers::raptor::cost_products::CostColumns> ultra_cost_rows(
    const TransportNetwork& net, const streets::graph::StreetNetwork& g, std::span<const timetable::StopIdx> origins,
    std::span<const timetable::StopIdx> targets, std::uint32_t departure, const points::WalkLimits& limits,
    const routers::router::Request& prototype, const routers::raptor::costs::CostInputs& inputs,
    const routers::common::Progress& progress);

}  // namespace pelmor_network
