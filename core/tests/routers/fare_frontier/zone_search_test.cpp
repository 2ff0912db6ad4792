// The zone fare frontier search against the exhaustive reference: the cutoff
// fold cell for cell (seed walks on and off, base footpaths and a shortcut
// set, never-expiring products), the cheapest fold and the journeys its node
// list rebuilds, and fixtures for expiry, transfer limits and warm rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "pelmor_core/routers/zone_frontier.hpp"
#include "routers/fare_frontier/reference.hpp"
#include "test_timetables.hpp"

namespace {

using namespace pelmor_test::fare_reference;
using pelmor_core::routers::fare_frontier::TargetLists;
using namespace pelmor_core::routers::zone_frontier;

// One randomly drawn case: a network, zone fares, ascending fare cutoffs, a transfer limit and an
// optional duration limit and departure step, all shared by the search and the reference.
struct Scenario {
  Network net;
  ZoneFares zones;
  std::vector<double> cutoffs;
  std::uint8_t max_transfers = 2;
  std::optional<std::uint32_t> max_duration;
  std::optional<std::uint32_t> step;
};

// Every field comes from one mt19937_64 stream seeded by `seed`, so a seed always rebuilds the
// same scenario; the draws happen in a fixed order, and moving or adding one changes every later
// value for all seeds.
Scenario scenario(std::uint64_t seed, bool closed, bool infinite_validity = false) {
  std::mt19937_64 rng(seed);
  Scenario sc;
  sc.net = random_network(rng, closed);
  sc.zones = random_zones(rng, sc.net.stops, infinite_validity);
  // The first cutoff is 0 to 2.0 in half steps and each later one adds 0.5 to 3.0, so cutoffs
  // strictly ascend: a first draw of 2 and steps of 3 and 1 give 1.0, 2.5, 3.0.
  double c = double(std::uniform_int_distribution<int>(0, 4)(rng)) * 0.5;
  const int n = std::uniform_int_distribution<int>(1, 4)(rng);
  for (int i = 0; i < n; ++i) {
    sc.cutoffs.push_back(c);
    c += double(std::uniform_int_distribution<int>(1, 6)(rng)) * 0.5;
  }
  // Transfer limit 0 to 3; a limit of 0 leaves only single-ride and walk-only journeys.
  sc.max_transfers = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 3)(rng));
  // One chance in three each for a duration limit of 10 to 90 minutes (held in seconds) and for a
  // departure step of 1 to 10 minutes; otherwise both stay unset.
  if (std::uniform_int_distribution<int>(0, 2)(rng) == 0)
    sc.max_duration = std::uniform_int_distribution<std::uint32_t>(10, 90)(rng) * 60;
  if (std::uniform_int_distribution<int>(0, 2)(rng) == 0)
    sc.step = std::uniform_int_distribution<std::uint32_t>(1, 10)(rng) * 60;
  return sc;
}

// For each origin, the search's cells are compared with cells built by enumerating every journey
// at each reference departure and offering it to the same cutoffs; both sides use the same
// transfer limit, duration limit and walk-seed flag.
void expect_cutoffs(const Scenario& sc, bool shortcuts, bool walk_seeds, std::uint64_t seed) {
  // Copied so the shortcut flag can be set per test without touching the scenario's footpaths.
  Transfers footpaths = sc.net.footpaths;
  footpaths.shortcuts = shortcuts;
  // The budget is the largest cutoff, which is the last because cutoffs ascend, so the search
  // explores every journey any cell could hold.
  const ZoneFrontierQuery query{sc.max_duration, sc.step,           sc.net.timetable, footpaths,
                                sc.zones,        sc.cutoffs.back(), walk_seeds};
  const EnumerateOptions o{sc.max_transfers, sc.max_duration, walk_seeds};
  for (std::uint32_t origin = 0; origin < sc.net.stops; ++origin) {
    const Request rq = origin_request(origin, sc.net.departure, sc.max_transfers);
    const auto rows = zone_frontier_cutoffs(query, rq, every_stop(sc.net.stops), kWindow, sc.cutoffs);
    // One empty cell per stop and cutoff; offer fills them in the same [stop][cutoff] layout as
    // the search rows.
    Cells cells(sc.net.stops, std::vector<std::optional<FrontierRow>>(sc.cutoffs.size()));
    for (std::uint32_t d : reference_departures(sc.net.departure, sc.step))
      enumerate(sc.net, rq, origin, d, o, [&](const Journey& j) {
        // With walk seeds off, a journey without a ride is not a result, matching the query's
        // flag.
        if (j.rides.empty() && !walk_seeds) return;
        // The ride count is passed alongside fare and travel time, so it is part of what a cell
        // stores and compares.
        offer(cells, j.stop, sc.cutoffs, zone_price(sc.zones, j.rides, true), j.travel,
              static_cast<std::uint8_t>(j.rides.size()));
      });
    // ASSERT stops at the first mismatch; the message carries seed, origin, target and cutoff so
    // the failing case can be rerun alone.
    for (std::uint32_t s = 0; s < sc.net.stops; ++s)
      for (std::size_t j = 0; j < sc.cutoffs.size(); ++j)
        ASSERT_EQ(rows[s][j], cells[s][j])
            << "seed " << seed << " origin " << origin << " target " << s << " cutoff " << sc.cutoffs[j] << ": search "
            << describe(rows[s][j]) << ", reference " << describe(cells[s][j]);
  }
}

TEST(ZoneFareFrontier, CutoffsEqualTheExhaustiveReference) {
  // Closed networks, no shortcuts, walk seeds on.
  for (std::uint64_t seed = 1; seed <= 150; ++seed) expect_cutoffs(scenario(seed, true), false, true, seed);
}

TEST(ZoneFareFrontier, WithoutSeedWalksJourneysNeedARide) {
  // Same kind of networks with walk seeds off.
  for (std::uint64_t seed = 301; seed <= 380; ++seed) expect_cutoffs(scenario(seed, true), false, false, seed);
}

TEST(ZoneFareFrontier, TransitBagsOfAShortcutSetEqualTheReference) {
  // Networks drawn not closed, searched with the shortcut flag set.
  for (std::uint64_t seed = 501; seed <= 600; ++seed) expect_cutoffs(scenario(seed, false), true, true, seed);
}

TEST(ZoneFareFrontier, OneBagOnFootpathsNotClosedWalksOncePerStop) {
  // Networks drawn not closed and searched on their plain footpaths.
  for (std::uint64_t seed = 701; seed <= 800; ++seed) expect_cutoffs(scenario(seed, false), false, true, seed);
}

TEST(ZoneFareFrontier, NonFiniteValiditiesNeverExpire) {
  // Seeds overlap the previous test; the third argument asks random_zones for non-finite
  // validities.
  for (std::uint64_t seed = 701; seed <= 760; ++seed) expect_cutoffs(scenario(seed, true, true), false, true, seed);
}

// The steps of a rebuilt journey, priced again by the test.
double chain_fare(const Network& net, const ZoneFares& zones, const Chain& c) {
  // Walk steps add nothing to the zone price, so only ride steps become Ride records.
  std::vector<Ride> rides;
  for (const ChainStep& s : c.steps) {
    if (s.kind != ChainStep::Kind::Ride) continue;
    const TripIdx trip(s.trip);
    const PatternIdx p = net.timetable.trip_pattern[trip];
    const auto stops = net.timetable.stops_of(p);
    // The board stop's departure, less the step's day_shift, is the time the ride is priced at.
    const std::uint32_t dep = net.timetable.stop_time(p, trip, s.board_position).departure - s.day_shift;
    rides.push_back(
        Ride{net.timetable.pattern_tag[p].value, stops[s.board_position].value, stops[s.alight_position].value, dep});
  }
  return zone_price(zones, rides, true);
}

// The reference keeps, per stop, the cheapest journey within budget, breaking ties by shorter
// travel and then fewer rides; the warm search with that budget everywhere and no known journeys
// must agree, and its node chain must rebuild a journey of the same fare and ride count.
TEST(ZoneFareFrontier, CheapestFoldFindsTheReferenceCheapestJourney) {
  for (std::uint64_t seed = 801; seed <= 900; ++seed) {
    const Scenario sc = scenario(seed, true);
    const double budget = sc.cutoffs.back();
    const ZoneFrontierQuery query{sc.max_duration, std::nullopt, sc.net.timetable, sc.net.footpaths, sc.zones,
                                  budget,          true};
    const EnumerateOptions o{sc.max_transfers, sc.max_duration, true};
    for (std::uint32_t origin = 0; origin < sc.net.stops; ++origin) {
      const Request rq = origin_request(origin, sc.net.departure, sc.max_transfers);
      struct Best {
        double fare;
        std::uint32_t travel;
        std::size_t rides;
      };
      std::vector<std::optional<Best>> best(sc.net.stops);
      for (std::uint32_t d : reference_departures(sc.net.departure, std::nullopt))
        enumerate(sc.net, rq, origin, d, o, [&](const Journey& j) {
          const double fare = zone_price(sc.zones, j.rides, true);
          // NaN fares and fares above budget are dropped; the 1e-9 allows for rounding in summed
          // fares.
          if (std::isnan(fare) || fare > budget + 1e-9) return;
          auto& b = best[j.stop];
          if (!b || fare < b->fare || (fare == b->fare && j.travel < b->travel) ||
              (fare == b->fare && j.travel == b->travel && j.rides.size() < b->rides))
            b = Best{fare, j.travel, j.rides.size()};
        });
      const std::vector<double> budgets(sc.net.stops, budget);
      // No stop has a known journey, so nothing competes with what the search finds.
      const std::vector<std::optional<std::uint32_t>> known(sc.net.stops);
      const auto [rows, nodes] = zone_frontier_warm(query, rq, every_stop(sc.net.stops), kWindow, budgets, known);
      for (std::uint32_t s = 0; s < sc.net.stops; ++s) {
        ASSERT_EQ(rows[s].has_value(), best[s].has_value()) << "seed " << seed << " origin " << origin << " to " << s;
        if (!rows[s]) continue;
        EXPECT_EQ(rows[s]->fare, best[s]->fare) << "seed " << seed << " origin " << origin << " to " << s;
        EXPECT_EQ(rows[s]->travel_time, best[s]->travel) << "seed " << seed;
        EXPECT_EQ(rows[s]->rides, best[s]->rides) << "seed " << seed;
        // A found row must carry a node, or the chain below could not be rebuilt.
        ASSERT_NE(rows[s]->node, kNoNode);
        const Chain c = chain(nodes, rows[s]->node);
        // Compared exactly: the rebuilt rides must reprice to the same double the search reported.
        EXPECT_EQ(chain_fare(sc.net, sc.zones, c), rows[s]->fare) << "seed " << seed;
        std::size_t ride_steps = 0;
        // The bool adds one per ride step, so walk steps are not counted.
        for (const ChainStep& step : c.steps) ride_steps += step.kind == ChainStep::Kind::Ride;
        EXPECT_EQ(ride_steps, rows[s]->rides);
      }
    }
  }
}

// Stops 0 -> 1 -> 2 on two routes, every stop in zone 0; the second leg's
// trips leave 1 at 29400 and 29401.
struct ExpiryFixture {
  // Leg one leaves 0 at 28800 and reaches 1 at 29100; from 1 the route-1 trip reaches 2 at 29700
  // and the route-2 trip at 29650.
  Timetable tt = pelmor_test::build(3, {
                                           {{0, 1}, 0, {{pelmor_test::at({28800, 29100})}}},
                                           {{1, 2}, 1, {{pelmor_test::at({29400, 29700})}}},
                                           {{1, 2}, 2, {{pelmor_test::at({29401, 29650})}}},
                                       });
  // No footpaths, so the change at stop 1 happens in place.
  Transfers footpaths = Transfers::empty(3);
  ZoneFares zones{{0, 0, 0}, {{2.0, 1, 600.0, 1}}};
};

// Travel times are measured from 28800: 29700 gives 900 s, 29650 gives 850 s.
TEST(ZoneFareFrontier, ABoardingAtTheExpirySecondContinuesTheTicket) {
  ExpiryFixture fx;
  const std::vector<double> cutoffs = {2.0, 4.0};
  const ZoneFrontierQuery query{std::nullopt, std::nullopt, fx.tt, fx.footpaths, fx.zones, 4.0, true};
  const auto rows = zone_frontier_cutoffs(query, origin_request(0, 28800, 3), {{{StopIdx(2), 0}}}, 1, cutoffs);
  // 29400 = 28800 + 600 continues the ticket; the faster 29401 trip needs a second one.
  EXPECT_EQ(rows[0][0], (FrontierRow{2.0, 2.0, 900, 2}));
  // At 4.0 the faster 29401 journey wins despite costing two tickets.
  EXPECT_EQ(rows[0][1], (FrontierRow{4.0, 4.0, 850, 2}));
}

// With no transfers allowed even the 29400 boarding needs a second ticket, so nothing reaches stop
// 2 for 2.0, while the 4.0 cell is unchanged.
TEST(ZoneFareFrontier, ATicketWithoutTransfersCoversOneRide) {
  ExpiryFixture fx;
  fx.zones.products[0].transfer_limit = 0;
  const std::vector<double> cutoffs = {2.0, 4.0};
  const ZoneFrontierQuery query{std::nullopt, std::nullopt, fx.tt, fx.footpaths, fx.zones, 4.0, true};
  const auto rows = zone_frontier_cutoffs(query, origin_request(0, 28800, 3), {{{StopIdx(2), 0}}}, 1, cutoffs);
  EXPECT_FALSE(rows[0][0]);
  EXPECT_EQ(rows[0][1], (FrontierRow{4.0, 4.0, 850, 2}));
}

TEST(ZoneFareFrontier, AKnownJourneyStandsUnlessMatched) {
  ExpiryFixture fx;
  const ZoneFrontierQuery query{std::nullopt, std::nullopt, fx.tt, fx.footpaths, fx.zones, 2.0, true};
  const Request rq = origin_request(0, 28800, 3);
  // Known at fare 2.0 and 800 s: the search's 2.0 journey takes 900 s, so the known row stays.
  {
    const std::vector<double> budgets = {2.0};
    // The known travel time is given per target stop, here only stop 2.
    const std::vector<std::optional<std::uint32_t>> known = {800u};
    const auto [rows, nodes] = zone_frontier_warm(query, rq, {{{StopIdx(2), 0}}}, 1, budgets, known);
    EXPECT_EQ(rows[0], (ZoneRow{2.0, 800, kNoNode, 0, 255}));
  }
  // Known at 900 s: an equal journey beats the known one (255 rides).
  {
    const std::vector<double> budgets = {2.0};
    const std::vector<std::optional<std::uint32_t>> known = {900u};
    const auto [rows, nodes] = zone_frontier_warm(query, rq, {{{StopIdx(2), 0}}}, 1, budgets, known);
    ASSERT_TRUE(rows[0]);
    EXPECT_NE(rows[0]->node, kNoNode);
    EXPECT_EQ(rows[0]->rides, 2);
    const Chain c = chain(nodes, rows[0]->node);
    // The rebuilt chain starts at the origin at the request's departure time.
    EXPECT_EQ(c.origin, 0u);
    EXPECT_EQ(c.departure, 28800u);
    ASSERT_EQ(c.steps.size(), 2u);
    // The second step boards and alights at positions 0 and 1 of its two-stop pattern, that is
    // stop 1 to stop 2.
    EXPECT_EQ(c.steps[1].board_position, 0);
    EXPECT_EQ(c.steps[1].alight_position, 1);
  }
}

TEST(ZoneFareFrontier, ALabelThatArrivedOnFootIsNotWalkedAgain) {
  TwoWalkFixture fx;
  // b lies in a second zone: the ride to a costs 1.0, the ride to b 2.0.
  const ZoneFares zones{{0, 0, 1, 1}, {{1.0, 0b01, 3600.0, 0}, {2.0, 0b11, 3600.0, 0}}};
  const std::vector<double> cutoffs = {1.0, 2.0};
  const ZoneFrontierQuery query{std::nullopt, std::nullopt, fx.tt, fx.footpaths, zones, 2.0, false};
  // Target stop 3 with a value of 0 and a window of 1200.
  const auto rows = zone_frontier_cutoffs(query, origin_request(0, 28800, 3), {{{StopIdx(3), 0}}}, 1200, cutoffs);
  EXPECT_FALSE(rows[0][0]);
  // At 2.0 the cell holds fare 2.0 with 260 s travel and one ride.
  EXPECT_EQ(rows[0][1], (FrontierRow{2.0, 2.0, 260, 1}));
}

TEST(ZoneFareFrontier, AStopWithoutAZoneIsRiddenThroughButNotAlightedAt) {
  Timetable tt = pelmor_test::build(3, {{{0, 1, 2}, 0, {{pelmor_test::at({28800, 29100, 29400})}}}});
  const Transfers footpaths = Transfers::empty(3);
  // Stop 1 has no zone; stops 0 and 2 share zone 0, covered by the single 1.0 product.
  const ZoneFares zones{{0, kNone, 0}, {{1.0, 1, 3600.0, 0}}};
  const std::vector<double> cutoffs = {5.0};
  const ZoneFrontierQuery query{std::nullopt, std::nullopt, tt, footpaths, zones, 5.0, false};
  const auto rows =
      zone_frontier_cutoffs(query, origin_request(0, 28800, 3), {{{StopIdx(1), 0}}, {{StopIdx(2), 0}}}, 1, cutoffs);
  EXPECT_FALSE(rows[0][0]);
  // Stop 2 is reached by riding through stop 1: fare 1.0, 29400 - 28800 = 600 s and one ride,
  // while the row's first field holds the cutoff 5.0.
  EXPECT_EQ(rows[1][0], (FrontierRow{5.0, 1.0, 600, 1}));
}

}  // namespace
