#pragma once
// Opportunity sums from origin stops on the time axis: the travel times of
// travel_time_matrix read at the destination stops, weighed by a decay under
// each budget; and stop ids turned into the stop indices the index-based
// methods take.
#include <cstdint>
#include <string>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/aggregation.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/reporting.hpp"
#include "pelmor_network/queries/walking.hpp"
#include "pelmor_network/queries/worker_pool.hpp"

namespace pelmor_network::queries {

struct StopAccessibilityQuery {
  std::vector<std::string> from_stops;
  std::vector<std::string> destination_stops;  // one per opportunity row
  SumsQuery sums;
  std::string date;
  std::string departure;
  std::uint8_t max_transfers = 0;
  std::string router;
  ExclusionLists excluded;
  WalkingArgs walking;  // as travel_time_matrix takes them
};

// Origins x (budgets x fields) sums.  Refused in this order: the decay, the
// aggregation inputs, the size of the result (MemoryError before any search),
// the destination stops, the departure, then the refusals of
// travel_time_matrix (router, origin stops, date, exclusions, walking
// options of the door-to-door arm).  The time rows and then the sums run on
// `pool`.
QueryResult<OpportunitySums> accessibility_from_stops(const TransportNetwork& net, const StopAccessibilityQuery& query,
                                                      const WorkerPool& pool, const Reporting& reporting);

// resolve_stop of each id, in order, as plain indices.
QueryResult<std::vector<std::uint32_t>> stop_indices(const TransportNetwork& net, std::span<const std::string> stops);

}  // namespace pelmor_network::queries
