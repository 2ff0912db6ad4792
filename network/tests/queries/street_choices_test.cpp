// The frontier insertion of street choices: sequential pareto_insert equals
// a brute-force filter of the maximal points on random lists with many ties
// and NaN grams, and the worked cases of the tie rule.
#include "pelmor_network/queries/street_choices.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

namespace {

using pelmor_network::queries::pareto_insert;
using pelmor_network::queries::ParetoChoice;
using pelmor_network::queries::replaces;
using pelmor_network::queries::Winner;

ParetoChoice point(std::uint32_t seconds, double grams, std::uint8_t paid, std::uint32_t mode, double tag = 0.0) {
  ParetoChoice p;
  p.choice.seconds = seconds;
  p.choice.paid_rentals = paid;
  p.choice.mode_index = mode;
  p.choice.transfer_m = tag;  // tells equal points apart
  p.grams = grams;
  return p;
}

double order(double g) { return std::isnan(g) ? std::numeric_limits<double>::infinity() : g; }

// p dominates q: no worse in seconds and grams, and better in one of them or,
// on a tie, first by (paid rentals, mode index, position).
bool dominates(const ParetoChoice& p, std::size_t pi, const ParetoChoice& q, std::size_t qi) {
  const auto &a = p.choice, &b = q.choice;
  if (a.seconds > b.seconds || order(p.grams) > order(q.grams)) return false;
  if (a.seconds < b.seconds || order(p.grams) < order(q.grams)) return true;
  return std::tuple(a.paid_rentals, a.mode_index, pi) < std::tuple(b.paid_rentals, b.mode_index, qi);
}

std::vector<double> tags(const std::vector<ParetoChoice>& points) {
  std::vector<double> out;
  for (const auto& p : points) out.push_back(p.choice.transfer_m);
  return out;
}

TEST(ParetoInsert, EqualsABruteForceFilterOnRandomLists) {
  std::mt19937 rng(7);
  const double grams[] = {0.0, 10.0, 20.0, 35.5, std::nan("")};
  for (int round = 0; round < 3000; ++round) {
    const std::size_t n = 1 + rng() % 9;
    std::vector<ParetoChoice> all;
    for (std::size_t i = 0; i < n; ++i)
      all.push_back(point(rng() % 5, grams[rng() % 5], std::uint8_t(rng() % 3), rng() % 3, double(i)));
    std::vector<ParetoChoice> inserted;
    for (const auto& c : all) pareto_insert(inserted, c);
    std::vector<ParetoChoice> kept;
    for (std::size_t i = 0; i < n; ++i) {
      bool beaten = false;
      for (std::size_t j = 0; j < n && !beaten; ++j) beaten = j != i && dominates(all[j], j, all[i], i);
      if (!beaten) kept.push_back(all[i]);
    }
    auto got = tags(inserted), want = tags(kept);
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got, want) << "round " << round;
  }
}

TEST(ParetoInsert, WorkedCases) {
  std::vector<ParetoChoice> stop;
  pareto_insert(stop, point(600, 120.0, 0, 1, 1));  // bicycle
  pareto_insert(stop, point(900, 0.0, 0, 0, 2));    // walk
  pareto_insert(stop, point(700, 150.0, 0, 1, 3));  // a slower, dirtier bicycle
  pareto_insert(stop, point(600, 120.0, 0, 2, 4));  // a mode declared later, same point
  EXPECT_EQ(tags(stop), (std::vector<double>{1, 2}));
  pareto_insert(stop, point(600, 120.0, 0, 1, 5));  // a complete tie: the first stays
  EXPECT_EQ(tags(stop), (std::vector<double>{1, 2}));
  pareto_insert(stop, point(600, 120.0, 0, 0, 6));  // same point, lower mode index: replaces
  EXPECT_EQ(tags(stop), (std::vector<double>{2, 6}));
  std::vector<ParetoChoice> paid{point(600, 120.0, 1, 0, 1)};
  pareto_insert(paid, point(600, 120.0, 0, 2, 2));  // fewer paid rentals replace, whatever the mode
  EXPECT_EQ(tags(paid), (std::vector<double>{2}));
  std::vector<ParetoChoice> unresolved{point(300, std::nan(""), 0, 1, 1)};
  pareto_insert(unresolved, point(300, 5.0, 0, 1, 2));  // NaN reads as +infinity
  EXPECT_EQ(tags(unresolved), (std::vector<double>{2}));
}

TEST(TieRule, SecondsThenPaidRentalsThenModeIndexThenTheIncumbent) {
  const auto winner = [](std::uint32_t s, std::uint8_t paid, std::uint32_t mode) {
    Winner w;
    w.seconds = s;
    w.paid_rentals = paid;
    w.mode_index = mode;
    return w;
  };
  EXPECT_TRUE(replaces(winner(9, 2, 5), winner(10, 0, 0)));
  EXPECT_TRUE(replaces(winner(10, 0, 5), winner(10, 1, 0)));
  EXPECT_TRUE(replaces(winner(10, 1, 0), winner(10, 1, 1)));
  EXPECT_FALSE(replaces(winner(10, 1, 1), winner(10, 1, 1)));
  EXPECT_FALSE(replaces(winner(11, 0, 0), winner(10, 1, 1)));
}

}  // namespace
