#pragma once
// The arrive-by least-cost matrices between stops and between points: per
// (origin, destination) the journey lowest in emissions or fare among the
// journeys of the deadline profile of an arrival window, found by one reverse
// search per destination and priced by a forward replay per origin, into the
// long-format cost table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/cost_matrix.hpp"
#include "pelmor_network/queries/cost_table.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/least_cost.hpp"
#include "pelmor_network/queries/point_query.hpp"
#include "pelmor_network/queries/reporting.hpp"
#include "pelmor_network/queries/worker_pool.hpp"

namespace pelmor_network::queries {

// The label of the progress reports of the reverse phase (one per destination).
inline constexpr std::string_view kArriveByCostFoldLabel = "travel_cost_matrix (arrive-by fold)";

struct ArriveByLeastCostQuery {
  std::vector<std::string> from_stops;
  std::optional<std::vector<std::string>> to_stops;  // none: every stop in index order
  LeastCostOptions options;                          // time: the first mark
};

// Refused in this order: no trip distances; no leg geometries while
// geometries are asked for; window 0 ("window must be a positive number of
// seconds"); the fare reader; parse_objective; origin ids, destination ids;
// the factors; the arrival ("invalid time '{}': expected HH:MM:SS");
// arrival + window above 4294967295 ("the arrival window overflows the
// router clock; narrow it"); the date; the exclusions.  Zone fare tables
// price the fare objective as they price any row.  The marks are arrival + 60 k below arrival +
// window, never stored; the last, F, is the deadline of one reverse search
// per destination (reported under kArriveByCostFoldLabel) and the arrival
// ceiling of one forward replay per origin (reported under kCostLabel), both
// on `pool`.  An origin that is its own destination answers it at zero unless
// the stop is excluded.  "from" is the origin's position, "to" the
// destination's stop index; rows origin by origin in destination order.
QueryResult<CostTable> arrive_by_least_cost_matrix(const TransportNetwork& net, const ArriveByLeastCostQuery& query,
                                                   const WorkerPool& pool, const Reporting& reporting);

struct PointArriveByLeastCostQuery {
  std::vector<LatLon> origins;
  std::vector<LatLon> destinations;
  LeastCostOptions options;  // time: the first mark
  WalkingArgs walking;
};

// Refused in this order: the exclusions; no walking graph; no trip
// distances; no leg geometries while geometries are asked for; window 0; the
// fare reader; parse_objective; point_walks (walking options, origins,
// destinations); the factors; the arrival; the arrival window's overflow; the
// date.  Then, on `pool`, the point product (the reverse phase reported
// under kArriveByCostFoldLabel, the replay under kCostLabel); "to" is the
// destination's position, each origin's rows ascending by it.
QueryResult<PointCostTable> arrive_by_least_cost_matrix_from_points(const TransportNetwork& net,
                                                                    const PointArriveByLeastCostQuery& query,
                                                                    const WorkerPool& pool, const Reporting& reporting);

}  // namespace pelmor_network::queries
