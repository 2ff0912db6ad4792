#pragma once
// The least-cost matrices between stops and between points: per (origin,
// destination) the journey of a departure window lowest in emissions or fare
// within a travel-time budget, among the window's fastest journeys or (between
// stops) a multi-criteria search's, costed into the long-format cost table.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/cost_matrix.hpp"
#include "pelmor_network/queries/cost_table.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/least_cost.hpp"
#include "pelmor_network/queries/point_query.hpp"
#include "pelmor_network/queries/reporting.hpp"
#include "pelmor_network/queries/walking.hpp"
#include "pelmor_network/queries/worker_pool.hpp"
#include "pelmor_core/routers/zone_refinement.hpp"

namespace pelmor_network::queries {

struct LeastCostMatrixQuery {
  std::vector<std::string> from_stops;
  std::optional<std::vector<std::string>> to_stops;  // none: every stop in index order
  LeastCostOptions options;                          // time: the first second of the departure window
  std::string candidates;
  double bucket = 25.0;
  std::string router;
  WalkingArgs walking;
  // Where the exact zone fares of the "fare" objective over zone tables run
  // (empty: on the query's own pool).
  routers::zone_refinement::RefinementPool fare_pool;
};

// Refused in this order: the router text; no trip distances; no leg
// geometries while geometries are asked for; window 0 ("window must be a
// positive number of seconds"); the fare reader; the candidates ("pareto
// candidates support the 'emissions' objective only" on the raw objective
// text, "bucket must be a positive number of grams", "candidates must be
// 'time' or 'pareto'"); parse_objective; origin ids, destination ids; the
// factors; the departure; the date; the exclusions; the engine choice
// ("route/trip/stop exclusions require router='raptor'", "router='tbtr'
// cannot price zone fare structures exactly; use router='auto'",
// "route/trip/stop exclusions are not supported with zone fare structures
// under optimize='fare'"); the walking options of the door-to-door case.
// Then one request per origin on `pool`, reported under kCostLabel.  "from"
// is the origin's position, "to" the destination's stop index; an origin's
// walking-only rows come after its other rows.  The fare objective over zone
// tables runs RAPTOR and then refines its rows to the exact zone fares on
// the options' fare pool.

QueryResult<CostTable> least_cost_matrix(const TransportNetwork& net, const LeastCostMatrixQuery& query,
                                         const WorkerPool& pool, const Reporting& reporting);

struct PointLeastCostQuery {
  std::vector<LatLon> origins;
  std::vector<LatLon> destinations;
  LeastCostOptions options;  // time: the first second of the departure window
  std::string router;
  WalkingArgs walking;
  routers::zone_refinement::RefinementPool fare_pool;  // as in LeastCostMatrixQuery
};

// Refused in this order: point_engine (router text, exclusions, router
// choice, walking graph); no trip distances; no leg geometries while
// geometries are asked for; window 0; the fare reader; parse_objective; the
// fare objective over zone tables ("router='tbtr' cannot price zone fare
// structures exactly; use router='auto'", "route/trip/stop exclusions are
// not supported with zone fare structures under optimize='fare'");
// point_walks; the factors; the departure; the date.  Then one request per
// origin on `pool`, reported under kCostLabel; "to" is the destination's
// position, each origin's rows ascending by it.  The fare objective over zone
// tables runs RAPTOR and refines the rows, walks merged, to the exact zone
// fares on the options' fare pool.
QueryResult<PointCostTable> least_cost_matrix_from_points(const TransportNetwork& net, const PointLeastCostQuery& query,
                                                          const WorkerPool& pool, const Reporting& reporting);

}  // namespace pelmor_network::queries
