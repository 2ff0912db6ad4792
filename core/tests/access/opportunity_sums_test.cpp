// Opportunity sums: the weights at their boundaries, and random rows against
// a budget-by-budget evaluation of the formulas, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <optional>
#include <limits>
#include <random>
#include <vector>

#include "pelmor_core/access/opportunity_sums.hpp"
#include "pelmor_core/invariant.hpp"

namespace {

using namespace pelmor_core::access;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The weight of cost t under budget c, or nothing when t does not count.
std::optional<double> reference_weight(const Decay& decay, double t, double c) {
  // Linear is a ramp of width g centred on the budget: it is 1 up to c - g/2, reaches 0 at c +
  // g/2, and costs beyond that do not count. Example: g 600, c 1800 and t 1950 give 0.25.
  // LinearCutoff falls from 1 at cost 0 to 0 at the budget, Exponential is not clamped, and
  // Logistic is 0.5 at the budget.
  const double g = decay.param;
  switch (decay.kind) {
    case DecayKind::Step:
      if (t > c) return std::nullopt;
      return 1.0;
    case DecayKind::Linear: {
      if (t > (0.5 * g) + c) return std::nullopt;
      const double x = ((c - t) / g) + 0.5;
      return x < 0 ? 0.0 : x > 1 ? 1.0 : x;
    }
    case DecayKind::LinearCutoff: {
      if (t > c) return std::nullopt;
      const double x = 1 - (t / c);
      return x < 0 ? 0.0 : x > 1 ? 1.0 : x;
    }
    case DecayKind::Exponential:
      if (t > c) return std::nullopt;
      return std::exp((t * -0.6931471805599453) / g);
    case DecayKind::Logistic:
      if (t > c) return std::nullopt;
      return 1 / (std::exp((t - c) / g) + 1);
  }
  return std::nullopt;
}

// Sums are laid out budget by budget with fields values each, and opportunities destination by
// destination in the same way.
std::vector<double> reference_sums(const std::vector<double>& row, const std::vector<double>& opp, std::size_t fields,
                                   const std::vector<double>& budgets, const Decay& decay) {
  std::vector<double> out(budgets.size() * fields, 0.0);
  for (std::size_t b = 0; b < budgets.size(); ++b)
    for (std::size_t d = 0; d < row.size(); ++d) {
      // Unreached destinations add nothing to any budget.
      if (!std::isfinite(row[d])) continue;
      const auto w = reference_weight(decay, row[d], budgets[b]);
      // A zero weight adds nothing, so it is skipped like a cost that does not count.
      if (!w || *w == 0.0) continue;
      for (std::size_t f = 0; f < fields; ++f) {
        // volatile keeps the compiler from fusing the multiply into the addition, so each step
        // rounds separately.
        volatile double product = opp[d * fields + f] * *w;  // rounded before the addition
        out[b * fields + f] = out[b * fields + f] + product;
      }
    }
  return out;
}

// The weight one destination with opportunity 1.0 receives.
double single_weight(const Decay& decay, double t, double budget) {
  // Runs the real function on one destination, one field and one budget, so the single output cell
  // is the weight itself.
  const std::vector<double> row{t}, opp{1.0}, budgets{budget};
  return opportunity_sums(row, opp, 1, budgets, decay)[0];
}

struct WeightCase {
  Decay decay;
  double cost;
  double budget;
  double weight;
};

TEST(OpportunitySums, WeightsAtTheirBoundaries) {
  // For Linear 600 at budget 1800, a cost of 1950 gives (-150 / 600) + 0.5 = 0.25, a cost of 2100
  // sits at the end of the ramp and gives 0, and 1500 or less clamps to 1. For Linear 7200, cost 0
  // gives 1800 / 7200 + 0.5 = 0.75.
  const WeightCase cases[] = {
      // A cost exactly at the budget.
      {{DecayKind::Step}, 1800, 1800, 1.0},
      {{DecayKind::Linear, 600}, 1800, 1800, 0.5},
      {{DecayKind::LinearCutoff}, 1800, 1800, 0.0},
      {{DecayKind::Exponential, 600}, 1800, 1800, std::exp((1800 * -0.6931471805599453) / 600)},
      {{DecayKind::Logistic, 300}, 1800, 1800, 0.5},
      // The linear ramp reaches half its width past the budget.
      {{DecayKind::Linear, 600}, 2100, 1800, 0.0},
      {{DecayKind::Linear, 600}, 2101, 1800, 0.0},
      {{DecayKind::Linear, 600}, 1950, 1800, 0.25},
      {{DecayKind::Linear, 600}, 1500, 1800, 1.0},
      {{DecayKind::Linear, 600}, 1200, 1800, 1.0},
      // Beyond the budget nothing counts, the logistic tail included.
      {{DecayKind::Step}, 1801, 1800, 0.0},
      {{DecayKind::Logistic, 300}, 1801, 1800, 0.0},
      {{DecayKind::Exponential, 600}, 1801, 1800, 0.0},
      // A cost of zero.
      {{DecayKind::Step}, 0, 1800, 1.0},
      {{DecayKind::LinearCutoff}, 0, 1800, 1.0},
      {{DecayKind::Exponential, 600}, 0, 1800, 1.0},
      {{DecayKind::Linear, 7200}, 0, 1800, 0.75},
      {{DecayKind::Logistic, 300}, 0, 1800, 1 / (std::exp(-1800.0 / 300) + 1)},
      // Negative costs (float matrices): clamped, except the exponential.
      {{DecayKind::Step}, -60, 1800, 1.0},
      {{DecayKind::Linear, 600}, -60, 1800, 1.0},
      {{DecayKind::LinearCutoff}, -60, 1800, 1.0},
      {{DecayKind::Exponential, 600}, -600, 1800, 2.0},
      // Unreached cells.
      {{DecayKind::Step}, kInf, 1800, 0.0},
      {{DecayKind::Step}, -kInf, 1800, 0.0},
      {{DecayKind::Step}, kNaN, 1800, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.decay.kind) << " cost " << c.cost);
    EXPECT_EQ(single_weight(c.decay, c.cost, c.budget), c.weight);
  }
  // A negative cost under the logistic weight stays below 1.
  EXPECT_LT(single_weight({DecayKind::Logistic, 300}, -600, 1800), 1.0);
}

TEST(OpportunitySums, BudgetsKeepTheirOrderAndRepeats) {
  // At budget 1800, step weights count costs 100, 700 and 1500, giving field sums 1 + 2 + 4 = 7
  // and 10 + 20 + 40 = 70. At 600 only cost 100 counts. The repeated budget repeats its sums in
  // its own place.
  const std::vector<double> row{100, 700, kInf, 1500};
  const std::vector<double> opp{1, 10, 2, 20, 3, 30, 4, 40};
  const std::vector<double> budgets{1800, 600, 1800};
  const auto sums = opportunity_sums(row, opp, 2, budgets, {DecayKind::Step});
  EXPECT_EQ(sums, (std::vector<double>{7, 70, 1, 10, 7, 70}));
}

TEST(OpportunitySums, EmptyShapes) {
  // No budgets give no output. Budgets with no destinations, or only unreached ones, give zeros,
  // one per budget and field.
  const std::vector<double> none;
  EXPECT_TRUE(opportunity_sums(none, none, 3, none, {DecayKind::Step}).empty());
  const std::vector<double> budgets{60, 120};
  EXPECT_EQ(opportunity_sums(none, none, 2, budgets, {DecayKind::Step}), std::vector<double>(4, 0.0));
  const std::vector<double> unreached{kNaN, kInf};
  const std::vector<double> opp{1, 1, 1, 1};
  EXPECT_EQ(opportunity_sums(unreached, opp, 2, budgets, {DecayKind::Step}), std::vector<double>(4, 0.0));
}

TEST(OpportunitySums, RandomRowsMatchTheFormulasBitForBit) {
  std::mt19937_64 rng(20261212);
  std::uniform_real_distribution<double> cost(-100.0, 4000.0), value(0.0, 500.0), param(1.0, 2000.0);
  std::uniform_int_distribution<int> kind(0, 4), size(0, 40), count(1, 5);
  for (int round = 0; round < 400; ++round) {
    const std::size_t d = std::size_t(size(rng)), fields = std::size_t(count(rng));
    std::vector<double> row(d), opp(d * fields), budgets(std::size_t(count(rng)));
    for (auto& t : row) {
      const int pick = size(rng);
      // Mixes unreached cells with whole and fractional costs, negatives included, so both exact
      // and in-between values meet the boundaries.
      t = pick < 4 ? kNaN : pick < 6 ? kInf : pick < 10 ? std::round(cost(rng)) : cost(rng);
    }
    for (auto& v : opp) v = size(rng) < 5 ? 0.0 : value(rng);
    // Budgets are whole numbers of at least 1, since drawn costs start at -100, so LinearCutoff
    // never divides by zero or by a negative budget.
    for (auto& c : budgets) c = std::round(cost(rng)) + 101;
    // Some costs sit exactly on a budget.
    if (d > 0) row[0] = budgets[0];
    const Decay decay{DecayKind(kind(rng)), param(rng)};
    const auto got = opportunity_sums(row, opp, fields, budgets, decay);
    const auto want = reference_sums(row, opp, fields, budgets, decay);
    ASSERT_EQ(got.size(), want.size());
    // Comparing bits tells -0.0 from 0.0 and catches any difference in rounding.
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(want[i]))
          << "round " << round << " cell " << i;
  }
}

TEST(OpportunitySums, TimeRowsWeighLikeTheirFloatCosts) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<std::uint32_t> cell(0, 5000);
  std::vector<std::uint32_t> times(300);
  std::vector<double> costs(times.size()), opp(times.size() * 2);
  for (std::size_t d = 0; d < times.size(); ++d) {
    // Every seventh cell is unreached. Cell 1 holds the largest finite time, which only the
    // largest budget reaches.
    times[d] = d % 7 == 0 ? 4294967295u : d == 1 ? 4294967294u : cell(rng);
    costs[d] = times[d] == 4294967295u ? kInf : double(times[d]);
    opp[2 * d] = double(d);
    opp[2 * d + 1] = 0.5;
  }
  const std::vector<double> budgets{1800, 4294967294.0, 600};
  for (const Decay decay : {Decay{DecayKind::Step}, Decay{DecayKind::Linear, 300}, Decay{DecayKind::LinearCutoff},
                            Decay{DecayKind::Exponential, 900}, Decay{DecayKind::Logistic, 60}}) {
    std::vector<double> from_times(6, 0.0);
    // add_opportunity_sums adds into the caller's buffer, so the buffer starts at zero; its 6
    // cells are 3 budgets times 2 fields.
    add_opportunity_sums(pelmor_core::access::TimeRow(times), opp, 2, budgets, decay, from_times);
    EXPECT_EQ(from_times, opportunity_sums(costs, opp, 2, budgets, decay));
  }
}

TEST(OpportunitySums, ShortTableStopsTheCall) {
  const std::vector<double> row{1, 2}, opp{1}, budgets{10};
  // One opportunity value is too short a table for two destinations with one field each.
  EXPECT_THROW(opportunity_sums(row, opp, 1, budgets, {DecayKind::Step}), pelmor_core::InvariantError);
}

}  // namespace
