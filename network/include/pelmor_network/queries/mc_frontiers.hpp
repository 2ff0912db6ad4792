#pragma once
// Batched multi-criteria journeys between two lists of stops: one window
// profile per origin (McRAPTOR or McTBTR), as frontier columns or as journey
// records per cell.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/frontier_table.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/journey_records.hpp"
#include "pelmor_network/queries/mc_inputs.hpp"
#include "pelmor_network/queries/reporting.hpp"

namespace pelmor_network::queries {

// The arguments of mc_frontier_table and mc_frontier_matrix.
struct McFrontierQuery {
  std::vector<std::string> from_stops, to_stops;
  std::string date;
  std::string departure;
  std::vector<FactorRow> factors;
  std::uint32_t window = 0;
  std::uint8_t max_transfers = 0;
  double bucket = 0.0;
  bool geometries = false;  // the matrix only
  ExclusionLists exclusions;
  std::optional<std::uint32_t> max_slower;
  std::string router;
};

// Per origin, per destination, the journeys of the cell.
using JourneyMatrix = std::vector<std::vector<std::vector<JourneyRecord>>>;

// Checks in this order: frontier_checks (bucket, router, window, trip
// distances, leg geometries when asked for), the origin ids, the target ids,
// then frontier_frame (factors, exclusions, "tbtr" with exclusions,
// departure, date).
// One "journey frontiers" report of one tick per origin; a computation that
// cannot be held is a MemoryError.  Cells in row-major order, each sorted by
// travel time then emissions and Pareto-marked.
QueryResult<FrontierColumns> mc_frontier_table(const TransportNetwork& net, const McFrontierQuery& query,
                                               const Reporting& reporting);

// The same checks and search; the journeys of each cell in engine order,
// with leg geometries when `geometries`.
QueryResult<JourneyMatrix> mc_frontier_matrix(const TransportNetwork& net, const McFrontierQuery& query,
                                              const Reporting& reporting);

}  // namespace pelmor_network::queries
