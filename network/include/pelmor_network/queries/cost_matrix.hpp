#pragma once
// Cost matrices of the fastest journeys: between stops and between coordinate
// points, each reached pair costed (travel time, rides, metres ridden and
// walked, emissions, fare) into the long-format cost table.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/point_cost_matrix.hpp"
#include "pelmor_network/queries/arguments.hpp"
#include "pelmor_network/queries/cost_table.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/fares.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/point_query.hpp"
#include "pelmor_network/queries/reporting.hpp"
#include "pelmor_network/queries/walking.hpp"
#include "pelmor_network/queries/worker_pool.hpp"

namespace pelmor_network::queries {

// The label of the progress reports of every cost matrix.
inline constexpr std::string_view kCostLabel = "travel_cost_matrix";

// What both cost matrices take besides their origins and destinations.
struct CostOptions {
  std::string date;
  Departures departure;
  FactorRows factors;  // grams CO2e per passenger-km per trip id
  std::uint8_t max_transfers = 0;
  std::string router;
  ExclusionLists excluded;
  WalkingArgs walking;
  bool geometries = false;
  FareReader fares;
  bool pieces = false;
};

struct CostMatrixQuery {
  std::vector<std::string> from_stops;
  std::optional<std::vector<std::string>> to_stops;  // none: every stop in index order
  CostOptions options;
};

// Refused in this order: the router text; no trip distances ("no trip
// distances installed; build the network with trip distances enabled"); no
// leg geometries while geometries are asked for ("no leg geometries
// installed; build the network with leg geometries enabled"); the fare
// reader; origin ids, destination ids; the factors (trip_factors); the
// departures (each within the router clock); the date; the exclusions; the
// router choice; the walking options when the whole-day ULTRA gate opens
// (never with pieces, which run RAPTOR).  Then one request per (departure, origin), slot-major, on `pool`,
// each reporting progress under kCostLabel.
QueryResult<CostTable> travel_cost_matrix(const TransportNetwork& net, const CostMatrixQuery& query,
                                          const WorkerPool& pool, const Reporting& reporting);

struct PointCostMatrixQuery {
  std::vector<LatLon> origins;
  std::vector<LatLon> destinations;
  CostOptions options;
};

// The cost table of the points ("to" is the destination's position) and the
// positions of the points off the walking graph, ascending.
struct PointCostTable {
  CostTable table;
  std::vector<std::uint32_t> unsnapped_from;
  std::vector<std::uint32_t> unsnapped_to;
};

// Refused in this order: the router text; point_engine (exclusions, router
// choice, walking graph); the costing tables as travel_cost_matrix checks
// them; point_walks; the factors (trip_factors); the departures; the date.  Then the rows on `pool`,
// reported under kCostLabel over departures x origins.
// A point product's rows gathered into a table (with the piece columns when
// `pieces`), with its unsnapped points.
PointCostTable point_cost_table(points::PointCostRows&& found, const routers::raptor::costs::CostInputs& inputs,
                                bool pieces);

QueryResult<PointCostTable> travel_cost_matrix_from_points(const TransportNetwork& net,
                                                           const PointCostMatrixQuery& query, const WorkerPool& pool,
                                                           const Reporting& reporting);

}  // namespace pelmor_network::queries
