// The cell fold of arrive-by point matrices against a brute-force reference:
// at every mark each candidate (access walks over state entries, the direct
// walk placed at the mark) is weighed alone, the durations sorted and ranked.
#include "pelmor_network/arrive_by_points.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace {

namespace points = pelmor_network::points;
using pelmor_core::routers::reverse::search::StateEntry;
using pelmor_core::routers::reverse::search::StateLists;
using pelmor_core::timetable::StopIdx;

constexpr std::uint32_t kUnreached = std::numeric_limits<std::uint32_t>::max();

struct Option {
  std::uint32_t departure, rides, arrival;
};

bool better(const Option& x, const Option& y) {
  if (x.departure != y.departure) return x.departure > y.departure;
  if (x.rides != y.rides) return x.rides < y.rides;
  return x.arrival < y.arrival;
}

std::vector<std::uint32_t> reference(const StateLists& states, const points::EgressTable& access,
                                     std::optional<std::uint32_t> walk, const std::vector<std::uint32_t>& marks,
                                     const std::vector<std::size_t>& ranks) {
  std::vector<std::uint32_t> durations;
  for (const std::uint32_t m : marks) {
    std::vector<Option> options;
    for (const auto& row : access)
      for (const StateEntry& e : states[row.stop.value])
        if (e.arrival <= m && e.departure >= row.seconds)
          options.push_back({e.departure - row.seconds, e.round, e.arrival});
    if (walk && *walk <= m) options.push_back({m - *walk, 0, m});
    const auto it = std::min_element(options.begin(), options.end(), better);
    durations.push_back(it == options.end() ? kUnreached : it->arrival - it->departure);
  }
  std::sort(durations.begin(), durations.end());
  std::vector<std::uint32_t> out;
  for (const std::size_t r : ranks) out.push_back(durations[r]);
  return out;
}

std::vector<std::uint32_t> folded(const StateLists& states, const points::EgressTable& access,
                                  std::optional<std::uint32_t> walk, const std::vector<std::uint32_t>& marks,
                                  const std::vector<std::size_t>& ranks) {
  std::vector<StateEntry> scratch{{9, 9, 9}};  // left over from an earlier cell
  std::vector<std::uint32_t> durations(marks.size(), 7);
  std::vector<std::uint32_t> out(ranks.size(), 0);
  points::point_cell(states, access, walk, marks, ranks, scratch, durations, out.data());
  return out;
}

TEST(ArriveByPointCell, MatchesTheBruteForceAtEveryMark) {
  std::mt19937 rng(42);
  auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  for (int trial = 0; trial < 3000; ++trial) {
    const std::uint32_t stops = pick(1, 4);
    const std::uint32_t last = pick(0, 600);
    StateLists states(stops);
    for (auto& list : states)
      for (std::uint32_t k = pick(0, 4); k > 0; --k) {
        // Small ranges make equal departures and arrivals common.
        const std::uint32_t arrival = last - std::min(last, pick(0, 6) * 30);
        const std::uint32_t departure = arrival - std::min(arrival, pick(0, 8) * 20);
        list.push_back(StateEntry{static_cast<std::uint16_t>(pick(1, 3)), departure, arrival});
      }
    points::EgressTable access;
    for (std::uint32_t k = pick(0, 3); k > 0; --k)
      access.push_back({StopIdx(pick(0, stops - 1)), pick(0, 5) * 20, 0.0});
    std::optional<std::uint32_t> walk;
    if (pick(0, 2) > 0) walk = pick(0, 12) * 20;
    // Ascending minute marks ending at the searches' deadline.
    std::vector<std::uint32_t> marks;
    for (std::uint32_t k = std::min(pick(1, 5), last / 60 + 1); k > 0; --k) marks.push_back(last - (k - 1) * 60);
    std::vector<std::size_t> ranks;
    const auto last_rank = static_cast<std::uint32_t>(marks.size()) - 1;
    for (std::uint32_t k = pick(1, 3); k > 0; --k) ranks.push_back(pick(0, last_rank));
    ASSERT_EQ(folded(states, access, walk, marks, ranks), reference(states, access, walk, marks, ranks))
        << "trial " << trial;
  }
}

TEST(ArriveByPointCell, TiesAndShortDepartures) {
  // Stop 0 departs at 100 (1 ride, arrives 470) and at 50 (1 ride, arrives 400).
  const StateLists states{{{1, 100, 470}, {1, 50, 400}}};
  const std::vector<std::uint32_t> deadline{500};
  const std::vector<std::size_t> first{0};
  // A walk of 150 s to the stop leaves no room before either departure: no
  // wrap-around to a departure near 2**32.
  EXPECT_EQ(folded(states, {{StopIdx(0), 150, 0.0}}, std::nullopt, deadline, first)[0], kUnreached);
  // A walk of 80 s: the 100 departure, left at 20, takes 450 s.
  EXPECT_EQ(folded(states, {{StopIdx(0), 80, 0.0}}, std::nullopt, deadline, first)[0], 450u);
  // The direct walk of 480 s leaves at the same 20 with no rides and wins with its own duration...
  EXPECT_EQ(folded(states, {{StopIdx(0), 80, 0.0}}, 480u, deadline, first)[0], 480u);
  // ...while one of 490 s leaves earlier and loses.
  EXPECT_EQ(folded(states, {{StopIdx(0), 80, 0.0}}, 490u, deadline, first)[0], 450u);
  // At mark 450 only the 50 departure arrives (left at 0, 400 s); at 510 the
  // 100 departure (left at 50, 420 s).
  EXPECT_EQ(folded(states, {{StopIdx(0), 50, 0.0}}, std::nullopt, {450, 510}, {0, 1}),
            (std::vector<std::uint32_t>{400, 420}));
}

}  // namespace
