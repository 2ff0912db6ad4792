#pragma once
// Copies of timetables with random boarding and alighting restrictions, for
// running the property tests of generators without such an option on
// timetables where riders may not board or alight everywhere.
#include <cstdint>
#include <random>
#include <vector>

#include "test_timetables.hpp"

namespace pelmor_test {

// `tt` with each pattern position forbidding boarding, alighting or both
// with `percent` chance (drawn from `seed`); stops, patterns, trips and
// their indices stay as they were.  With `percent` 0 an unrestricted copy.
inline Timetable with_random_restrictions(const Timetable& tt, std::uint64_t seed, int percent) {
  std::mt19937_64 rng(seed);
  TimetableBuilder b(tt.stop_count);
  for (const PatternIdx p : tt.patterns()) {
    const auto stops = tt.stops_of(p);
    const std::vector<std::uint8_t> flags = random_restrictions(rng, stops.size(), percent);
    const auto pattern = b.add_pattern(stops, tt.pattern_tag[p].value, flags);
    EXPECT_TRUE(pattern.has_value());
    for (const TripIdx t : tt.trips_of(p)) {
      const auto times = tt.trip_stop_times(t);
      const auto added = b.add_trip(*pattern, std::vector<StopTime>(times.begin(), times.end()), tt.trip_source[t],
                                    tt.trip_tag[t].value);
      EXPECT_TRUE(added.has_value());
    }
  }
  Timetable out = std::move(b).finish();
  EXPECT_EQ(out.trip_source, tt.trip_source);  // the trips kept their indices
  return out;
}

}  // namespace pelmor_test
