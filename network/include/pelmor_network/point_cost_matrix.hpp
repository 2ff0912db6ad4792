#pragma once
// Costs of the fastest or the objective-best journeys between coordinate
// points: each point linked once to the walking graph, one cost search per
// (departure, origin) from the origin's walked stops toward the destinations'
// walked stops, and the direct walk between the two points folded into every
// cell.
#include "pelmor_network/engine.hpp"
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/point_matrix.hpp"
#include "pelmor_core/routers/common/progress.hpp"
#include "pelmor_core/routers/reverse/products.hpp"
#include "pelmor_core/routers/raptor/costs.hpp"
#include "pelmor_core/streets/graph.hpp"

namespace pelmor_network::points {

// Per request (departure-major, request k = departure * origins + origin) its
// rows ascending by destination position, and the points that did not snap.
struct PointCostRows {
  std::vector<std::vector<routers::raptor::costs::CostRow>> rows;
  std::vector<std::uint32_t> unsnapped_from;
  std::vector<std::uint32_t> unsnapped_to;
};

// A walking-only row costs no fare (0.0) when `inputs` carry fare tables and
// NaN without; with `inputs.geometries` it carries its walked street line.
// `tbtr` searches when given, over the footpaths it was built on; else RAPTOR
// over point_footpaths.  Runs on the caller's task pool; an allocation the
// trip-based engine fails is an error value.
routers::tbtr::engine::TbtrResult<PointCostRows> cost_matrix_from_points(
    const TransportNetwork& net, const streets::graph::StreetNetwork& g, const PointQuery& query, TripEngine tbtr,
    const routers::raptor::costs::CostInputs& inputs, const routers::common::Progress& progress);

// The departure window of a least-cost matrix and how its winner is chosen.
struct LeastCostWindow {
  std::uint32_t seconds = 0;  // [departure, departure + seconds)
  std::optional<std::uint32_t> budget;
  routers::raptor::costs::CostObjective objective = routers::raptor::costs::CostObjective::Emissions;
};

// Per origin (the query's one departure opens the window) its rows ascending
// by destination position: the window's objective-best journey within the
// budget, the direct walk folded in by the objective rule (a walk over the
// budget neither replaces nor adds a row).  `tbtr` searches when given, else
// RAPTOR, over the installed footpaths either way.  `refine`, when given,
// then rewrites the rows with the requests, each origin's access metres and
// each destination's egress entries they were searched with.
using RowRefinement = std::function<void(std::vector<std::vector<routers::raptor::costs::CostRow>>& rows,
                                         std::span<const routers::router::Request> requests,
                                         std::span<const routers::raptor::costs::AccessMetres> access,
                                         std::span<const std::vector<routers::raptor::costs::EgressEntry>> egress)>;
routers::tbtr::engine::TbtrResult<PointCostRows> least_cost_matrix_from_points(
    const TransportNetwork& net, const streets::graph::StreetNetwork& g, const PointQuery& query, TripEngine tbtr,
    const LeastCostWindow& window, const routers::raptor::costs::CostInputs& inputs,
    const routers::common::Progress& progress, const RowRefinement& refine = {});

// An arrive-by least-cost matrix between points: the marks of its window,
// the travel-time budget and the objective.
struct ArriveByLeastCost {
  routers::reverse::search::MarkGrid marks;
  std::optional<std::uint32_t> budget;
  routers::raptor::costs::CostObjective objective = routers::raptor::costs::CostObjective::Emissions;
};

// Per origin its rows ascending by destination position: one reverse search
// per destination point at the final mark F, from its walked stops (reported
// on `fold`), elects per origin the journeys of every mark from the origin's
// walked stops, the direct walk competing at marks it reaches; one forward
// replay per origin (reported on `replay`) prices them (`query.prototype`:
// services, exclusions, max_transfers; its departures are not read).  The
// direct walk then takes a cell by the objective rule when it lasts at most
// F and the budget.  Runs RAPTOR over the installed footpaths on the
// caller's task pool.
PointCostRows arrive_by_least_cost_matrix_from_points(const TransportNetwork& net,
                                                      const streets::graph::StreetNetwork& g, const PointQuery& query,
                                                      const ArriveByLeastCost& window,
                                                      const routers::raptor::costs::CostInputs& inputs,
                                                      const routers::common::Progress& fold,
                                                      const routers::common::Progress& replay);

}  // namespace pelmor_network::points
