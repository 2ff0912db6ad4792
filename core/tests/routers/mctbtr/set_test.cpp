// The multi-criteria transfer set: cleaner chains, independence from the
// number of workers, and rows that only name boardable changes.
#include "pelmor_core/routers/mctbtr/set.hpp"

#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <limits>

#include "routers/mc/mc_networks.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::routers::mctbtr::set::CleanerChains;
using pelmor_core::routers::mctbtr::set::NONE;
using pelmor_core::routers::mctbtr::set::transfer_set;
using pelmor_core::routers::tbtr::set::TransferSet;
using pelmor_core::routers::tbtr::view::ViewTrip;

// Marks a trip with no factor; the chains skip such trips, so a line whose factors are all NaN
// resolves to NONE.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Worked case: factors 50, 50, 40, 45, 30 give 0, 2, 4, because trip 1 only ties 50 and trip 3's
// 45 is not below 40. Factors 10, 0, NaN, 0 stop at trip 1, because the last 0 only ties.
TEST(CleanerChains, VisitTheFirstTripWithAFactorThenEachStrictlyCleanerOne) {
  struct Case {
    std::vector<double> factors;                // per trip of one line, in line order
    std::vector<std::uint32_t> chain_from_first;  // trips visited from resolved(0)
  };
  const Case cases[] = {
      {{50, 50, 40, 45, 30}, {0, 2, 4}},
      {{NaN, NaN, 40, 45, 30}, {2, 4}},
      {{NaN, NaN}, {}},
      {{10, 0, NaN, 0}, {0, 1}},
  };
  for (const Case& c : cases) {
    std::vector<PatternSpec> specs{{{0, 1}, 0, {}}};
    // Trip i runs from 100+i to 200+i, so no trip overtakes another and line order is the order of
    // c.factors.
    for (std::uint32_t i = 0; i < c.factors.size(); ++i) specs[0].trips.push_back({at({100 + i, 200 + i}), 0, 0});
    const Timetable tt = build(2, specs);
    const DayView view = DayView::for_date(tt, {true}, {});
    const CleanerChains chains = CleanerChains::build(view, c.factors);
    std::vector<std::uint32_t> visited;
    // Starts at the trip resolved from view trip 0 and follows cleaner links until NONE.
    for (std::uint32_t t = chains.resolved[ViewTrip(0)]; t != NONE; t = chains.cleaner[ViewTrip(t)])
      visited.push_back(t);
    EXPECT_EQ(visited, c.chain_from_first) << "first factor " << c.factors[0];
  }
}

TEST(McTransferSet, IsTheSameOnOneAndEightWorkersAndNamesBoardableChanges) {
  std::size_t rows = 0;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    const McNetwork m = mc_network(seed, FifoOptions{60, 30, 12, 3, 40, 1});
    std::mt19937_64 rng(seed);
    const DayMasks days = random_days(rng, m.net);
    const Timetable& tt = m.net.timetable;
    const DayView view = DayView::for_date(tt, days.date, days.previous);
    // The set is built once in a one-worker arena and once in an eight-worker arena; the two must
    // compare equal, so its contents may not depend on how the work is split.
    TransferSet sets[2];
    for (int k = 0; k < 2; ++k) {
      tbb::task_arena arena(k == 0 ? 1 : 8);
      arena.execute([&] { sets[k] = transfer_set(view, tt, m.distances, m.factors); });
    }
    ASSERT_EQ(sets[0], sets[1]) << "seed " << seed;
    // Every row changes at one stop onto a later-or-equal departure of a
    // trip with a factor, and never onto the pattern's last position.
    const TransferSet& s = sets[0];
    for (const ViewTrip v : view.trips.indices()) {
      const auto pattern = view.line_pattern[view.trip_line[v]];
      for (std::uint16_t p = 0; p < tt.pattern_stop_count(pattern); ++p)
        for (const auto& t : s.from_trip_position(v.value, p)) {
          ++rows;
          const ViewTrip w(t.trip);
          const auto wpattern = view.line_pattern[view.trip_line[w]];
          // The change stays at one stop: the arriving trip's stop at p is the boarded trip's stop
          // at t.position.
          ASSERT_EQ(tt.stops_of(pattern)[p], tt.stops_of(wpattern)[t.position]);
          ASSERT_LT(t.position + 1u, tt.pattern_stop_count(wpattern));
          ASSERT_TRUE(std::isfinite(m.factors[view.trips[w].value]));
          // Both times are widened to 64 bits and taken back by their line's shift before they are
          // compared, so a change may board at the very second of arrival but never earlier.
          const std::uint64_t arrive =
              std::uint64_t(tt.stop_time(pattern, view.trips[v], p).arrival) - view.line_shift[view.trip_line[v]];
          const std::uint64_t leave = std::uint64_t(tt.stop_time(wpattern, view.trips[w], t.position).departure) -
                                      view.line_shift[view.trip_line[w]];
          ASSERT_LE(arrive, leave);
        }
    }
  }
  // The six seeds together must yield over 100 rows, so the checks above are not met only
  // vacuously.
  EXPECT_GT(rows, 100u);
}

}  // namespace
