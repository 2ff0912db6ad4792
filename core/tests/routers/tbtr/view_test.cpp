// The day view: which trips run on a date and the day before, how they form
// lines, their numbering and first boardable positions.
#include <gtest/gtest.h>

#include "pelmor_core/routers/tbtr/view.hpp"
#include "test_timetables.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::routers::tbtr::view::DayView;
using pelmor_core::routers::tbtr::view::PatternLines;
using pelmor_core::routers::tbtr::view::ViewTrip;

// Pattern 0 (stops 0-1-2): service 0 in the evening and service 1 after
// midnight; pattern 1 (stops 2-3): service 0 only; pattern 2 (stop 3 alone).
Timetable evening() {
  return build(4, {
                      {{0, 1, 2}, 0, {{at({hms(22, 0), hms(23, 0), hms(23, 50)}), 0},
                                      {at({hms(23, 50), hms(24, 0), hms(24, 30)}), 1},
                                      {at({hms(23, 40), hms(23, 55), hms(24, 10)}), 0}}},
                      {{2, 3}, 1, {{at({hms(8, 0), hms(8, 10)}), 0}, {at({hms(25, 0), hms(25, 10)}), 0}}},
                      {{3}, 2, {{at({hms(24, 30)}), 1}}},
                  });
}

TEST(DayView, LinesPerPatternDateFirstThenPreviousDay) {
  const Timetable tt = evening();
  // Service 0 runs on the date and the day before; service 1 only the day before.
  const DayView v = DayView::for_date(tt, {true, false}, {true, true});
  // Pattern 0: date line {source 0, source 2}; previous line {source 1, first
  // boardable at position 1 (24:00)}; sources 0 and 2 depart before midnight
  // everywhere but at their last stop, so they are no previous-day trips.
  // Pattern 1: date line both trips; previous line source 4 (25:00 at
  // position 0).  Pattern 2: service 1 is not on the date, and a one-stop
  // pattern has no previous-day line.
  ASSERT_EQ(v.line_count(), 4u);
  EXPECT_EQ(v.line_offsets, (std::vector<std::uint32_t>{0, 2, 3, 5, 6}));
  EXPECT_EQ(v.line_shift, (std::vector<std::uint32_t>{0, 86400, 0, 86400}));
  EXPECT_EQ(v.line_pattern, (std::vector<PatternIdx>{PatternIdx(0), PatternIdx(0), PatternIdx(1), PatternIdx(1)}));
  std::vector<std::uint32_t> sources;
  for (auto t : v.trips) sources.push_back(tt.trip_source[t]);
  EXPECT_EQ(sources, (std::vector<std::uint32_t>{0, 2, 1, 3, 4, 4}));
  EXPECT_EQ(v.trip_first_position.vector(), (std::vector<std::uint16_t>{0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(v.trip_line.vector(), (std::vector<std::uint32_t>{0, 0, 1, 2, 2, 3}));
  EXPECT_EQ(v.pattern_lines[PatternIdx(0)], (PatternLines{0u, 1u}));
  EXPECT_EQ(v.pattern_lines[PatternIdx(1)], (PatternLines{2u, 3u}));
  EXPECT_EQ(v.pattern_lines[PatternIdx(2)], (PatternLines{}));
}

TEST(DayView, EmptyOrShortMasksGiveNoTrips) {
  const Timetable tt = evening();
  for (const auto& [date, prev] : std::vector<std::pair<std::vector<bool>, std::vector<bool>>>{
           {{}, {}}, {{false, false}, {false}}, {{false}, {}}}) {
    const DayView v = DayView::for_date(tt, date, prev);
    EXPECT_EQ(v.trip_count(), 0u);
    EXPECT_EQ(v.line_offsets, (std::vector<std::uint32_t>{0}));
    ASSERT_EQ(v.pattern_lines.size(), 3u);
    for (const auto& pl : v.pattern_lines) EXPECT_EQ(pl, PatternLines{});
  }
}

TEST(DayView, PreviousDayFirstPositionCountsDeparturesBeforeMidnight) {
  // Departures 23:00, 24:00 (exactly 86400), 24:30, last stop 25:00.
  const Timetable tt = build(4, {{{0, 1, 2, 3}, 0, {{at({hms(23, 0), hms(24, 0), hms(24, 30), hms(25, 0)}), 0}}},
                                 // Two stops: kept only when the first departs at or after midnight.
                                 {{0, 1}, 0, {{at({hms(23, 59), hms(24, 30)}), 0}, {at({hms(24, 0), hms(24, 30)}), 0}}}});
  const DayView v = DayView::for_date(tt, {}, {true});
  ASSERT_EQ(v.trip_count(), 2u);
  EXPECT_EQ(v.trip_first_position[ViewTrip(0)], 1);
  EXPECT_EQ(tt.trip_source[v.trips[ViewTrip(1)]], 2u);
  EXPECT_EQ(v.trip_first_position[ViewTrip(1)], 0);
}

TEST(DayView, UniversalHasOneUnshiftedLinePerPattern) {
  const Timetable tt = evening();
  const DayView v = DayView::universal(tt);
  ASSERT_EQ(v.line_count(), 3u);
  EXPECT_EQ(v.trip_count(), tt.trip_count());
  for (std::uint32_t l = 0; l < 3; ++l) {
    EXPECT_EQ(v.line_pattern[l], PatternIdx(l));
    EXPECT_EQ(v.line_shift[l], 0u);
    EXPECT_EQ(v.pattern_lines[PatternIdx(l)], (PatternLines{l, std::nullopt}));
  }
  for (auto t : v.trips.indices()) {
    EXPECT_EQ(v.trips[t], TripIdx(t.value));
    EXPECT_EQ(v.trip_first_position[t], 0);
  }
}

}  // namespace
