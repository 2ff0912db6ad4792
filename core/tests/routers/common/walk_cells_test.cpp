// The direct-walk folds of the cost matrices: the time and objective rules on
// tables of rows against walks, the walking row's fixed fields, and the folds'
// marks, appends, budgets and final order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "pelmor_core/routers/common/walk_cells.hpp"

namespace {

using namespace pelmor_core::routers::common;
using pelmor_core::routers::raptor::costs::JourneyPiece;
using pelmor_core::routers::raptor::costs::NO_STOP;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

CostRow ridden(std::uint32_t to, std::uint32_t seconds, std::uint32_t rides) {
  CostRow row;
  row.to = to;
  row.travel_time = seconds;
  row.rides = rides;
  row.access_stop = 3;
  row.egress_stop = 4;
  row.transit_distance = 1500.0;
  row.walk_distance = 80.0;
  row.emissions = 12.5;
  row.fare = 2.0;
  row.geometry = std::vector<std::uint8_t>{1, 2, 3};
  row.pieces = std::vector<JourneyPiece>{JourneyPiece::access(pelmor_core::timetable::StopIdx(3), 40)};
  return row;
}

void expect_walking_row(const CostRow& row, std::uint32_t to, const WalkCell& walk, double fare) {
  EXPECT_EQ(row.to, to);
  EXPECT_EQ(row.travel_time, walk.seconds);
  EXPECT_EQ(row.walk_distance, walk.meters);
  EXPECT_EQ(row.rides, 0u);
  EXPECT_EQ(row.transit_distance, 0.0);
  EXPECT_EQ(row.rental_distance, 0.0);
  EXPECT_EQ(row.emissions, 0.0);
  EXPECT_EQ(row.access_stop, NO_STOP);
  EXPECT_EQ(row.egress_stop, NO_STOP);
  EXPECT_EQ(row.rental_transfers, 0u);
  EXPECT_EQ(row.rental_minutes, 0u);
  EXPECT_FALSE(row.pieces.has_value());
  if (std::isnan(fare))
    EXPECT_TRUE(std::isnan(row.fare));
  else
    EXPECT_EQ(row.fare, fare);
}

TEST(WalkCells, TimeRuleOnATableOfCells) {
  struct Case {
    std::uint32_t row_seconds, rides, walk_seconds;
    bool replaced;
  };
  const Case cases[] = {
      {601, 1, 600, true},   // faster
      {600, 1, 600, true},   // as fast, the row rides
      {600, 0, 600, false},  // as fast, the row only walks through stops
      {600, 0, 599, true},
      {600, 2, 601, false},  // slower
      {0, 0, 0, false},
      {1, 0, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(walk_replaces(ridden(0, c.row_seconds, c.rides), c.walk_seconds), c.replaced)
        << c.row_seconds << " s, " << c.rides << " rides against a " << c.walk_seconds << " s walk";
    std::vector<CostRow> rows{ridden(0, c.row_seconds, c.rides)};
    const std::vector<std::optional<WalkCell>> walks{WalkCell{c.walk_seconds, 321.5}};
    merge_walks_by_time(rows, walks, kNan, {});
    ASSERT_EQ(rows.size(), 1u);
    if (c.replaced) {
      expect_walking_row(rows[0], 0, *walks[0], kNan);
      EXPECT_FALSE(rows[0].geometry.has_value()) << "a replaced row keeps nothing of the ride";
    } else {
      EXPECT_EQ(rows[0].travel_time, c.row_seconds);
      EXPECT_EQ(rows[0].rides, c.rides);
      EXPECT_TRUE(rows[0].geometry.has_value());
    }
  }
}

TEST(WalkCells, FoldAppendsWalkedDestinationsAndSortsByDestination) {
  // Destinations 0..5: 4 ridden and slower than its walk, 1 ridden and faster,
  // 0 walked only, 3 neither, 2 ridden without a walk, 5 walked only.
  std::vector<CostRow> rows{ridden(4, 900, 1), ridden(1, 100, 1), ridden(2, 300, 2)};
  const std::vector<std::optional<WalkCell>> walks{
      WalkCell{50, 60.0}, WalkCell{400, 450.0}, std::nullopt, std::nullopt, WalkCell{700, 800.0}, WalkCell{0, 0.0}};
  std::vector<std::uint32_t> asked;
  merge_walks_by_time(rows, walks, 0.0, [&](std::uint32_t d) -> std::optional<std::vector<std::uint8_t>> {
    asked.push_back(d);
    if (d == 5) return std::nullopt;
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(d)};
  });
  ASSERT_EQ(rows.size(), 5u);
  std::vector<std::uint32_t> to;
  for (const CostRow& r : rows) to.push_back(r.to);
  EXPECT_EQ(to, (std::vector<std::uint32_t>{0, 1, 2, 4, 5}));
  expect_walking_row(rows[0], 0, *walks[0], 0.0);
  EXPECT_EQ(rows[1].travel_time, 100u);
  EXPECT_EQ(rows[1].rides, 1u);
  EXPECT_EQ(rows[2].rides, 2u);
  expect_walking_row(rows[3], 4, *walks[4], 0.0);
  expect_walking_row(rows[4], 5, *walks[5], 0.0);
  EXPECT_EQ(rows[0].geometry, (std::vector<std::uint8_t>{0}));
  EXPECT_EQ(rows[3].geometry, (std::vector<std::uint8_t>{4}));
  EXPECT_FALSE(rows[4].geometry.has_value());
  // Geometry is built for the walking rows only: the replacement first, then the appends.
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{4, 0, 5}));
}

TEST(WalkCells, NoWalksLeaveTheRowsSorted) {
  std::vector<CostRow> rows{ridden(2, 10, 1), ridden(0, 20, 1)};
  const std::vector<std::optional<WalkCell>> walks(3);
  merge_walks_by_time(rows, walks, kNan, {});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].to, 0u);
  EXPECT_EQ(rows[1].to, 2u);
}

CostRow costing(std::uint32_t to, std::uint32_t seconds, double emissions) {
  CostRow row = ridden(to, seconds, 1);
  row.emissions = emissions;
  return row;
}

TEST(WalkCells, ObjectiveRuleOnATableOfCells) {
  struct Case {
    double emissions;
    std::uint32_t row_seconds, walk_seconds;
    std::optional<std::uint32_t> budget;
    bool replaced;
  };
  const Case cases[] = {
      {12.5, 300, 900, std::nullopt, true},  // any cost loses to the free walk, however slow
      {12.5, 300, 900, 900, true},           // a walk of exactly the budget counts
      {12.5, 300, 901, 900, false},          // over the budget: skipped
      {0.0, 300, 300, std::nullopt, false},  // free and as fast: the row stays
      {0.0, 300, 299, std::nullopt, true},   // free but slower: the walk wins
      {kNan, 300, 1, std::nullopt, false},   // an unvalued row stays
      {-1.0, 300, 1, std::nullopt, false},   // and so does one valued below the walk
  };
  const std::uint32_t keys[] = {57};
  for (const Case& c : cases) {
    std::vector<CostRow> rows{costing(57, c.row_seconds, c.emissions)};
    const DirectWalk walk{0, c.walk_seconds, 640.0};
    merge_direct_walk_cells(rows, std::span(&walk, 1), keys, c.budget, true);
    ASSERT_EQ(rows.size(), 1u);
    if (c.replaced)
      expect_walking_row(rows[0], 57, WalkCell{c.walk_seconds, 640.0}, 0.0);
    else
      EXPECT_EQ(rows[0].rides, 1u) << c.emissions << " " << c.walk_seconds;
  }
}

TEST(WalkCells, ObjectiveFoldKeepsRowOrderAndAppendsInWalkOrder) {
  // Destinations by position: keys are what the rows carry in "to".
  const std::uint32_t keys[] = {10, 11, 12, 13, 14};
  std::vector<CostRow> rows{costing(13, 500, 2.0), costing(10, 200, 0.0), costing(11, 400, kNan)};
  const DirectWalk walks[] = {
      {4, 70, 90.0},    // no row: appended first
      {3, 600, 700.0},  // replaces the costed row in place
      {1, 10, 12.0},    // NaN row stays
      {2, 800, 950.0},  // no row: appended second
      {2, 700, 800.0},  // meets the walking row just written and is faster
      {0, 300, 1.0},    // a free row as fast or faster stays
      {4, 999, 5.0},    // over the budget
  };
  merge_direct_walk_cells(rows, walks, keys, 900, false);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].to, 13u);
  expect_walking_row(rows[0], 13, WalkCell{600, 700.0}, kNan);
  EXPECT_EQ(rows[1].rides, 1u);
  EXPECT_EQ(rows[2].rides, 1u);
  expect_walking_row(rows[3], 14, WalkCell{70, 90.0}, kNan);
  expect_walking_row(rows[4], 12, WalkCell{700, 800.0}, kNan);
  EXPECT_FALSE(rows[0].geometry.has_value());
}

TEST(WalkCells, ObjectiveFoldMeetsTheFirstRowOfARepeatedKey) {
  const std::uint32_t keys[] = {0, 1, 2};
  std::vector<CostRow> rows{costing(1, 300, 5.0), costing(1, 300, 5.0)};
  const DirectWalk walk{1, 400, 1.0};
  merge_direct_walk_cells(rows, std::span(&walk, 1), keys, std::nullopt, true);
  EXPECT_EQ(rows[0].rides, 0u);
  EXPECT_EQ(rows[1].rides, 1u);
}

TEST(WalkCells, PerDestinationObjectiveFoldHonoursTheBudgetAndTheObjective) {
  using pelmor_core::routers::raptor::costs::CostObjective;
  // Destinations 0..3: a costed row, a fare-free but costly row, no row, no row.
  const auto rows_now = [] {
    CostRow free_fare = costing(1, 500, 9.0);
    free_fare.fare = 0.0;
    CostRow costed = costing(0, 300, 12.5);
    return std::vector<CostRow>{free_fare, costed};
  };
  const std::vector<std::optional<WalkCell>> walks{WalkCell{900, 1.0}, WalkCell{700, 2.0}, WalkCell{899, 3.0},
                                                   WalkCell{901, 4.0}};
  {
    auto rows = rows_now();
    merge_walks_by_objective(rows, walks, 900, CostObjective::Emissions, kNan, {});
    ASSERT_EQ(rows.size(), 3u);  // 3 walks over the budget: no row
    expect_walking_row(rows[0], 0, WalkCell{900, 1.0}, kNan);
    expect_walking_row(rows[1], 1, WalkCell{700, 2.0}, kNan);
    expect_walking_row(rows[2], 2, WalkCell{899, 3.0}, kNan);
  }
  {
    auto rows = rows_now();
    merge_walks_by_objective(rows, walks, 899, CostObjective::Fare, 0.0, {});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].rides, 1u);  // the walk is over the budget: the row stays
    EXPECT_EQ(rows[1].rides, 1u);  // free of fare and faster than the walk
    expect_walking_row(rows[2], 2, WalkCell{899, 3.0}, 0.0);
  }
}

PolicyCostRow policy_row(std::uint32_t to, std::uint32_t seconds, std::uint32_t rides, bool rental) {
  return PolicyCostRow{ridden(to, seconds, rides), 2035.0, rental};
}

TEST(WalkCells, PolicyTimeRuleCountsARentalAsARide) {
  struct Case {
    std::uint32_t row_seconds, rides;
    bool rental;
    std::uint32_t walk_seconds;
    bool replaced;
  };
  const Case cases[] = {
      {601, 0, false, 600, true},  {600, 1, false, 600, true}, {600, 0, true, 600, true},
      {600, 0, false, 600, false}, {599, 1, true, 600, false}, {1, 0, false, 0, true},
  };
  for (const Case& c : cases) {
    std::vector<PolicyCostRow> rows{policy_row(0, c.row_seconds, c.rides, c.rental)};
    const std::vector<std::optional<WalkCell>> walks{WalkCell{c.walk_seconds, 321.5}};
    merge_policy_walk_cells(rows, walks, 0.0, {});
    ASSERT_EQ(rows.size(), 1u);
    const PolicyCostRow& r = rows[0];
    if (c.replaced) {
      expect_walking_row(r.row, 0, *walks[0], 0.0);
      EXPECT_EQ(r.street_distance, 0.0);
      EXPECT_FALSE(r.rental);
      EXPECT_FALSE(r.row.geometry.has_value());
    } else {
      EXPECT_EQ(r.row.travel_time, c.row_seconds);
      EXPECT_EQ(r.street_distance, 2035.0);
      EXPECT_EQ(r.rental, c.rental);
    }
  }
}

// The fold against Rule T cell by cell on random rows (distinct
// destinations, any order) and random walks.
TEST(WalkCells, PolicyFoldEqualsTheTimeRulePerCell) {
  std::mt19937 rng(29);
  for (int round = 0; round < 300; ++round) {
    const std::uint32_t d = 1 + rng() % 9;
    std::vector<PolicyCostRow> rows;
    std::vector<std::optional<PolicyCostRow>> by_cell(d);
    std::vector<std::optional<WalkCell>> walks(d);
    for (std::uint32_t j = 0; j < d; ++j) {
      if (rng() % 3 != 0) {
        by_cell[j] = policy_row(j, 595 + rng() % 10, rng() % 2, rng() % 2 == 0);
        rows.push_back(*by_cell[j]);
      }
      if (rng() % 3 != 0) walks[j] = WalkCell{595 + static_cast<std::uint32_t>(rng() % 10), 10.0 * j};
    }
    std::shuffle(rows.begin(), rows.end(), rng);
    const double fare = round % 2 ? 0.0 : kNan;
    merge_policy_walk_cells(rows, walks, fare, [](std::uint32_t j) {
      return std::optional(std::vector<std::uint8_t>{static_cast<std::uint8_t>(j)});
    });
    std::size_t k = 0;
    for (std::uint32_t j = 0; j < d; ++j) {
      const auto& row = by_cell[j];
      const auto& w = walks[j];
      const bool walks_it = w && (!row || w->seconds < row->row.travel_time ||
                                  (w->seconds == row->row.travel_time && (row->row.rides != 0 || row->rental)));
      if (!row && !w) continue;
      ASSERT_LT(k, rows.size());
      const PolicyCostRow& got = rows[k++];
      ASSERT_EQ(got.row.to, j);
      if (walks_it) {
        expect_walking_row(got.row, j, *w, fare);
        EXPECT_EQ(got.row.geometry, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(j)}));
        EXPECT_EQ(got.street_distance, 0.0);
        EXPECT_FALSE(got.rental);
      } else {
        EXPECT_EQ(got.row.travel_time, row->row.travel_time);
        EXPECT_EQ(got.row.rides, row->row.rides);
        EXPECT_EQ(got.rental, row->rental);
        EXPECT_EQ(got.street_distance, 2035.0);
      }
    }
    EXPECT_EQ(k, rows.size());
  }
}

}  // namespace
