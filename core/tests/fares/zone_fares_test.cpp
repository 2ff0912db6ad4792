// Zone fares: hand-priced covers on a three-zone fixture, transfer limits and
// validity windows, unpriceable journeys, and random journeys against an
// exhaustive search over every split of the legs into ticket runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "fares/expect_fare.hpp"
#include "pelmor_core/fares/tables.hpp"
#include "pelmor_core/invariant.hpp"

namespace {

using namespace pelmor_core::fares;
using pelmor_core::timetable::StopIdx;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Sets bit z of the mask for each listed zone, so {0, 1} gives 0b11 and an empty list gives 0, a
// mask that covers no zone.
ZoneMask zones(std::initializer_list<std::uint32_t> list) {
  ZoneMask m = 0;
  for (auto z : list) m |= ZoneMask{1} << z;
  return m;
}

using Rides = std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>;  // (board, alight, time)

// Each (board, alight, time) ride becomes one FareLeg, with its first field always 0 and the given
// stops and boarding time.
std::vector<FareLeg> legs_of(const Rides& rides) {
  std::vector<FareLeg> legs;
  for (auto [board, alight, time] : rides) legs.push_back(FareLeg{0, StopIdx(board), StopIdx(alight), time});
  return legs;
}

// Stops 0 (zone 0), 1 and 2 (zone 1), 3 (zone 2), 4 (no zone), 5 (zone 127).
// Tickets: A 2.0 in {0}, 1 h, 4 rides; B 3.0 in {0, 1}, 1 h, 2 rides;
// C 4.5 in {0, 1, 2}, 2 h, 6 rides.
ZoneFares fixture() {
  // Stop zones are indexed by stop number. Each product is (price, zones, validity in seconds,
  // transfer limit). The limit counts rides after the first, so 3 allows the four rides of A in
  // the comment above.
  return ZoneFares{{0, 1, 1, 2, kNoZone, 127},
                   {{2.0, zones({0}), 3600.0, 3}, {3.0, zones({0, 1}), 3600.0, 1}, {4.5, zones({0, 1, 2}), 7200.0, 5}}};
}

TEST(ZoneFares, PricesHandComputedJourneys) {
  struct Case {
    std::string label;
    Rides rides;
    double fare;
  };
  // Worked cases: the fourth ride at 3600 s is still on A because a boarding exactly at the end of
  // the window counts. At 4000 s B's hour is over, so C at 4.5 beats A + B at 5.0. At 8000 s C's
  // 7200 s is over too, which leaves A + B.
  const std::vector<Case> cases = {
      {"no legs", {}, 0.0},
      {"one ride in zone 0 takes the cheapest ticket", {{0, 0, 0}}, 2.0},
      {"four rides in zone 0 on one A", {{0, 0, 0}, {0, 0, 60}, {0, 0, 120}, {0, 0, 3600}}, 2.0},
      {"a fifth ride needs a second A", {{0, 0, 0}, {0, 0, 60}, {0, 0, 120}, {0, 0, 180}, {0, 0, 240}}, 4.0},
      {"zones {0} then {0, 1} within B's hour: B alone", {{0, 0, 0}, {0, 1, 600}}, 3.0},
      {"past B's hour: C alone beats A + B", {{0, 0, 0}, {0, 1, 4000}}, 4.5},
      {"past C's two hours: A + B", {{0, 0, 0}, {0, 1, 8000}}, 5.0},
      {"a ride into zone 2 needs C", {{1, 3, 0}}, 4.5},
      {"C covers three rides in its two hours", {{2, 1, 0}, {1, 0, 60}, {0, 0, 120}}, 4.5},
      {"past C's window: B for two rides, then A", {{2, 1, 0}, {1, 0, 60}, {0, 0, 8000}}, 5.0},
      {"zone 127 is covered by no ticket", {{5, 5, 0}}, kNaN},
      {"a stop without a zone, first leg", {{4, 0, 0}, {0, 0, 60}}, kNaN},
      {"a stop without a zone, last alighting", {{0, 0, 0}, {0, 4, 60}}, kNaN},
  };
  const ZoneFares fares = fixture();
  for (const Case& c : cases) expect_fare(c.fare, fares.price(legs_of(c.rides)), c.label);
}

TEST(ZoneFares, TransferLimitAndValidityOfOneTicket) {
  // Boardings at 0, 3000 and 6000 s, all at the one stop in zone 0.
  const Rides three = {{0, 0, 0}, {0, 0, 3000}, {0, 0, 6000}};
  struct Case {
    std::string label;
    double validity;
    std::uint32_t limit;
    double fare;  // tickets at 1.0 each
  };
  const std::vector<Case> cases = {
      {"limit 0 covers one leg", kInf, 0, 3.0},
      {"limit 1 covers two legs", kInf, 1, 2.0},
      {"limit 2 covers all three", kInf, 2, 1.0},
      // Measured from the run's first boarding: 6000 s after it is too late
      // although only 3000 s after the previous boarding.
      {"the window runs from the first boarding", 3600.0, 5, 2.0},
      {"a boarding exactly at the window's end", 6000.0, 5, 1.0},
      {"NaN validity covers only the first leg", kNaN, 5, 3.0},
      {"negative validity covers only the first leg", -1.0, 5, 3.0},
  };
  for (const Case& c : cases) {
    // There is one product at 1.0 per ticket, so the expected fare is the number of tickets the
    // three legs need.
    const ZoneFares fares{{0}, {{1.0, zones({0}), c.validity, c.limit}}};
    expect_fare(c.fare, fares.price(legs_of(three)), c.label);
  }
}

TEST(ZoneFares, NaNPricedProductsNeverWinAndNoProductsNeverPrice) {
  // The NaN-priced product could cover both legs on one ticket, but it is never chosen. The 2.0
  // product has limit 0, so each leg takes its own ticket and the fare is 4.0.
  const ZoneFares nan_first{{0}, {{kNaN, zones({0}), kInf, 9}, {2.0, zones({0}), kInf, 0}}};
  EXPECT_EQ(nan_first.price(legs_of({{0, 0, 0}, {0, 0, 10}})), 4.0);
  // With no products an empty journey still costs 0, while any leg leaves the journey unpriceable.
  const ZoneFares none{{0}, {}};
  EXPECT_TRUE(std::isnan(none.price(legs_of({{0, 0, 0}}))));
  EXPECT_EQ(none.price({}), 0.0);
}

TEST(ZoneFares, LegAtAStopOutsideTheTablesIsABrokenInvariant) {
  // Stop 6 is one past the six-entry zone table of the fixture.
  EXPECT_THROW(fixture().price(legs_of({{0, 6, 0}})), pelmor_core::InvariantError);
}

// The cheapest way to split legs [i, n) into consecutive runs, each under one
// product that covers every leg of the run; NaN when there is none.
double exhaustive(const ZoneFares& fares, const std::vector<FareLeg>& legs, std::size_t i) {
  if (i == legs.size()) return 0.0;
  // The zones a leg touches are its boarding and alighting zones. A leg with either stop zoneless
  // has no set.
  const auto set_of = [&](const FareLeg& leg) -> std::optional<ZoneMask> {
    const auto b = fares.stop_zone[leg.board_stop.value], a = fares.stop_zone[leg.alight_stop.value];
    if (b == kNoZone || a == kNoZone) return std::nullopt;
    return (ZoneMask{1} << b) | (ZoneMask{1} << a);
  };
  // best stays NaN until some product prices a run starting at i and the rest of the legs too.
  double best = kNaN;
  for (const ZoneProduct& p : fares.products) {
    if (std::isnan(p.price)) continue;
    // The run [i, e] grows one leg at a time. Once a leg falls outside what the product allows,
    // every longer run fails as well, so the loop breaks.
    for (std::size_t e = i; e < legs.size(); ++e) {
      bool covers = true;
      for (std::size_t j = i; j <= e && covers; ++j) {
        const auto set = set_of(legs[j]);
        // A zoneless leg can be covered by no product, so no split exists and NaN can be returned
        // at once.
        if (!set) return kNaN;
        // The difference is taken in uint32 before widening. Boarding times here never decrease,
        // so it is the exact gap in seconds.
        const double since = double(std::uint32_t(legs[j].board_time - legs[i].board_time));
        // A run's first leg needs only the zone test. Each later leg also needs since <= validity
        // (false for NaN or a negative validity) and at most transfer_limit legs before it in the
        // run.
        covers = (*set & ~p.zones) == 0 && (j == i || (since <= p.validity && j - i <= p.transfer_limit));
      }
      if (!covers) break;
      const double rest = exhaustive(fares, legs, e + 1);
      // A NaN rest means the remaining legs cannot be priced, so this choice is dropped.
      if (!std::isnan(rest) && (std::isnan(best) || p.price + rest < best)) best = p.price + rest;
    }
  }
  return best;
}

TEST(ZoneFares, MatchesExhaustiveSplitsOnRandomJourneys) {
  // A fixed seed keeps the 400 random rounds the same on every run.
  std::mt19937 rng(20261212);
  // Draws uniformly from 0 .. n - 1, so n must be at least 1.
  auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
  for (int round = 0; round < 400; ++round) {
    ZoneFares fares;
    const std::uint32_t stops = 1 + pick(6);
    // About one stop in twelve has no zone. The others lie in zone 0, 40, 80 or 120, which are the
    // only bits a product mask may set.
    for (std::uint32_t s = 0; s < stops; ++s) fares.stop_zone.push_back(pick(12) == 0 ? kNoZone : pick(4) * 40);
    // Zero to four products; zero makes every journey with legs unpriceable.
    const std::uint32_t products = pick(5);
    for (std::uint32_t p = 0; p < products; ++p) {
      ZoneMask mask = 0;
      for (std::uint32_t z = 0; z < 4; ++z)
        if (pick(2)) mask |= ZoneMask{1} << (z * 40);
      const double validities[] = {0.0, 600.0, 1800.0, 3600.0, kInf, kNaN};
      // Prices are NaN one time in ten, else 0.5 to 6.0 in steps of 0.5. Such sums are exact in
      // double, which makes EXPECT_EQ a fair comparison. Transfer limits run from 0 to 3.
      fares.products.push_back(ZoneProduct{pick(10) == 0 ? kNaN : 0.5 * (1 + pick(12)), mask, validities[pick(6)],
                                           pick(4)});
    }
    std::vector<FareLeg> legs;
    // Gaps of 0 to 1499 s keep boarding times non-decreasing and let two legs share a time.
    std::uint32_t time = pick(1000);
    // Zero to five legs per journey.
    for (std::uint32_t n = pick(6); n > 0; --n) {
      legs.push_back(FareLeg{0, StopIdx(pick(stops)), StopIdx(pick(stops)), time});
      time += pick(1500);
    }
    const double expected = exhaustive(fares, legs, 0);
    const double got = fares.price(legs);
    // NaN never equals NaN, so unpriceable results are checked with isnan.
    if (std::isnan(expected))
      EXPECT_TRUE(std::isnan(got)) << "round " << round << ": got " << got;
    else
      EXPECT_EQ(expected, got) << "round " << round;
  }
}

}  // namespace
