#pragma once
// A round reference for plain footpath sets: best arrival with at most k
// rides, where a round walks only from the stops its rides improved (as RAPTOR
// and the trip-based search walk plain footpaths); shortcut sets walk from
// every ride arrival, as round_reference does.  Boarding and alighting follow
// the pattern flags.  And the earliest arrivals with a ride limit by it or,
// with no limit, by the connection scan.
#include <cstdint>
#include <vector>

#include "test_timetables.hpp"

namespace pelmor_test {

inline std::vector<std::vector<std::uint32_t>> plain_rounds(const Timetable& tt, const Transfers& tr,
                                                            const Request& rq, std::size_t rounds) {
  return round_reference(tt, tr, rq, rounds, !tr.shortcuts);
}

// The earliest arrival per stop (INF where unreached) with at most limit + 1
// rides: plain_rounds for a limit below 255, the connection scan for none.
inline std::vector<std::uint32_t> reference_arrivals(const Timetable& tt, const Transfers& tr, const Request& rq,
                                                     std::uint8_t limit) {
  if (limit == 255) return connection_scan(tt, tr, rq, tr.shortcuts);
  return plain_rounds(tt, tr, rq, std::size_t(limit) + 2)[std::size_t(limit) + 1];
}

}  // namespace pelmor_test
