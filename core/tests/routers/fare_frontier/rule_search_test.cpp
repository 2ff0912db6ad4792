// The rule fare frontier search against the exhaustive reference on small
// random timetables and rule tables (exact discipline cell for cell, the fast
// one with real, never faster journeys), the transit-bag footpaths of a
// shortcut set, and hand-made fixtures for the window and the cells.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "pelmor_core/routers/fare_frontier.hpp"
#include "routers/fare_frontier/reference.hpp"
#include "test_timetables.hpp"

namespace {

using namespace pelmor_test::fare_reference;
using pelmor_core::routers::fare_frontier::FareFrontierQuery;
using pelmor_core::routers::fare_frontier::frontier;
using pelmor_core::routers::fare_frontier::FrontierRows;
using pelmor_core::routers::fare_frontier::offer_direct_walk;
using pelmor_core::routers::fare_frontier::TargetLists;

// The search's cells with the direct walk from the origin merged in.
FrontierRows with_walks(FrontierRows rows, const Network& net, std::uint32_t origin, const std::vector<double>& cutoffs,
                        std::optional<std::uint32_t> max_duration) {
  // A direct walk counts 0 s at the origin itself; otherwise it takes the first footpath from the
  // origin to s. Stops with no walk, or a walk beyond max_duration, are left as they are.
  for (std::uint32_t s = 0; s < net.stops; ++s) {
    std::optional<std::uint32_t> w;
    if (s == origin) w = 0;
    for (const auto& f : net.footpaths.from_stop(StopIdx(origin)))
      if (!w && f.to.value == s) w = f.seconds;
    if (!w || (max_duration && *w > *max_duration)) continue;
    offer_direct_walk(rows[s], cutoffs, *w);
  }
  return rows;
}

// Alongside the cells, the journey set lets the fast test check that a cell equals some admitted
// journey exactly.
struct Reference {
  Cells cells;
  // (stop, travel, rides) and the fares of every admitted journey.
  std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, double>> journeys;
};

Reference reference(const Network& net, const RuleFares& rules, const Request& rq, std::uint32_t origin,
                    const std::vector<double>& cutoffs, const EnumerateOptions& o,
                    const std::vector<std::uint32_t>& departures) {
  Reference ref;
  ref.cells.assign(net.stops, std::vector<std::optional<FrontierRow>>(cutoffs.size()));
  // Each sampled departure is enumerated, priced by the rules, and offered to the cells. Journeys
  // with a NaN price are dropped, both from the cells and from the set.
  for (std::uint32_t d : departures)
    enumerate(net, rq, origin, d, o, [&](const Journey& j) {
      const double fare = rule_price(rules, j.rides);
      if (std::isnan(fare)) return;
      ref.journeys.insert({j.stop, j.travel, std::uint32_t(j.rides.size()), fare});
      offer(ref.cells, j.stop, cutoffs, fare, j.travel, static_cast<std::uint8_t>(j.rides.size()));
    });
  // Direct walks are added with the same rule as with_walks, as zero-fare journeys with no rides,
  // so both sides include them identically.
  for (std::uint32_t s = 0; s < net.stops; ++s) {
    std::optional<std::uint32_t> w;
    if (s == origin) w = 0;
    for (const auto& f : net.footpaths.from_stop(StopIdx(origin)))
      if (!w && f.to.value == s) w = f.seconds;
    if (!w || (o.max_duration && *w > *o.max_duration)) continue;
    ref.journeys.insert({s, *w, 0u, 0.0});
    offer(ref.cells, s, cutoffs, 0.0, *w, 0);
  }
  return ref;
}

// Yields 1 to 4 strictly increasing cutoffs on a 0.5 grid. Example: a start draw of 2 gives 1.0,
// and gap draws of 3 and 1 then give {1.0, 2.5, 3.0}.
std::vector<double> random_cutoffs(std::mt19937_64& rng) {
  std::vector<double> cutoffs;
  double c = double(std::uniform_int_distribution<int>(0, 4)(rng)) * 0.5;
  const int n = std::uniform_int_distribution<int>(1, 4)(rng);
  for (int i = 0; i < n; ++i) {
    cutoffs.push_back(c);
    c += double(std::uniform_int_distribution<int>(1, 6)(rng)) * 0.5;
  }
  return cutoffs;
}

struct Scenario {
  Network net;
  RuleFares rules;
  std::vector<double> cutoffs;
  std::uint8_t max_transfers = 2;
  std::optional<std::uint32_t> max_duration;
  std::optional<std::uint32_t> step;
};

// Each scenario is fully determined by its seed. Transfers are capped at 0 to 3. A duration limit
// (10 to 90 min) and a departure step (1 to 10 min) are each drawn with probability 1/3, both in
// seconds.
Scenario scenario(std::uint64_t seed, bool closed) {
  std::mt19937_64 rng(seed);
  Scenario sc;
  sc.net = random_network(rng, closed);
  sc.rules = random_rules(rng, sc.net.routes);
  sc.cutoffs = random_cutoffs(rng);
  sc.max_transfers = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 3)(rng));
  if (std::uniform_int_distribution<int>(0, 2)(rng) == 0)
    sc.max_duration = std::uniform_int_distribution<std::uint32_t>(10, 90)(rng) * 60;
  if (std::uniform_int_distribution<int>(0, 2)(rng) == 0)
    sc.step = std::uniform_int_distribution<std::uint32_t>(1, 10)(rng) * 60;
  return sc;
}

void expect_exact(const Scenario& sc, bool shortcuts, std::uint64_t seed) {
  // The footpaths are copied so that the shortcut flag can be set without touching the scenario.
  Transfers footpaths = sc.net.footpaths;
  footpaths.shortcuts = shortcuts;
  // The final true selects the exact discipline; the fast test below builds its fast query with
  // false.
  const FareFrontierQuery query{sc.max_duration, sc.step, sc.net.timetable, footpaths, sc.rules, sc.cutoffs, true};
  const EnumerateOptions o{sc.max_transfers, sc.max_duration, false};
  for (std::uint32_t origin = 0; origin < sc.net.stops; ++origin) {
    const Request rq = origin_request(origin, sc.net.departure, sc.max_transfers);
    const auto rows =
        with_walks(frontier(query, rq, every_stop(sc.net.stops), kWindow), sc.net, origin, sc.cutoffs, sc.max_duration);
    const Reference ref =
        reference(sc.net, sc.rules, rq, origin, sc.cutoffs, o, reference_departures(sc.net.departure, sc.step));
    for (std::uint32_t s = 0; s < sc.net.stops; ++s)
      for (std::size_t j = 0; j < sc.cutoffs.size(); ++j)
        ASSERT_EQ(rows[s][j], ref.cells[s][j])
            << "seed " << seed << " origin " << origin << " target " << s << " cutoff " << sc.cutoffs[j] << ": search "
            << describe(rows[s][j]) << ", reference " << describe(ref.cells[s][j]);
  }
}

TEST(RuleFareFrontier, ExactEqualsTheExhaustiveReference) {
  // There are 150 seeds on footpaths closed under walking, without shortcuts.
  for (std::uint64_t seed = 1; seed <= 150; ++seed) expect_exact(scenario(seed, true), false, seed);
}

TEST(RuleFareFrontier, TransitBagsOfAShortcutSetEqualTheReference) {
  // Footpaths not closed under walking: one footpath between rides is all a
  // journey may take, and the transit bags walk every ride's arrival.
  for (std::uint64_t seed = 1001; seed <= 1100; ++seed) expect_exact(scenario(seed, false), true, seed);
}

TEST(RuleFareFrontier, OneBagOnFootpathsNotClosedWalksOncePerStop) {
  // Plain footpaths not closed under walking: a label that arrived on foot
  // is never walked again, so no journey takes two footpaths in a row.
  for (std::uint64_t seed = 2001; seed <= 2100; ++seed) expect_exact(scenario(seed, false), false, seed);
}

TEST(RuleFareFrontier, FastCellsAreRealJourneysNeverFasterThanExact) {
  // Fast and exact frontiers are built from identical queries except for the discipline flag. Each
  // fast cell is checked against the exact cell and the reference's journeys.
  for (std::uint64_t seed = 2001; seed <= 2150; ++seed) {
    const Scenario sc = scenario(seed, true);
    const FareFrontierQuery exact{sc.max_duration, sc.step, sc.net.timetable, sc.net.footpaths, sc.rules,
                                  sc.cutoffs,      true};
    const FareFrontierQuery fast{sc.max_duration, sc.step, sc.net.timetable, sc.net.footpaths, sc.rules,
                                 sc.cutoffs,      false};
    const EnumerateOptions o{sc.max_transfers, sc.max_duration, false};
    for (std::uint32_t origin = 0; origin < sc.net.stops; ++origin) {
      const Request rq = origin_request(origin, sc.net.departure, sc.max_transfers);
      const auto targets = every_stop(sc.net.stops);
      const auto e = with_walks(frontier(exact, rq, targets, kWindow), sc.net, origin, sc.cutoffs, sc.max_duration);
      const auto f = with_walks(frontier(fast, rq, targets, kWindow), sc.net, origin, sc.cutoffs, sc.max_duration);
      const Reference ref =
          reference(sc.net, sc.rules, rq, origin, sc.cutoffs, o, reference_departures(sc.net.departure, sc.step));
      for (std::uint32_t s = 0; s < sc.net.stops; ++s)
        for (std::size_t j = 0; j < sc.cutoffs.size(); ++j) {
          // A fast cell may be empty, and only the cells it does fill are checked.
          if (!f[s][j]) continue;
          const auto& cell = *f[s][j];
          ASSERT_TRUE(e[s][j].has_value()) << "seed " << seed;
          // A fast cell implies an exact cell at that cutoff, never faster than the fast one, and
          // a fare within the cutoff up to 1e-9.
          EXPECT_GE(cell.travel_time, e[s][j]->travel_time) << "seed " << seed;
          EXPECT_LE(cell.fare, sc.cutoffs[j] + 1e-9);
          // The tuple order is (stop, travel, rides, fare), so lower_bound from fare − 1e-9 lands
          // on the first journey with that stop, time and rides whose fare is at least fare −
          // 1e-9. The match then requires the fares to agree within 1e-9.
          const auto it = ref.journeys.lower_bound({s, cell.travel_time, cell.rides, cell.fare - 1e-9});
          const bool real = it != ref.journeys.end() && std::get<0>(*it) == s && std::get<1>(*it) == cell.travel_time &&
                            std::get<2>(*it) == cell.rides && std::abs(std::get<3>(*it) - cell.fare) <= 1e-9;
          EXPECT_TRUE(real) << "seed " << seed << " origin " << origin << " target " << s << ": " << describe(f[s][j]);
        }
    }
  }
}

// Two routes A (0 -> 1) and B (1 -> 2); route fares 2.0 each; a pair price
// 3.0 within a 600 s allowance.
struct PairFixture {
  // Route A runs 0 → 1 from 28800 to 29100. Route B runs 1 → 2 with departures at 29400 and 30000.
  Timetable tt =
      pelmor_test::build(3, {
                                {{0, 1}, 0, {{pelmor_test::at({28800, 29100})}}},
                                {{1, 2}, 1, {{pelmor_test::at({29400, 29700})}, {pelmor_test::at({30000, 30300})}}},
                            });
  Transfers footpaths = Transfers::empty(3);
  // Both routes are type 0 with a 2.0 fare. One discounted transfer prices the pair at 3.0 within
  // 600 s, and the NaN fare_cap means no cap.
  RuleFares rules = [] {
    RuleFares r;
    r.route_type = {0, 0};
    r.route_fare = {2.0, 2.0};
    r.unlimited_transfers = {false};
    r.allow_same_route = {false};
    r.pair_fare = {3.0};
    r.max_discounted_transfers = 1;
    r.transfer_allowance = 600.0;
    r.fare_cap = kNaN;
    return r;
  }();
};

TEST(RuleFareFrontier, CutoffsSeeTheFastestJourneyWithinEachFare) {
  PairFixture fx;
  // The first cutoff is a hair below 3.0, which exercises the fare tolerance at the boundary.
  const std::vector<double> cutoffs = {2.9999999995, 4.0};
  const FareFrontierQuery query{std::nullopt, std::nullopt, fx.tt, fx.footpaths, fx.rules, cutoffs, true};
  const Request rq = origin_request(0, 28800, 3);
  // Target slot 0 is stop 2 and slot 1 is stop 1, and the search window is 600 s.
  const auto rows = frontier(query, rq, {{{StopIdx(2), 0}}, {{StopIdx(1), 0}}}, 600);
  // The 29400 connection is a discounted pair (3.0, within the tolerance of
  // the first cutoff); the later trip boards 1200 s after the first ride and
  // pays 4.0.
  ASSERT_TRUE(rows[0][0]);
  // 28800 → 29700 is 900 s over two rides at the pair price. The later 30000 trip arrives at 30300
  // and costs 4.0, so the 4.0 cutoff keeps the faster, cheaper 3.0 journey.
  EXPECT_EQ(*rows[0][0], (FrontierRow{2.9999999995, 3.0, 900, 2}));
  EXPECT_EQ(*rows[0][1], (FrontierRow{4.0, 3.0, 900, 2}));
  // Stop 1 is reached by trip A alone: 2.0 and 300 s.
  EXPECT_EQ(*rows[1][0], (FrontierRow{2.9999999995, 2.0, 300, 1}));
}

TEST(RuleFareFrontier, AWindowOfZeroWithAStepSearchesNothing) {
  PairFixture fx;
  const std::vector<double> cutoffs = {10.0};
  const FareFrontierQuery query{std::nullopt, 60u, fx.tt, fx.footpaths, fx.rules, cutoffs, true};
  // With a zero-length window, even the origin as target gets no cell, because frontier itself
  // adds no direct walk.
  const auto rows = frontier(query, origin_request(0, 28800, 3), {{{StopIdx(0), 0}}}, 0);
  EXPECT_FALSE(rows[0][0]);
}

TEST(RuleFareFrontier, AnUnpricedRouteIsNeverBoarded) {
  PairFixture fx;
  // Route B loses its fare type, so stop 2 becomes unreachable while stop 1 stays reachable by A.
  fx.rules.route_type[1] = pelmor_core::fares::kNoFareType;
  const std::vector<double> cutoffs = {100.0};
  const FareFrontierQuery query{std::nullopt, std::nullopt, fx.tt, fx.footpaths, fx.rules, cutoffs, true};
  const auto rows = frontier(query, origin_request(0, 28800, 3), {{{StopIdx(2), 0}}, {{StopIdx(1), 0}}}, 600);
  EXPECT_FALSE(rows[0][0]);
  EXPECT_TRUE(rows[1][0]);
}

TEST(RuleFareFrontier, ALabelThatArrivedOnFootIsNotWalkedAgain) {
  TwoWalkFixture fx;
  RuleFares rules;
  rules.route_type = {0, 0};
  rules.route_fare = {1.0, 2.0};
  rules.unlimited_transfers = {false};
  rules.allow_same_route = {false};
  rules.pair_fare = {kNaN};
  rules.max_discounted_transfers = 0;
  rules.transfer_allowance = 0.0;
  rules.fare_cap = kNaN;
  // Ride fares are 1.0 and 2.0 with no pair discount, so each cutoff isolates one ride.
  const std::vector<double> cutoffs = {1.0, 2.0};
  const FareFrontierQuery query{std::nullopt, std::nullopt, fx.tt, fx.footpaths, rules, cutoffs, true};
  const auto rows = frontier(query, origin_request(0, 28800, 3), {{{StopIdx(3), 0}}}, 1200);
  // The cheap ride reaches c only by a -> b -> c: two footpaths in a row.
  EXPECT_FALSE(rows[0][0]);
  EXPECT_EQ(rows[0][1], (FrontierRow{2.0, 2.0, 260, 1}));
}

TEST(RuleFareFrontier, DirectWalkRule) {
  // Cutoff 0.0 starts empty, and cutoff 5.0 holds a 300 s, one-ride, 2.0 journey.
  const std::vector<double> cutoffs = {0.0, 5.0};
  std::vector<std::optional<FrontierRow>> cells = {std::nullopt, FrontierRow{5.0, 2.0, 300, 1}};
  offer_direct_walk(cells, cutoffs, 300);
  // The walk is fare 0 with 0 rides, so it fills an empty cell even at cutoff 0.0.
  EXPECT_EQ(cells[0], (FrontierRow{0.0, 0.0, 300, 0}));
  EXPECT_EQ(cells[1], (FrontierRow{5.0, 0.0, 300, 0}));  // as fast with a positive fare loses to the walk
  cells[1] = FrontierRow{5.0, 0.0, 300, 2};
  offer_direct_walk(cells, cutoffs, 300);
  EXPECT_EQ(cells[1]->rides, 0);  // a zero-fare journey with rides loses too
  cells[1] = FrontierRow{5.0, -1.0, 300, 2};
  offer_direct_walk(cells, cutoffs, 300);
  EXPECT_EQ(cells[1]->fare, -1.0);  // a negative fare at equal time stays
  cells[1] = FrontierRow{5.0, 2.0, 200, 1};
  offer_direct_walk(cells, cutoffs, 300);
  EXPECT_EQ(cells[1]->travel_time, 200u);  // a longer walk loses
}

}  // namespace
