// Nearest destinations against sorting every qualifying cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "pelmor_core/access/nearest.hpp"

namespace {

using namespace pelmor_core::access;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Keeps finite costs within the horizon and stable-sorts them by cost, so equal costs keep column
// order, then truncates to k.
std::vector<NearestEntry> reference_nearest(const std::vector<double>& row, std::size_t k, double max_cost) {
  std::vector<NearestEntry> all;
  for (std::size_t j = 0; j < row.size(); ++j)
    if (std::isfinite(row[j]) && row[j] <= max_cost) all.push_back({j, row[j]});
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.cost < b.cost; });
  all.resize(std::min(all.size(), k));
  return all;
}

TEST(Nearest, TiesHorizonAndUnreachedCells) {
  // NaN and infinity are unreached, while -0.0 and 0.0 compare equal, so column 4 stays ahead of
  // column 7.
  const std::vector<double> row{30, 10, kNaN, 10, -0.0, kInf, 30, 0.0, 45, -5};
  EXPECT_EQ(nearest(row, 4, kInf),
            (std::vector<NearestEntry>{{9, -5}, {4, -0.0}, {7, 0.0}, {1, 10}}));
  // Equal costs: the lower columns win when only some fit.
  EXPECT_EQ(nearest(row, 5, 30), (std::vector<NearestEntry>{{9, -5}, {4, 0}, {7, 0}, {1, 10}, {3, 10}}));
  // A cost equal to the horizon qualifies.
  EXPECT_EQ(nearest(row, 20, 30).size(), 7u);
  // Columns 9, 4, 7, 1, 3, 0 and 6 qualify, 45 lies past the horizon, and of the two 30s, column 6
  // comes last.
  EXPECT_EQ(nearest(row, 20, 30).back(), (NearestEntry{6, 30}));
  EXPECT_TRUE(nearest(row, 0, kInf).empty());
  EXPECT_TRUE(nearest(std::vector<double>{}, 3, kInf).empty());
  // Negative infinity is not finite, so it is skipped even though it lies below the horizon.
  const std::vector<double> unreached{kNaN, kInf, -kInf};
  EXPECT_TRUE(nearest(unreached, 3, kInf).empty());
}

TEST(Nearest, TimeRowsRankLikeTheirFloatCosts) {
  // The largest u32 stands for an unreached cell, matching infinity in costs, while one less is
  // still a finite cost.
  const std::vector<std::uint32_t> times{4294967295u, 4294967294u, 7, 0, 7, 4294967295u, 3};
  const std::vector<double> costs{kInf, 4294967294.0, 7, 0, 7, kNaN, 3};
  for (std::size_t k = 0; k < 9; ++k) {
    EXPECT_EQ(nearest(TimeRow(times), k, kInf), nearest(costs, k, kInf));
    EXPECT_EQ(nearest(TimeRow(times), k, 7.0), nearest(costs, k, 7.0));
  }
  // Only five cells are reached, so k of 9 returns all five and ends with the slowest, column 1.
  EXPECT_EQ(nearest(TimeRow(times), 9, kInf).back(), (NearestEntry{1, 4294967294.0}));
}

TEST(Nearest, RandomRowsMatchSortingEveryCell) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> size(0, 60), cost(-3, 25), kk(0, 12);
  for (int round = 0; round < 500; ++round) {
    std::vector<double> row(std::size_t(size(rng)));
    for (auto& c : row) {
      const int v = cost(rng);
      // Of the 29 drawn values, one becomes NaN and one infinity.
      c = v == 25 ? kNaN : v == 24 ? kInf : double(v);
    }
    const std::size_t k = std::size_t(kk(rng));
    // Sizes below 20 (20 of the 61 values) give an unbounded horizon; otherwise the horizon is a
    // drawn cost, which here is always a finite number.
    const double max_cost = size(rng) < 20 ? kInf : double(cost(rng));
    const auto got = nearest(row, k, max_cost);
    ASSERT_EQ(got, reference_nearest(row, k, max_cost)) << "round " << round;
    // The result never reserves more entries than it can hold.
    ASSERT_LE(got.capacity(), std::min(k, row.size()));
  }
}

}  // namespace
