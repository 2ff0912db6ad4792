// The street attribution of street-policy cost rows: the worked sums of
// single shares as a table, the access-then-egress order, the stops and maps
// that leave a side out, and the fields that pass through untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "pelmor_core/routers/common/street_shares.hpp"

namespace {

using namespace pelmor_core::routers::common;
using pelmor_core::routers::raptor::costs::NO_STOP;

// kNan serves both as an input factor and as an expected result; expect_same matches NaN to NaN,
// which EXPECT_DOUBLE_EQ alone never does.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Access stop 7 and egress stop 9 are the keys the share maps are matched against; the other
// fields are the baseline that sums start from or that must pass through untouched.
CostRow journey() {
  CostRow row;
  row.to = 1;
  row.access_stop = 7;
  row.egress_stop = 9;
  row.travel_time = 1800;
  row.rides = 2;
  row.transit_distance = 5000.0;
  row.walk_distance = 150.0;
  row.emissions = 300.0;
  row.fare = 2.5;
  row.geometry = std::vector<std::uint8_t>{4, 2};
  return row;
}

void expect_same(double got, double want, const char* what) {
  if (std::isnan(want))
    EXPECT_TRUE(std::isnan(got)) << what;
  else
    EXPECT_DOUBLE_EQ(got, want) << what;
}

// One share at access stop 7 and no destination map. In the vehicle case, grams 200 = 2000 vehicle
// metres × 100 / 1000, street 2035 = 2000 + 35, and walk 150 + 120; in the rental case, grams 40 =
// 800 × the 0.05 rental factor and street takes the 950.
TEST(StreetShares, WorkedSumsOfOneAccessShare) {
  struct Case {
    const char* what;
    StreetShare share;
    double rental_factor;
    double grams, street, walk;
    bool rental;
  };
  const Case cases[] = {
      {"a pure walking choice adds its walk only", {0.0, 0.0, 75.0, kNan, 0.0, 0.0, false}, 0.0, 0.0, 0.0, 75.0, false},
      {"a vehicle choice", {2000.0, 35.0, 120.0, 100.0, 0.0, 0.0, false}, 0.0, 200.0, 2035.0, 120.0, false},
      {"a rental-bearing transfer edge, priced per metre",
       {0.0, 0.0, 0.0, kNan, 800.0, 950.0, true},
       0.05,
       40.0,
       950.0,
       0.0,
       true},
      {"no vehicle metres: a NaN factor adds nothing",
       {0.0, 12.0, 0.0, kNan, 0.0, 0.0, false},
       0.0,
       0.0,
       12.0,
       0.0,
       false},
      {"vehicle metres with a NaN factor", {10.0, 0.0, 0.0, kNan, 0.0, 0.0, false}, 0.0, kNan, 10.0, 0.0, false},
      {"negative vehicle metres add no grams", {-5.0, 0.0, 0.0, 100.0, 0.0, 0.0, false}, 0.0, 0.0, -5.0, 0.0, false},
      {"NaN vehicle metres add no grams", {kNan, 0.0, 0.0, 100.0, 0.0, 0.0, false}, 0.0, 0.0, kNan, 0.0, false},
      {"transfer metres without a rental factor",
       {0.0, 0.0, 0.0, 0.0, 800.0, 800.0, false},
       0.0,
       0.0,
       800.0,
       0.0,
       false},
  };
  for (const Case& c : cases) {
    const ShareMap origin{{7, c.share}};
    // The empty destination map means egress stop 9 contributes nothing, so every change comes
    // from the access share.
    const PolicyCostRow got = attribute_street(journey(), origin, {}, c.rental_factor);
    expect_same(got.row.emissions, 300.0 + c.grams, c.what);
    expect_same(got.street_distance, c.street, c.what);
    expect_same(got.row.walk_distance, 150.0 + c.walk, c.what);
    EXPECT_EQ(got.rental, c.rental) << c.what;
    // Rental transfer counts and minutes stay at the row's zeros even where the share sets
    // `rental`.
    EXPECT_EQ(got.row.rental_transfers, 0u) << c.what;
    EXPECT_EQ(got.row.rental_minutes, 0u) << c.what;
    EXPECT_EQ(got.row.travel_time, 1800u) << c.what;
    EXPECT_EQ(got.row.rides, 2u) << c.what;
    EXPECT_EQ(got.row.fare, 2.5) << c.what;
    EXPECT_EQ(got.row.transit_distance, 5000.0) << c.what;
    EXPECT_EQ(got.row.geometry, (std::vector<std::uint8_t>{4, 2})) << c.what;
  }
}

// Bike at access: 1500 × 10 / 1000 = 15 grams and 1500 + 20 = 1520 metres; scooter at egress: 600
// × 0.1 = 60 grams and 640 metres; the row's 300 rental metres also enter street_distance, giving
// 300 + 1520 + 640.
TEST(StreetShares, AccessThenEgressFromTheirOwnMaps) {
  const StreetShare bike{1500.0, 20.0, 30.0, 10.0, 0.0, 0.0, false};
  const StreetShare scooter{0.0, 0.0, 40.0, kNan, 600.0, 640.0, true};
  // The origin map holds the egress stop too and the destination map the
  // access stop, with shares that would show: each side reads its own map.
  const StreetShare decoy{1e6, 1e6, 1e6, 1e6, 1e6, 1e6, false};
  const ShareMap origin{{7, bike}, {9, decoy}};
  const ShareMap destination{{9, scooter}, {7, decoy}};
  CostRow row = journey();
  row.rental_distance = 300.0;
  const PolicyCostRow got = attribute_street(std::move(row), origin, destination, 0.1);
  EXPECT_DOUBLE_EQ(got.row.emissions, 300.0 + 15.0 + 60.0);
  EXPECT_DOUBLE_EQ(got.street_distance, 300.0 + 1520.0 + 640.0);
  EXPECT_DOUBLE_EQ(got.row.walk_distance, 150.0 + 30.0 + 40.0);
  EXPECT_TRUE(got.rental);
  // Sums form access first: ((street + vehicle) + transfer edge) per side.
  const double street = ((((300.0 + 1520.0) + 0.0) + 0.0) + 640.0);
  // Exact equality against the sum built in this order pins the order of the floating-point
  // additions, not just the value.
  EXPECT_EQ(got.street_distance, street);
}

// Both stops are NO_STOP, so neither map is consulted although both hold stop 7; `rental` still
// comes out true from the row's own rental transfer.
TEST(StreetShares, SidesWithoutAStopOrAShareAddNothing) {
  const StreetShare bike{1000.0, 0.0, 10.0, 50.0, 0.0, 0.0, true};
  const ShareMap at_seven{{7, bike}};
  CostRow walked = journey();
  walked.access_stop = NO_STOP;
  walked.egress_stop = NO_STOP;
  walked.rental_transfers = 1;
  walked.rental_minutes = 6;
  const PolicyCostRow none = attribute_street(std::move(walked), at_seven, at_seven, 1.0);
  EXPECT_EQ(none.row.emissions, 300.0);
  EXPECT_EQ(none.street_distance, 0.0);
  EXPECT_EQ(none.row.walk_distance, 150.0);
  EXPECT_TRUE(none.rental) << "a mid-journey rental transfer marks the row";
  EXPECT_EQ(none.row.rental_transfers, 1u);
  EXPECT_EQ(none.row.rental_minutes, 6u);

  // Stop 8 is neither the access nor the egress stop, so the rental-bearing share is never read
  // and `rental` stays false.
  const PolicyCostRow elsewhere = attribute_street(journey(), ShareMap{{8, bike}}, ShareMap{{8, bike}}, 1.0);
  EXPECT_EQ(elsewhere.row.emissions, 300.0);
  EXPECT_FALSE(elsewhere.rental);

  CostRow unresolved = journey();
  unresolved.emissions = kNan;
  // A NaN emission total stays NaN even though the share at stop 7 would add 1000 × 50 / 1000 = 50
  // grams.
  EXPECT_TRUE(std::isnan(attribute_street(std::move(unresolved), at_seven, {}, 0.0).row.emissions));
}

}  // namespace
