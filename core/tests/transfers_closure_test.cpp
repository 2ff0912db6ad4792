// The closure check of footpath sets against all-pairs shortest walks.
#include "pelmor_core/transfers_closure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

namespace {

using namespace pelmor_core::transfers;
using pelmor_core::timetable::StopIdx;

Edge e(std::uint32_t from, std::uint32_t to, std::uint32_t s) { return {StopIdx(from), StopIdx(to), s, 0.0}; }

TEST(TransfersClosure, NamesTheFirstOpenChainAndCountsAll) {
  // 0 -> 1 -> 2 lacks 0 -> 2; 1 -> 2 -> 3 has 1 -> 3 but slower than the chain.
  const std::vector<Edge> edges = {e(0, 1, 60), e(1, 2, 30), e(2, 3, 10), e(1, 3, 50), e(1, 0, 60)};
  const ClosureCheck c = check_closure(Transfers::from_edges(4, edges).value());
  EXPECT_FALSE(c.closed());
  ASSERT_TRUE(c.first);
  EXPECT_EQ(c.first->from, StopIdx(0));
  EXPECT_EQ(c.first->via, StopIdx(1));
  EXPECT_EQ(c.first->to, StopIdx(2));
  EXPECT_EQ(c.first->seconds, 90u);
  // 0>1>2, 0>1>3, 1>2>3 (1>3 is slower); 1>0 back to 1 and 0>1>0 never count.
  EXPECT_EQ(c.open_chains, 3u);
}

TEST(TransfersClosure, EmptySelfLoopsAndEqualSecondsAreClosed) {
  EXPECT_TRUE(check_closure(Transfers::empty(5)).closed());
  const std::vector<Edge> edges = {e(0, 0, 5), e(0, 1, 60), e(1, 2, 30), e(0, 2, 90), e(1, 1, 0)};
  EXPECT_TRUE(check_closure(Transfers::from_edges(3, edges).value()).closed());
}

// A set is closed exactly when each direct edge is as fast as the shortest
// walk between its stops and every pair joined by a walk has an edge.
TEST(TransfersClosure, AgreesWithAllPairsShortestWalks) {
  constexpr std::uint64_t kInf = std::numeric_limits<std::uint64_t>::max() / 4;
  std::mt19937 rng(11);
  int closed_seen = 0;
  for (int round = 0; round < 400; ++round) {
    const std::uint32_t n = 2 + rng() % 6;
    std::vector<Edge> edges;
    const std::uint32_t m = rng() % (n * n);
    for (std::uint32_t k = 0; k < m; ++k) edges.push_back(e(rng() % n, rng() % n, 1 + rng() % 5));
    // Close some sets on purpose so both answers occur.
    std::vector<std::vector<std::uint64_t>> d(n, std::vector<std::uint64_t>(n, kInf));
    for (const Edge& x : edges)
      d[x.from.value][x.to.value] = std::min<std::uint64_t>(d[x.from.value][x.to.value], x.seconds);
    auto shortest = d;
    for (std::uint32_t k = 0; k < n; ++k)
      for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = 0; j < n; ++j)
          shortest[i][j] = std::min(shortest[i][j], shortest[i][k] + shortest[k][j]);
    if (round % 3 == 0) {
      edges.clear();
      for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = 0; j < n; ++j)
          if (i != j && shortest[i][j] < kInf) edges.push_back(e(i, j, static_cast<std::uint32_t>(shortest[i][j])));
      d = shortest;
    }
    bool expect_closed = true;
    for (std::uint32_t i = 0; i < n; ++i)
      for (std::uint32_t j = 0; j < n; ++j)
        if (i != j && shortest[i][j] < d[i][j]) expect_closed = false;
    const ClosureCheck c = check_closure(Transfers::from_edges(n, edges).value());
    EXPECT_EQ(c.closed(), expect_closed) << "round " << round;
    EXPECT_EQ(c.first.has_value(), !c.closed());
    closed_seen += c.closed();
  }
  EXPECT_GT(closed_seen, 100);
  EXPECT_LT(closed_seen, 400);
}

}  // namespace
