#pragma once
// The stop reaches of an arrive-by catchment: every stop from which a journey
// boarding there reaches the target behind the egress seeds by the deadline,
// with its winning journey; or, over the minute marks of an arrival window,
// the winner at a percentile of the stop's per-mark durations.
#include <cstdint>
#include <string>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/worker_pool.hpp"

namespace pelmor_network::queries {

// One stop's winning journey: board at `stop` at `departure`, ride `rides`
// trips, reach the target at `arrival`.
struct Reach {
  std::uint32_t stop = 0;
  std::uint32_t departure = 0;
  std::uint32_t rides = 0;
  std::uint32_t arrival = 0;
  friend bool operator==(const Reach&, const Reach&) = default;
};

struct ArriveByReachesQuery {
  OffsetRow egress;  // (stop id, seconds to the target)
  std::string date;
  std::string deadline;
  std::uint8_t max_transfers = 0;
  ExclusionLists excluded;
};

// Reaches in ascending stop order.  Refused in this order: the deadline, the
// exclusions, the egress stops, the date.
QueryResult<std::vector<Reach>> arrive_by_reaches(const TransportNetwork& net, const ArriveByReachesQuery& query,
                                                  const WorkerPool& pool);

struct ArriveByPercentileReachesQuery {
  OffsetRow egress;
  std::string date;
  std::string arrival;
  std::uint32_t window = 0;
  double percentile = 0.0;
  std::uint8_t max_transfers = 0;
  ExclusionLists excluded;
};

// Reaches in ascending stop order, from one search at the last mark.
// Refused in this order: a window of 0, the arrival, the window against the
// router clock, the exclusions, the egress stops, the date.  Any window
// that fits the clock is served: nothing is held per mark.
QueryResult<std::vector<Reach>> arrive_by_percentile_reaches(const TransportNetwork& net,
                                                             const ArriveByPercentileReachesQuery& query,
                                                             const WorkerPool& pool);

}  // namespace pelmor_network::queries
