// Per-stop winners of arrive-by reaches: the complete-journey winner, and the
// percentile winner over runs of marks against the per-mark steps written out
// (profile every mark, sort one duration per mark, take the earliest mark of
// the ranked duration) on random entry lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "pelmor_core/routers/reverse/reaches.hpp"

namespace {

using namespace pelmor_core::routers::reverse::search;
using Entries = std::vector<StateEntry>;
constexpr std::uint32_t kUnreached = 4294967295u;

bool beats(const StateEntry& x, const StateEntry& best) {
  if (x.departure != best.departure) return x.departure > best.departure;
  if (x.round != best.round) return x.round < best.round;
  return x.arrival < best.arrival;
}

// The per-mark steps: one profile list per mark, its winner, the durations
// sorted with 4294967295 for marks without one, the earliest mark of the
// ranked duration.
std::optional<StateEntry> per_mark(const Entries& entries, std::uint32_t first, std::uint32_t count,
                                   std::uint64_t rank) {
  std::vector<std::uint32_t> marks;
  for (std::uint32_t k = 0; k < count; ++k) marks.push_back(first + 60 * k);
  const auto lists = reverse_profile_states(entries, marks);
  std::vector<std::optional<StateEntry>> winners;
  std::vector<std::uint32_t> durations;
  for (const auto& list : lists) {
    std::optional<StateEntry> w;
    for (const StateEntry& e : list)
      if (!w || beats(e, *w)) w = e;
    winners.push_back(w);
    durations.push_back(w ? w->arrival - w->departure : kUnreached);
  }
  std::vector<std::uint32_t> sorted = durations;
  std::sort(sorted.begin(), sorted.end());
  const std::uint32_t d = sorted[rank];
  if (d == kUnreached) return std::nullopt;
  for (std::size_t k = 0; k < durations.size(); ++k)
    if (durations[k] == d) return winners[k];
  return std::nullopt;
}

TEST(BestEntry, LaterDepartureThenFewerRidesThenEarlierArrival) {
  EXPECT_FALSE(best_entry({}).has_value());
  const Entries entries = {{1, 100, 700}, {2, 200, 900}, {1, 200, 950}, {1, 200, 940}, {3, 200, 800}};
  // fewer rides wins at equal departure even though it arrives later
  EXPECT_EQ(best_entry(entries), (StateEntry{1, 200, 940}));
  const Entries tied = {{1, 200, 940}, {1, 200, 940}};
  EXPECT_EQ(best_entry(tied), (StateEntry{1, 200, 940}));
}

TEST(NearestRank, WorkedExampleAndClamps) {
  EXPECT_EQ(nearest_rank(50.0, 5), 2u);
  EXPECT_EQ(nearest_rank(60.0, 5), 2u);
  EXPECT_EQ(nearest_rank(62.5, 5), 3u);
  EXPECT_EQ(nearest_rank(-5.0, 5), 0u);
  EXPECT_EQ(nearest_rank(std::nan(""), 5), 0u);
  EXPECT_EQ(nearest_rank(250.0, 5), 4u);
  EXPECT_EQ(nearest_rank(100.0, 71582789), 71582788u);
  EXPECT_EQ(nearest_rank(50.0, 1), 0u);
}

TEST(PercentileEntry, WorkedRankExample) {
  // Marks 1000, 1060, 1120, 1180 and 1240; the winner changes at marks 3
  // and 4, each time to a shorter journey.
  const Entries entries = {
      {1, 300, 1000},  // duration 700 from mark 0
      {1, 520, 1180},  // departs later: duration 660 from mark 3
      {1, 640, 1240},  // duration 600 from mark 4
  };
  PercentileScratch scratch;
  const MarkGrid marks{1000, 5};
  // sorted durations 600, 660, 700, 700, 700
  EXPECT_EQ(percentile_entry(entries, marks, nearest_rank(50.0, 5), scratch), (StateEntry{1, 300, 1000}));
  EXPECT_EQ(percentile_entry(entries, marks, nearest_rank(0.0, 5), scratch), (StateEntry{1, 640, 1240}));
  EXPECT_EQ(percentile_entry(entries, marks, 1, scratch), (StateEntry{1, 520, 1180}));
  // unreachable marks sort last: with entries arriving only from mark 2 on
  // (600, 660, 700, -, -), rank 3 is unreachable
  const Entries late = {{1, 420, 1120}, {1, 520, 1180}, {1, 640, 1240}};
  EXPECT_EQ(percentile_entry(late, marks, nearest_rank(50.0, 5), scratch), (StateEntry{1, 420, 1120}));
  EXPECT_EQ(percentile_entry(late, marks, nearest_rank(60.0, 5), scratch), (StateEntry{1, 420, 1120}));
  EXPECT_FALSE(percentile_entry(late, marks, nearest_rank(62.5, 5), scratch).has_value());
  EXPECT_FALSE(percentile_entry({}, marks, 0, scratch).has_value());
}

TEST(PercentileEntry, EarliestMarkOfTheRankedDurationSuppliesTheWinner) {
  // Two different journeys of the same duration 600: the one winning at the
  // earlier mark is reported.
  const Entries entries = {{2, 400, 1000}, {1, 580, 1180}};
  PercentileScratch scratch;
  EXPECT_EQ(percentile_entry(entries, MarkGrid{1000, 6}, 3, scratch), (StateEntry{2, 400, 1000}));
}

TEST(PercentileEntry, RunsEqualThePerMarkStepsOnRandomEntries) {
  std::mt19937 rng(31);
  PercentileScratch scratch;
  for (int trial = 0; trial < 3000; ++trial) {
    const std::uint32_t first = std::uniform_int_distribution<std::uint32_t>(0, 4000)(rng);
    const std::uint32_t count = std::uniform_int_distribution<std::uint32_t>(1, 40)(rng);
    const std::uint32_t last = first + 60 * (count - 1);
    Entries entries(std::uniform_int_distribution<int>(0, 8)(rng));
    for (StateEntry& e : entries) {
      // coarse times make ties of departure, arrival and duration common
      e.round = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(1, 3)(rng));
      e.arrival = std::uniform_int_distribution<std::uint32_t>(first > 1200 ? first - 1200 : 0, last)(rng) / 30 * 30;
      e.departure = e.arrival - std::min(e.arrival, std::uniform_int_distribution<std::uint32_t>(1, 20)(rng) * 60);
    }
    for (const double p : {0.0, 12.5, 50.0, 62.5, 90.0, 100.0}) {
      const std::uint64_t rank = nearest_rank(p, count);
      ASSERT_EQ(percentile_entry(entries, MarkGrid{first, count}, rank, scratch), per_mark(entries, first, count, rank))
          << "trial " << trial << " percentile " << p;
    }
  }
}

TEST(PercentileEntry, TheWidestWindowNeedsNothingPerMark) {
  // 71,582,789 marks from 00:00: a handful of runs.
  const MarkGrid marks{0, 71582789};
  const Entries entries = {{1, 25200, 25800}, {1, 31500, 32430}, {2, 31400, 33000}};
  PercentileScratch scratch;
  // from mark 538 (32280 s) on, F-like 31500 -> 32430 wins at every mark
  EXPECT_EQ(percentile_entry(entries, marks, nearest_rank(50.0, marks.count), scratch), (StateEntry{1, 31500, 32430}));
  EXPECT_LE(scratch.runs.size(), entries.size() + 1);
  // the first 430 marks (to 25800 s) are unreachable: percentile 0 is the
  // shortest duration 600
  EXPECT_EQ(percentile_entry(entries, marks, 0, scratch), (StateEntry{1, 25200, 25800}));
}

}  // namespace
