#pragma once
// The single-criterion reverse round search: per stop the latest departure
// of a trip boarded there that still reaches a destination by the deadline,
// over the journeys the reverse (arrive-by) search itself considers.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pelmor_core/routers/common/running_trips.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::reverse::latest {

using router::Request;
using timetable::PatternIdx;
using timetable::StopIdx;
using timetable::Timetable;
using transfers::ReversedTransfers;

// The reusable workspace of the search.
class LatestState {
 public:
  // Per stop the latest boarding departure found (any round), 4294967295
  // where no trip boarded there reaches a destination in time.
  std::span<const std::uint32_t> boarding() const { return boarding_; }
  // Per stop the fewest rides of a journey boarding there at that latest
  // departure (meaningless where there is none).
  std::span<const std::uint32_t> boarding_rides() const { return boarding_rides_; }

 private:
  friend struct LatestSearch;

  std::vector<std::uint32_t> boarding_;
  std::vector<std::uint32_t> boarding_rides_;
  std::vector<std::uint32_t> best_;      // per stop: latest time there, any label, rounds so far
  std::vector<std::uint32_t> previous_;  // best_ as the previous round left it
  std::vector<StopIdx> marked_, taken_, boarded_;
  std::vector<std::uint8_t> is_marked_, is_boarded_;
  std::vector<std::uint8_t> collects_;  // per stop: improved in the previous round
  std::vector<std::uint32_t> pattern_start_, pattern_low_;  // per pattern: last and first improved position
  std::vector<PatternIdx> patterns_;
  common::RunningTrips running_;
};

// One run of the search.  It borrows everything and owns nothing.
//
// Its journeys are those of the reverse search (reverse/search.hpp): seeds
// at the egress stops and one footpath hop into each, rides scanned backward
// through patterns, one footpath against its direction after each boarding,
// at most max_transfers + 1 rides, trips of the service date and of the day
// before, the request's exclusions and the positions' boarding and
// alighting rules.  Trips of one day do not overtake within a pattern, so of
// the trips reaching a stop in time the latest one departs latest at every
// earlier position, and one time per stop (the latest) decides everything.
struct LatestSearch {
  const Timetable& timetable;
  const ReversedTransfers& reversed;
  // Reads egress, services, previous_services, exclusions, departure (the
  // deadline) and max_transfers.
  const Request& request;
  // The state's last run was on this timetable: the running trips it filled
  // carry over when the services and exclusions are the same.
  bool keeps_running_trips = false;

  void run(LatestState& state) const;
};

}  // namespace pelmor_core::routers::reverse::latest
