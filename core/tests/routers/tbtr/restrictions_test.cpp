// Trip-based routing where patterns forbid boarding or alighting: hand
// fixtures for a stop ridden through without pickup, a stop without drop-off,
// both at once, a previous-day trip, transfers that would need a forbidden
// alighting, and the back-step pruning of the transfer set.
#include <gtest/gtest.h>

#include "fifo_networks.hpp"
#include "pelmor_core/routers/tbtr/engine.hpp"
#include "pelmor_core/routers/tbtr/matrix.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::timetable::NO_ALIGHTING;
using pelmor_core::timetable::NO_BOARDING;
using pelmor_core::routers::router::StopOffset;
using pelmor_core::routers::tbtr::engine::TbtrEngine;
using pelmor_core::routers::tbtr::matrix::matrix_pass;
using pelmor_core::routers::tbtr::matrix::MatrixState;
using pelmor_core::routers::tbtr::set::Reduction;
using pelmor_core::routers::tbtr::set::TransferSet;
using pelmor_core::routers::tbtr::set::TripTransfer;
using pelmor_core::routers::tbtr::view::DayView;

constexpr std::uint8_t BOTH = NO_BOARDING | NO_ALIGHTING;
using Arrivals = std::vector<std::optional<std::uint32_t>>;

struct Case {
  const char* what;
  std::uint32_t stops;
  std::vector<PatternSpec> patterns;
  std::vector<Edge> walks;
  std::vector<bool> date, previous;
  std::vector<StopOffset> seeds;
  std::uint32_t departure;
  std::uint8_t limit;
  Arrivals expected;  // per stop
};

// Pattern 0-1-2 at 08:00, 08:10, 08:20 with the flags of stop 1.
PatternSpec line_012(std::uint8_t at_1) {
  return {{0, 1, 2}, 0, {{at({hms(8, 0), hms(8, 10), hms(8, 20)}), 0}}, {0, at_1, 0}};
}

const std::optional<std::uint32_t> none = std::nullopt;

std::vector<Case> cases() {
  return {
      {"no pickup at 1: ridden through from 0", 3, {line_012(NO_BOARDING)}, {}, {true}, {},
       {{StopIdx(0), 0}}, hms(7, 55), 0, {hms(7, 55), hms(8, 10), hms(8, 20)}},
      {"no pickup at 1: not boarded there", 3, {line_012(NO_BOARDING)}, {}, {true}, {},
       {{StopIdx(1), 0}}, hms(8, 5), 3, {none, hms(8, 5), none}},
      {"no drop-off at 1: no arrival and no walk there, stop 2 reached", 4, {line_012(NO_ALIGHTING)},
       {{StopIdx(1), StopIdx(3), 60, 60.0}}, {true}, {},
       {{StopIdx(0), 0}}, hms(7, 55), 2, {hms(7, 55), none, hms(8, 20), none}},
      {"no drop-off at 1: boarded there", 3, {line_012(NO_ALIGHTING)}, {}, {true}, {},
       {{StopIdx(1), 0}}, hms(8, 5), 0, {none, hms(8, 5), hms(8, 20)}},
      {"neither at 1: ridden through from 0", 3, {line_012(BOTH)}, {}, {true}, {},
       {{StopIdx(0), 0}}, hms(7, 55), 0, {hms(7, 55), none, hms(8, 20)}},
      {"neither at 1: nothing from 1", 3, {line_012(BOTH)}, {}, {true}, {},
       {{StopIdx(1), 0}}, hms(8, 5), 3, {none, hms(8, 5), none}},
      // Stored 23:50, 24:10, 24:20, 24:30 of the day before: boardable from
      // stop 1 at 00:10 on the date.
      {"previous day: no pickup at 1", 4,
       {{{0, 1, 2, 3}, 0, {{at({hms(23, 50), hms(24, 10), hms(24, 20), hms(24, 30)}), 0}}, {0, NO_BOARDING, 0, 0}}},
       {}, {}, {true}, {{StopIdx(1), 0}}, hms(0, 5), 1, {none, hms(0, 5), none, none}},
      {"previous day: no drop-off at 2", 4,
       {{{0, 1, 2, 3}, 0, {{at({hms(23, 50), hms(24, 10), hms(24, 20), hms(24, 30)}), 0}}, {0, 0, NO_ALIGHTING, 0}}},
       {}, {}, {true}, {{StopIdx(1), 0}}, hms(0, 5), 1, {none, hms(0, 5), none, hms(0, 30)}},
      // Line 1-3 leaves stop 1 at 08:15, after 0-1-2 arrives there: the change
      // needs alighting at stop 1.
      {"change at a stop without drop-off", 4,
       {line_012(NO_ALIGHTING), {{1, 3}, 1, {{at({hms(8, 15), hms(8, 30)}), 0}}}}, {}, {true}, {},
       {{StopIdx(0), 0}}, hms(7, 55), 3, {hms(7, 55), none, hms(8, 20), none}},
      {"change at a stop without pickup", 4,
       {line_012(0), {{1, 3}, 1, {{at({hms(8, 15), hms(8, 30)}), 0}}, {NO_BOARDING, 0}}}, {}, {true}, {},
       {{StopIdx(0), 0}}, hms(7, 55), 3, {hms(7, 55), hms(8, 10), hms(8, 20), none}},
      {"change allowed", 4, {line_012(0), {{1, 3}, 1, {{at({hms(8, 15), hms(8, 30)}), 0}}}}, {}, {true}, {},
       {{StopIdx(0), 0}}, hms(7, 55), 3, {hms(7, 55), hms(8, 10), hms(8, 20), hms(8, 30)}},
  };
}

TEST(TbtrRestrictions, OneToAllAndMatrixPassHonourTheFlags) {
  for (const Case& c : cases()) {
    const Timetable tt = build(c.stops, c.patterns);
    const Transfers walks = footpaths(c.stops, c.walks);
    for (const Reduction reduction : {Reduction::Reduce, Reduction::KeepAll}) {
      auto e = TbtrEngine::for_date(tt, walks, c.date, c.previous, reduction);
      ASSERT_TRUE(e.has_value());
      EXPECT_EQ(e->one_to_all(c.departure, c.seeds, c.limit), c.expected) << c.what;
      // The matrix pass: its best arrival over all slots.
      MatrixState st(*e, c.limit);
      matrix_pass(*e, c.departure, c.seeds, st);
      Arrivals best(c.stops);
      for (std::uint32_t s = 0; s < c.stops; ++s)
        for (std::size_t k = 0; k < st.slots(); ++k)
          if (st.label(StopIdx(s), k) != INF) best[s] = std::min(best[s].value_or(INF), st.label(StopIdx(s), k));
      EXPECT_EQ(best, c.expected) << c.what << " (matrix pass)";
    }
  }
}

std::vector<TripTransfer> slot(const TransferSet& s, std::uint32_t trip, std::uint16_t position) {
  const auto list = s.from_trip_position(trip, position);
  return {list.begin(), list.end()};
}

TEST(TbtrRestrictions, TransferSetLeavesAndBoardsOnlyWhereAllowed) {
  // View trips follow the patterns: A (0-1-2) is 0, B (1-3) is 1.
  const auto set_of = [](std::uint8_t a_at_1, std::uint8_t b_at_1, Reduction reduction) {
    const Timetable tt = build(4, {line_012(a_at_1), {{1, 3}, 1, {{at({hms(8, 15), hms(8, 30)}), 0}}, {b_at_1, 0}}});
    return TransferSet::for_view(tt, DayView::for_date(tt, {true}, {}), Transfers::empty(4), reduction);
  };
  for (const Reduction reduction : {Reduction::Reduce, Reduction::KeepAll}) {
    EXPECT_EQ(slot(set_of(0, 0, reduction), 0, 1), (std::vector<TripTransfer>{{1, 0}}));
    EXPECT_TRUE(slot(set_of(NO_ALIGHTING, 0, reduction), 0, 1).empty());
    EXPECT_TRUE(slot(set_of(0, NO_BOARDING, reduction), 0, 1).empty());
    // Boarding A at stop 1 is no part of leaving it there.
    EXPECT_EQ(slot(set_of(NO_BOARDING, 0, reduction), 0, 1), (std::vector<TripTransfer>{{1, 0}}));
  }
}

TEST(TbtrRestrictions, ReductionCountsOnlyArrivalsWhereTheRiderMayAlight) {
  // A (0-1-2) reaches stop 2 at 08:20; line D (1-2) leaves stop 1 at 08:12
  // and reaches 2 at 08:18.  The change to D improves stop 2 only where D lets
  // riders alight there; otherwise the reduction drops it.
  const auto set_of = [](std::uint8_t d_at_2) {
    const Timetable tt = build(4, {line_012(0),
                                   {{1, 2}, 1, {{at({hms(8, 12), hms(8, 18)}), 0}}, {0, d_at_2}}});
    return TransferSet::for_view(tt, DayView::for_date(tt, {true}, {}), Transfers::empty(4));
  };
  EXPECT_EQ(slot(set_of(0), 0, 1), (std::vector<TripTransfer>{{1, 0}}));
  EXPECT_TRUE(slot(set_of(NO_ALIGHTING), 0, 1).empty());
}

TEST(TbtrRestrictions, BackStepKeptWhenTheStopBeforeHasNoDropOff) {
  // A rides 0-1-2 (08:00, 08:10, 08:20); C rides 1-2-3 (08:30, 08:40, 08:50);
  // a walk leads from 2 back to 1.  Leaving A at 2 to walk back and board C at
  // 1 is pruned while one may leave A at 1 instead, and kept when A has no
  // drop-off at 1.  (Boarding C at 2 from A's stop 2 is kept either way.)
  const auto set_of = [](std::uint8_t a_at_1) {
    const Timetable tt = build(4, {line_012(a_at_1), {{1, 2, 3}, 1, {{at({hms(8, 30), hms(8, 40), hms(8, 50)}), 0}}}});
    const Transfers back = footpaths(4, {{StopIdx(2), StopIdx(1), 60, 60.0}});
    return TransferSet::for_view(tt, DayView::for_date(tt, {true}, {}), back, Reduction::KeepAll);
  };
  EXPECT_EQ(slot(set_of(0), 0, 2), (std::vector<TripTransfer>{{1, 1}}));
  EXPECT_EQ(slot(set_of(0), 0, 1), (std::vector<TripTransfer>{{1, 0}}));
  EXPECT_EQ(slot(set_of(NO_ALIGHTING), 0, 2), (std::vector<TripTransfer>{{1, 1}, {1, 0}}));
  EXPECT_TRUE(slot(set_of(NO_ALIGHTING), 0, 1).empty());
}

}  // namespace
