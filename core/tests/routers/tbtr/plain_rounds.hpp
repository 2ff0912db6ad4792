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
  if (tr.shortcuts) return round_reference(tt, tr, rq, rounds);
  const auto runs = usable_runs(tt, rq);
  std::vector<std::vector<std::uint32_t>> best(rounds, std::vector<std::uint32_t>(tt.stop_count, INF));
  for (auto [s, o] : rq.access) {
    if (stop_excluded(rq, s.value)) continue;
    const std::uint64_t a = std::uint64_t(rq.departure) + o;
    if (a < INF) best[0][s.value] = std::min<std::uint32_t>(best[0][s.value], static_cast<std::uint32_t>(a));
  }
  for (std::size_t k = 1; k < rounds; ++k) {
    const auto& prev = best[k - 1];
    std::vector<std::uint32_t> ride(tt.stop_count, INF);
    for (const TripRun& r : runs) {
      const auto times = tt.trip_stop_times(TripIdx(r.trip));
      const auto pattern = tt.trip_pattern[TripIdx(r.trip)];
      const auto stops = tt.stops_of(pattern);
      bool boarded = false;
      for (std::uint32_t i = 0; i < times.size(); ++i) {
        const std::uint32_t s = stops[i].value;
        if (boarded && !stop_excluded(rq, s) && tt.may_alight(pattern, i))
          ride[s] = std::min(ride[s], times[i].arrival - r.shift);
        if (!boarded && i + 1 < times.size() && prev[s] != INF && times[i].departure >= r.shift &&
            prev[s] <= times[i].departure - r.shift && tt.may_board(pattern, i))
          boarded = true;
      }
    }
    best[k] = prev;
    for (std::uint32_t s = 0; s < tt.stop_count; ++s) best[k][s] = std::min(best[k][s], ride[s]);
    for (std::uint32_t s = 0; s < tt.stop_count; ++s) {
      if (!(ride[s] < prev[s])) continue;  // walks only from improved stops
      for (const auto& e : tr.from_stop(StopIdx(s))) {
        if (stop_excluded(rq, e.to.value)) continue;
        const std::uint64_t a = std::uint64_t(ride[s]) + e.seconds;
        if (a < INF) best[k][e.to.value] = std::min<std::uint32_t>(best[k][e.to.value], static_cast<std::uint32_t>(a));
      }
    }
  }
  return best;
}

// The earliest arrival per stop (INF where unreached) with at most limit + 1
// rides: plain_rounds for a limit below 255, the connection scan for none.
inline std::vector<std::uint32_t> reference_arrivals(const Timetable& tt, const Transfers& tr, const Request& rq,
                                                     std::uint8_t limit) {
  if (limit == 255) return connection_scan(tt, tr, rq, tr.shortcuts);
  return plain_rounds(tt, tr, rq, std::size_t(limit) + 2)[std::size_t(limit) + 1];
}

}  // namespace pelmor_test
