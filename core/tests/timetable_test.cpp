// Building the flat timetable: validation errors, trip order, pattern splitting
// into non-overtaking chains and the stop-to-pattern index.
#include "pelmor_core/timetable.hpp"

#include <gtest/gtest.h>

#include <type_traits>

#include "pelmor_core/invariant.hpp"

#include <random>

namespace {

using namespace pelmor_core::timetable;
using pelmor_core::IdxVector;

// The plain numbers of a column addressed by an index type.
template <class I, class T>
std::vector<std::uint32_t> raw(const IdxVector<I, T>& column) {
  std::vector<std::uint32_t> out;
  for (const T& v : column) {
    // Chosen at compile time, so a column of plain numbers and a column of index values both come
    // out as one vector of numbers that can be compared with a literal list such as {0, 2, 1}.
    if constexpr (std::is_same_v<T, std::uint32_t>)
      out.push_back(v);
    else
      out.push_back(v.value);
  }
  return out;
}

// Turns literal stop numbers into the StopIdx values that add_pattern takes.
std::vector<StopIdx> stops(std::initializer_list<std::uint32_t> s) {
  std::vector<StopIdx> out;
  for (auto v : s) out.push_back(StopIdx(v));
  return out;
}

// Stop times where every stop's arrival equals its departure.
std::vector<StopTime> at(std::initializer_list<std::uint32_t> times) {
  std::vector<StopTime> out;
  for (auto t : times) out.push_back({t, t});
  return out;
}

TEST(TimetableBuilder, PatternErrors) {
  TimetableBuilder b(3);
  const std::vector<StopIdx> none;
  EXPECT_EQ(b.add_pattern(none, 0).error().message(), "pattern has no stops");
  // With 3 stops only 0 to 2 are valid, so the error names 3, the first stop out of range, not 7.
  auto e = b.add_pattern(stops({0, 3, 7}), 0);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), TimetableError::stop_out_of_range(3, 3));
  EXPECT_EQ(e.error().message(), "stop index 3 is out of range (3 stops)");
  EXPECT_EQ(e.error().debug(), "StopOutOfRange { stop: 3, stop_count: 3 }");
  // Neither rejected call added a pattern, so the next good call gets index 0.
  EXPECT_EQ(b.pattern_count(), 0u);
  EXPECT_EQ(b.add_pattern(stops({2, 0}), 9).value(), PatternIdx(0));
  EXPECT_EQ(b.add_pattern(stops({2, 0}), 9).value(), PatternIdx(1));  // no sharing of equal sequences
}

TEST(TimetableBuilder, TripErrors) {
  TimetableBuilder b(4);
  const PatternIdx p = b.add_pattern(stops({0, 1, 2}), 0).value();
  struct Case {
    PatternIdx pattern;
    std::vector<StopTime> times;
    std::string message;
  };
  // Every case uses source 7, so the message names it. Position 0 fails because departure 9 is
  // before arrival 10. Position 2 fails because arrival 24 is before departure 25 at position 1.
  // Position 1 fails because departure 19 is before arrival 20.
  const std::vector<Case> cases = {
      {PatternIdx(1), at({1, 2, 3}), "unknown pattern index 1"},
      {p, at({1, 2, 3, 4}), "trip (source 7) has 4 stop times but its pattern has 3 stops"},
      {p, {{10, 9}, {20, 20}, {30, 30}}, "trip (source 7) has stop times going backwards at position 0"},
      {p, {{10, 10}, {20, 25}, {24, 30}}, "trip (source 7) has stop times going backwards at position 2"},
      {p, {{10, 10}, {20, 19}, {30, 30}}, "trip (source 7) has stop times going backwards at position 1"},
  };
  for (const Case& c : cases) {
    auto r = b.add_trip(c.pattern, c.times, 7, 0);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // A trip that fails leaves nothing behind in the builder.
  EXPECT_EQ(b.trip_count(), 0u);
  // Equal times everywhere pass.
  EXPECT_TRUE(b.add_trip(p, at({10, 10, 10}), 1, 0));
  EXPECT_EQ(TimetableError::stop_time_count_mismatch(7, 4, 3).debug(),
            "StopTimeCountMismatch { source: 7, stop_times: 4, pattern_stops: 3 }");
  EXPECT_EQ(TimetableError::non_increasing(7, 2).debug(), "NonIncreasingStopTimes { source: 7, position: 2 }");
  EXPECT_EQ(TimetableError::unknown_pattern(1).debug(), "UnknownPattern { pattern: 1 }");
  EXPECT_EQ(TimetableError::empty_pattern().debug(), "EmptyPattern");
}

// Source 1 leaves at 150, after source 0 at 100, but reaches stop 1 at 190, before 200. So it
// overtakes and gets a chain of its own. Source 2 (160, 260, 360) is at or after source 0 at every
// stop, so it joins source 0's chain.
TEST(TimetableBuilder, OvertakingTripSplitsThePattern) {
  TimetableBuilder b(3);
  const PatternIdx p = b.add_pattern(stops({0, 1, 2}), 5).value();
  ASSERT_TRUE(b.add_trip(p, at({100, 200, 300}), 0, 10));
  ASSERT_TRUE(b.add_trip(p, at({150, 190, 250}), 1, 11));  // departs later, arrives earlier
  ASSERT_TRUE(b.add_trip(p, at({160, 260, 360}), 2, 12));  // follows the first everywhere
  const Timetable tt = std::move(b).finish();
  ASSERT_EQ(tt.pattern_count(), 2u);
  EXPECT_EQ(raw(tt.pattern_tag), (std::vector<std::uint32_t>{5, 5}));
  // Chain 0 holds sources 0 and 2, and chain 1 holds source 1, so the offsets are 0, 2, 3.
  EXPECT_EQ(tt.pattern_trip_offsets, (std::vector<std::uint32_t>{0, 2, 3}));
  EXPECT_EQ(raw(tt.trip_source), (std::vector<std::uint32_t>{0, 2, 1}));
  EXPECT_EQ(raw(tt.trip_tag), (std::vector<std::uint32_t>{10, 12, 11}));
  // The second chain's stop times start at 6, after 2 trips of 3 stops.
  EXPECT_EQ(raw(tt.pattern_stop_time_base), (std::vector<std::uint32_t>{0, 6}));
  EXPECT_EQ(tt.stops_of(PatternIdx(1)).size(), 3u);
  const auto t2 = tt.trip_stop_times(TripIdx(2));
  EXPECT_EQ(std::vector<StopTime>(t2.begin(), t2.end()), at({150, 190, 250}));
  // Trip index 1 is source 2, whose arrival at position 2 is 360.
  EXPECT_EQ(tt.stop_time(PatternIdx(0), TripIdx(1), 2).arrival, 360u);
}

// First departures are 300, 100, 300, 200. Sorting gives 100 (source 1), 200 (source 3), and then
// the two 300s in the order they were added: source 0, then source 2.
TEST(TimetableBuilder, SortsByFirstDepartureAndKeepsAddOrderOfEqualTrips) {
  TimetableBuilder b(2);
  const PatternIdx p = b.add_pattern(stops({0, 1}), 0).value();
  ASSERT_TRUE(b.add_trip(p, at({300, 400}), 0, 0));
  ASSERT_TRUE(b.add_trip(p, at({100, 200}), 1, 0));
  ASSERT_TRUE(b.add_trip(p, at({300, 400}), 2, 0));
  ASSERT_TRUE(b.add_trip(p, at({200, 300}), 3, 0));
  const Timetable tt = std::move(b).finish();
  EXPECT_EQ(tt.pattern_count(), 1u);
  EXPECT_EQ(raw(tt.trip_source), (std::vector<std::uint32_t>{1, 3, 0, 2}));
}

// Only the pattern with a trip is kept. Its route tag 2 remains, its stop offsets are 0 and 2, and
// the trip points at the renumbered pattern 0.
TEST(TimetableBuilder, PatternWithoutTripsDisappears) {
  TimetableBuilder b(3);
  const PatternIdx empty = b.add_pattern(stops({0, 1}), 1).value();
  const PatternIdx used = b.add_pattern(stops({1, 2}), 2).value();
  (void)empty;
  ASSERT_TRUE(b.add_trip(used, at({1, 2}), 0, 0));
  const Timetable tt = std::move(b).finish();
  EXPECT_EQ(raw(tt.pattern_tag), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(tt.pattern_stop_offsets, (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(tt.trip_pattern, (IdxVector<TripIdx, PatternIdx>{PatternIdx(0)}));
}

// Stop 0 has one entry, stop 1 has none and stop 2 has two, at positions 0 and 2. That gives
// offsets 0, 1, 1, 3.
TEST(TimetableBuilder, RepeatedStopIsIndexedTwice) {
  TimetableBuilder b(3);
  const PatternIdx p = b.add_pattern(stops({2, 0, 2}), 0).value();
  ASSERT_TRUE(b.add_trip(p, at({1, 2, 3}), 0, 0));
  const Timetable tt = std::move(b).finish();
  EXPECT_EQ(tt.stop_pattern_offsets, (std::vector<std::uint32_t>{0, 1, 1, 3}));
  const auto occ = tt.patterns_of(StopIdx(2));
  ASSERT_EQ(occ.size(), 2u);
  EXPECT_EQ(occ[0], (PatternStop{PatternIdx(0), 0}));
  EXPECT_EQ(occ[1], (PatternStop{PatternIdx(0), 2}));
}

// Restrictions belong to the pattern: an overtaking trip's chain keeps its
// builder pattern's flags, each position by itself.
TEST(TimetableBuilder, BoardingAndAlightingFlagsFollowTheirPattern) {
  TimetableBuilder b(4);
  const std::uint8_t none = 0, both = pelmor_core::timetable::NO_BOARDING | pelmor_core::timetable::NO_ALIGHTING;
  const PatternIdx open = b.add_pattern(stops({0, 1, 2}), 0).value();
  // Position 0 forbids alighting, position 1 forbids both, position 2 forbids boarding and
  // position 3 forbids nothing. The board and alight vectors checked below follow from this.
  const std::vector<std::uint8_t> flags{pelmor_core::timetable::NO_ALIGHTING, both,
                                        pelmor_core::timetable::NO_BOARDING, none};
  const PatternIdx limited = b.add_pattern(stops({0, 1, 2, 3}), 0, flags).value();
  ASSERT_TRUE(b.add_trip(open, at({1, 2, 3}), 0, 0));
  ASSERT_TRUE(b.add_trip(limited, at({100, 200, 300, 400}), 1, 0));
  ASSERT_TRUE(b.add_trip(limited, at({150, 190, 250, 350}), 2, 0));  // overtakes: a chain of its own
  const Timetable tt = std::move(b).finish();
  ASSERT_EQ(tt.pattern_count(), 3u);
  EXPECT_FALSE(tt.restricted(PatternIdx(0)));
  // Both chains split from `limited` count as restricted, and the open pattern does not.
  EXPECT_EQ(tt.restricted_count, 2u);
  EXPECT_TRUE(tt.any_restricted());
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(tt.may_board(PatternIdx(0), i) && tt.may_alight(PatternIdx(0), i));
  for (const PatternIdx p : {PatternIdx(1), PatternIdx(2)}) {
    EXPECT_TRUE(tt.restricted(p));
    const std::vector<bool> board{tt.may_board(p, 0), tt.may_board(p, 1), tt.may_board(p, 2), tt.may_board(p, 3)};
    const std::vector<bool> alight{tt.may_alight(p, 0), tt.may_alight(p, 1), tt.may_alight(p, 2),
                                   tt.may_alight(p, 3)};
    EXPECT_EQ(board, (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(alight, (std::vector<bool>{false, false, true, true}));
    // may_board_at takes a flat position across all patterns: the pattern's stop offset plus 2 is
    // its position 2, which forbids boarding.
    EXPECT_EQ(tt.may_board_at(tt.pattern_stop_offsets[p.value] + 2), false);
  }
  // Flags given explicitly but all zero still leave the timetable unrestricted.
  TimetableBuilder pb(2);
  const std::vector<std::uint8_t> unrestricted{none, none};
  ASSERT_TRUE(pb.add_trip(pb.add_pattern(stops({0, 1}), 0, unrestricted).value(), at({1, 2}), 0, 0));
  EXPECT_FALSE(std::move(pb).finish().any_restricted());
}

TEST(TimetableBuilder, EmptyBuilder) {
  const Timetable tt = TimetableBuilder(4).finish();
  EXPECT_EQ(tt.pattern_count(), 0u);
  EXPECT_EQ(tt.pattern_stop_offsets, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(tt.pattern_trip_offsets, (std::vector<std::uint32_t>{0}));
  EXPECT_TRUE(tt.stop_times.empty());
  // Even with no patterns, the offset columns keep their leading 0. The stop index holds
  // stop_count + 1 zeros.
  EXPECT_EQ(tt.stop_pattern_offsets, (std::vector<std::uint32_t>(5, 0)));
  EXPECT_EQ(tt.stop_count, 4u);
  // Asking for a trip that does not exist raises an InvariantError.
  EXPECT_THROW((void)tt.trip_stop_times(TripIdx(0)), pelmor_core::InvariantError);
}

// For random trip sets: no pattern of the finished timetable holds trips that
// overtake, every trip is kept once with its times, and the layout is consistent.
TEST(TimetableBuilder, FinishNeverLeavesOvertakingTrips) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    // Between 2 and 7 stops. Each pattern has 1 to 5 stops, drawn with repeats allowed.
    const std::uint32_t stop_count = 2 + rng() % 6;
    TimetableBuilder b(stop_count);
    std::vector<std::vector<StopTime>> added;
    const int patterns = 1 + rng() % 3;
    std::vector<std::uint32_t> lengths;
    for (int p = 0; p < patterns; ++p) {
      std::vector<StopIdx> seq;
      const std::uint32_t n = 1 + rng() % 5;
      for (std::uint32_t i = 0; i < n; ++i) seq.push_back(StopIdx(rng() % stop_count));
      ASSERT_TRUE(b.add_pattern(seq, p));
      lengths.push_back(n);
    }
    // 0 to 24 trips. With 0, every pattern has no trips and so disappears.
    const int trips = rng() % 25;
    for (int t = 0; t < trips; ++t) {
      const std::uint32_t p = rng() % patterns;
      std::vector<StopTime> times;
      std::uint32_t clock = rng() % 100;
      // Each arrival is at or after the previous departure, and each departure is at or after its
      // arrival, so every trip is valid. Trips of one pattern may still overtake each other.
      for (std::uint32_t i = 0; i < lengths[p]; ++i) {
        const std::uint32_t arr = clock + rng() % 20;
        const std::uint32_t dep = arr + rng() % 3;
        times.push_back({arr, dep});
        clock = dep;
      }
      // `added` is indexed by source t, so trip_source leads back to the times that were put in.
      added.push_back(times);
      ASSERT_TRUE(b.add_trip(PatternIdx(p), times, static_cast<std::uint32_t>(t), 0));
    }
    const Timetable tt = std::move(b).finish();
    ASSERT_EQ(tt.trip_count(), static_cast<std::uint32_t>(trips));
    std::vector<int> seen(trips, 0);
    for (std::uint32_t p = 0; p < tt.pattern_count(); ++p) {
      const PatternIdx pi(p);
      const std::uint32_t n = tt.pattern_stop_count(pi);
      // Every pattern that survives holds at least one trip.
      ASSERT_LT(tt.first_trip(pi), tt.end_trip(pi));
      for (const TripIdx t : tt.trips_of(pi)) {
        const auto times = tt.trip_stop_times(t);
        EXPECT_EQ(std::vector<StopTime>(times.begin(), times.end()), added[tt.trip_source[t]]);
        ++seen[tt.trip_source[t]];
        const TripIdx next(t.value + 1);
        // The last trip of a chain has no successor to compare with.
        if (next == tt.end_trip(pi)) continue;
        // Neighbouring trips never decrease in either arrival or departure at any position. This
        // shows each chain is sorted and has no overtaking.
        for (std::uint32_t i = 0; i < n; ++i) {
          EXPECT_GE(tt.stop_time(pi, next, i).arrival, tt.stop_time(pi, t, i).arrival);
          EXPECT_GE(tt.stop_time(pi, next, i).departure, tt.stop_time(pi, t, i).departure);
        }
      }
    }
    // No trip was lost or duplicated across chains.
    for (int s : seen) EXPECT_EQ(s, 1);
    std::size_t occurrences = 0;
    for (std::uint32_t s = 0; s < stop_count; ++s) occurrences += tt.patterns_of(StopIdx(s)).size();
    // Each pattern position shows up in exactly one stop's list, repeated stops included.
    EXPECT_EQ(occurrences, tt.pattern_stops.size());
  }
}

}  // namespace
