// Rule fares on a small hand-priced structure: base fares, discounted pairs
// within the allowance, free same-type rides, unpriced routes and the cap;
// and the two structure properties.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fares/expect_fare.hpp"
#include "pelmor_core/fares/tables.hpp"
#include "pelmor_core/invariant.hpp"

namespace {

using namespace pelmor_core::fares;
using pelmor_core::timetable::StopIdx;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Types: 0 bus, 1 rail (same-route re-boarding may be discounted), 2 metro
// (unlimited same-type rides).  Routes: 0 bus 2.0, 1 bus 2.5, 2 rail 3.0,
// 3 unpriced, 4 metro 1.5.  Pairs: bus>bus 3.0, bus>rail 4.0, rail>rail 5.0,
// metro>bus 2.5.  One discount, 3600 s allowance, cap 8.0.
RuleFares fixture() {
  RuleFares r;
  r.route_type = {0, 0, 1, kNoFareType, 2};
  r.route_fare = {2.0, 2.5, 3.0, 1.0, 1.5};
  r.unlimited_transfers = {false, false, true};
  r.allow_same_route = {false, true, false};
  r.pair_fare = {3.0, 4.0, kNaN,  //
                 kNaN, 5.0, kNaN,  //
                 2.5, kNaN, kNaN};
  r.max_discounted_transfers = 1;
  r.transfer_allowance = 3600.0;
  r.fare_cap = 8.0;
  return r;
}

using Rides = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // (route, board time)

std::vector<FareLeg> legs_of(const Rides& rides) {
  std::vector<FareLeg> legs;
  for (auto [route, time] : rides) legs.push_back(FareLeg{route, StopIdx(0), StopIdx(0), time});
  return legs;
}

TEST(RuleFares, PricesHandComputedJourneys) {
  struct Case {
    std::string label;
    Rides rides;
    double fare;
  };
  const std::vector<Case> cases = {
      {"no legs", {}, 0.0},
      {"one ride pays its base", {{0, 0}}, 2.0},
      {"bus pair within the allowance: 2.0 + (3.0 - 2.0)", {{0, 0}, {1, 600}}, 3.0},
      {"the pair less the previous base, not this one: 2.5 + (3.0 - 2.5)", {{1, 0}, {0, 600}}, 3.0},
      {"boarding exactly at the allowance still pairs", {{0, 0}, {1, 3600}}, 3.0},
      {"outside the allowance both bases", {{0, 0}, {1, 3601}}, 4.5},
      {"same bus route again pays in full", {{0, 0}, {0, 600}}, 4.0},
      {"same rail route again may pair: 3.0 + (5.0 - 3.0)", {{2, 0}, {2, 600}}, 5.0},
      {"bus then rail pairs across types", {{0, 0}, {2, 600}}, 4.0},
      {"rail then bus has no pair", {{2, 0}, {0, 600}}, 5.0},
      {"only one discount per journey", {{0, 0}, {1, 600}, {0, 1200}}, 5.0},
      {"unpriced route last", {{0, 0}, {3, 600}}, kNaN},
      {"unpriced route first", {{3, 0}, {0, 600}}, kNaN},
      {"unpriced route in the middle", {{4, 0}, {3, 60}, {4, 120}}, kNaN},
      {"metro rides after a metro ride are free", {{4, 0}, {4, 1000}, {4, 50000}}, 1.5},
      // The free ride at 3000 starts no allowance clock: the bus at 4000 is
      // 4000 s after the charged boarding, so it pays its base.
      {"a free ride keeps the allowance clock", {{4, 0}, {4, 3000}, {0, 4000}}, 3.5},
      {"metro then bus within the allowance: 1.5 + (2.5 - 1.5)", {{4, 0}, {4, 3000}, {0, 3500}}, 2.5},
      {"capped: 3 + 2 + 3 + 2 = 10 > 8", {{2, 0}, {0, 4000}, {2, 8000}, {0, 12000}}, 8.0},
  };
  const RuleFares rules = fixture();
  for (const Case& c : cases) expect_fare(c.fare, rules.price(legs_of(c.rides)), c.label);
}

TEST(RuleFares, SwitchesThatDisableDiscountsOrTheCap) {
  const Rides pair = {{0, 0}, {1, 600}};  // 3.0 with the discount, 4.5 without
  const Rides long_trip = {{2, 0}, {0, 4000}, {2, 8000}, {0, 12000}};
  struct Case {
    std::string label;
    void (*change)(RuleFares&);
    const Rides* rides;
    double fare;
  };
  const std::vector<Case> cases = {
      {"no discounted transfers allowed", [](RuleFares& r) { r.max_discounted_transfers = 0; }, &pair, 4.5},
      {"NaN allowance never allows", [](RuleFares& r) { r.transfer_allowance = kNaN; }, &pair, 4.5},
      {"negative allowance", [](RuleFares& r) { r.transfer_allowance = -1.0; }, &pair, 4.5},
      {"same-route re-boarding allowed for buses",
       [](RuleFares& r) { r.allow_same_route[0] = true; }, nullptr, 3.0},
      {"NaN cap leaves the fare uncapped", [](RuleFares& r) { r.fare_cap = kNaN; }, &long_trip, 10.0},
      {"a NaN first base fare makes the journey NaN", [](RuleFares& r) { r.route_fare[0] = kNaN; }, &pair, kNaN},
      // The pair price stands in for the second ride's base.
      {"a NaN base under a discount is never charged", [](RuleFares& r) { r.route_fare[1] = kNaN; }, &pair, 3.0},
  };
  const Rides same_route = {{0, 0}, {0, 600}};
  for (const Case& c : cases) {
    RuleFares rules = fixture();
    c.change(rules);
    expect_fare(c.fare, rules.price(legs_of(c.rides ? *c.rides : same_route)), c.label);
  }
}

TEST(RuleFares, StepsCarryTheStateThroughFreeRides) {
  const RuleFares rules = fixture();
  const auto first = rules.board_first(4, 100);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (RuleFareState{1.5, 1.5, 2, 4, 100, 0}));
  // The free ride takes over base, type and route but keeps the clock.
  const auto free_ride = rules.board_next(*first, 4, 900);
  ASSERT_TRUE(free_ride.has_value());
  EXPECT_EQ(*free_ride, (RuleFareState{1.5, 1.5, 2, 4, 100, 0}));
  const auto paired = rules.board_next(*free_ride, 0, 1000);
  ASSERT_TRUE(paired.has_value());
  EXPECT_EQ(*paired, (RuleFareState{2.5, 2.0, 0, 0, 1000, 1}));
  EXPECT_FALSE(rules.board_first(3, 0).has_value());
  EXPECT_FALSE(rules.board_next(*paired, 3, 2000).has_value());
  // Steps are uncapped; price caps.
  RuleFares cheap_cap = rules;
  cheap_cap.fare_cap = 1.0;
  EXPECT_EQ(cheap_cap.board_next(*first, 2, 5000)->fare, 4.5);
  EXPECT_EQ(cheap_cap.price(legs_of({{4, 100}, {2, 5000}})), 1.0);
}

TEST(RuleFares, LegOnARouteOutsideTheTablesIsABrokenInvariant) {
  const RuleFares rules = fixture();
  EXPECT_THROW(rules.price(legs_of({{5, 0}})), pelmor_core::InvariantError);
  EXPECT_THROW(rules.price(legs_of({{0, 0}, {5, 10}})), pelmor_core::InvariantError);
}

TEST(RuleFares, DiscountMonotonicityAndMargin) {
  // Cheapest bases: bus 2.0, rail 3.0, metro 1.5; dearest: bus 2.5, rail 3.0,
  // metro 1.5.  Margins: bus>bus 5.0 - 3.0 = 2.0, bus>rail 5.5 - 4.0,
  // rail>rail 6.0 - 5.0, metro>bus 4.0 - 2.5.
  RuleFares rules = fixture();
  EXPECT_TRUE(rules.discounts_are_monotone());
  EXPECT_DOUBLE_EQ(rules.max_discount_margin(), 2.0);

  rules.pair_fare[0] = 4.5;  // bus>bus above 2.0 + 2.0
  EXPECT_FALSE(rules.discounts_are_monotone());
  EXPECT_DOUBLE_EQ(rules.max_discount_margin(), 1.5);

  // A type whose routes are all NaN-priced bounds nothing: its pairs neither
  // break monotonicity nor add a margin.
  RuleFares unpriced = fixture();
  unpriced.route_fare[2] = kNaN;  // rail has no priced route
  unpriced.pair_fare[4] = 100.0;   // rail>rail
  unpriced.pair_fare[1] = kNaN;    // bus>rail
  EXPECT_TRUE(unpriced.discounts_are_monotone());
  EXPECT_DOUBLE_EQ(unpriced.max_discount_margin(), 2.0);

  // Pairs dearer than both bases save nothing.
  RuleFares dear = fixture();
  dear.pair_fare = {9.0, 9.0, kNaN, kNaN, 9.0, kNaN, 9.0, kNaN, kNaN};
  EXPECT_DOUBLE_EQ(dear.max_discount_margin(), 0.0);

  const RuleFares no_types{{kNoFareType}, {1.0}, {}, {}, {}, 3, 60.0, kNaN};
  EXPECT_TRUE(no_types.discounts_are_monotone());
  EXPECT_EQ(no_types.max_discount_margin(), 0.0);
  EXPECT_TRUE(std::isnan(no_types.price(legs_of({{0, 0}}))));
}

}  // namespace
