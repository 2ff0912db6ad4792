// Directed searches against a brute-force reference on random one-way graphs,
// across ±180° too, and the search core's edge cases and per-thread state.
#include <gtest/gtest.h>

#include <random>

#include <tbb/parallel_for.h>

#include "directed_reference.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_core/streets/directed.hpp"
#include "pelmor_core/streets/products.hpp"
#include "pelmor_core/streets/profile_snap.hpp"

namespace {

using namespace pelmor_core::streets;
using namespace pelmor_core::streets::directed;
using directed_fixtures::kInf;
using directed_fixtures::Reference;
using directed_fixtures::compiled;
using profile::CompiledStreetProfile;

// Turns the reference's kInf into nullopt so it compares directly with the searches' optional
// results.
std::optional<std::uint64_t> as_option(std::uint64_t v) {
  return v == kInf ? std::nullopt : std::optional<std::uint64_t>(v);
}

// Every search agrees with the reference, pair by pair, with and without budgets.
void check_against_reference(const graph::StreetNetwork& g, const CompiledStreetProfile& p, std::mt19937_64& rng,
                             int pairs) {
  const Reference ref(g, p);
  int reached = 0;
  for (int i = 0; i < pairs; ++i) {
    const Snap o = directed_fixtures::random_snap(rng, g);
    Snap d = directed_fixtures::random_snap(rng, g);
    // Every fifth pair shares the origin's edge, so the same-edge route is exercised.
    if (i % 5 == 0) d.edge = o.edge;
    const std::uint64_t want = ref.pair(o, d);
    // Every third pair gets a random budget under 200000 ms; the rest are unlimited.
    const std::uint64_t budget = i % 3 == 0 ? rng() % 200000 : kInf;
    // A cost equal to the budget still counts; anything above it must come back as nullopt.
    const auto expected = want <= budget ? as_option(want) : std::nullopt;
    if (expected) ++reached;
    // Borrowed anew for each pair; the previous borrow must end when state leaves scope, or this
    // call would throw as in the last test.
    auto state = borrow_directed_state();
    const Endpoints seeds = directed_seeds(g, o, p);
    // A* takes the origin seeds, the destination snap and the direct same-edge cost, which it must
    // weigh against routes through vertices.
    const auto astar = directed_astar(g, p, seeds, d, same_edge_millis(g, o, d, p), budget, *state);
    ASSERT_EQ(astar, expected) << "A* pair " << i;
    // The path-recording variant must report the same cost on the same reused state.
    const auto astar_paths = directed_astar_with_paths(g, p, seeds, d, same_edge_millis(g, o, d, p), budget, *state);
    ASSERT_EQ(astar_paths, expected) << "A* with paths pair " << i;
    // The one-to-all search leaves its labels in state; arrival_millis finishes the route to d
    // from them.
    directed_dijkstra(g, p, seeds, budget, *state);
    ASSERT_EQ(arrival_millis(g, o, d, p, budget, *state), expected) << "Dijkstra pair " << i;
    // Searching backwards from d's egress endpoints makes each label a remaining cost to d; the
    // origin side is combined by hand below.
    directed_dijkstra_reverse(g, p, directed_egress(g, d, p), budget, *state);
    std::optional<std::uint64_t> back;
    // The direct same-edge route is the starting candidate, but only within budget.
    if (auto direct = same_edge_millis(g, o, d, p); direct && *direct <= budget) back = direct;
    // Each seed adds its own entry cost to its vertex's remaining cost, summed with sat_add. Only
    // totals within budget and cheaper than the best so far are kept.
    for (const Endpoint& s : seeds)
      if (state->reached(s.vertex) && sat_add(state->labels[s.vertex], s.millis) <= budget &&
          (!back || sat_add(state->labels[s.vertex], s.millis) < *back))
        back = sat_add(state->labels[s.vertex], s.millis);
    ASSERT_EQ(back, expected) << "reverse Dijkstra pair " << i;
  }
  // More than a quarter of the pairs must be reachable, so agreement is not only about nullopt.
  EXPECT_GT(reached, pairs / 4);
}

TEST(DirectedSearch, AllSearchesEqualBruteForceOnRandomOneWayGraphs) {
  // A fixed seed keeps every run identical.
  std::mt19937_64 rng(17);
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    // Six random one-way graphs, each checked under four profile modes with 150 pairs apiece.
    const auto graph = directed_fixtures::random_directed(8, seed);
    const graph::StreetNetwork g = graph.build();
    for (std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{3}, std::uint8_t{4}}) {
      // Names the seed and mode in any failure below.
      SCOPED_TRACE(testing::Message() << "seed " << seed << " mode " << int(mode));
      check_against_reference(g, compiled(g, directed_fixtures::random_profile(rng, mode)), rng, 150);
    }
  }
}

TEST(DirectedSearch, AstarEqualsDijkstraAcrossTheAntimeridian) {
  std::mt19937_64 rng(5);
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    // Columns run from 179.994° over ±180° to about -179.996°.
    const auto graph = directed_fixtures::random_directed(10, seed, 179.994, -16.5);
    const graph::StreetNetwork g = graph.build();
    const auto coords = g.vertex_coordinates();
    // Both signs of longitude must occur, or the graph would not actually cross ±180°.
    ASSERT_TRUE(std::any_of(coords.begin(), coords.end(), [](auto c) { return c.first < 0.0; }));
    ASSERT_TRUE(std::any_of(coords.begin(), coords.end(), [](auto c) { return c.first > 0.0; }));
    for (std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{3}}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " mode " << int(mode));
      check_against_reference(g, compiled(g, directed_fixtures::random_profile(rng, mode)), rng, 200);
    }
  }
}

TEST(DirectedSearch, EstimateNeverExceedsTheRemainingCost) {
  // Every vertex the origin reaches within the budget lies inside the estimate's
  // latitude band; there the estimate is at most the exact cost to the destination.
  std::mt19937_64 rng(23);
  for (double lon0 : {-73.99, 179.994}) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      const graph::StreetNetwork g = directed_fixtures::random_directed(10, seed, lon0, 40.0).build();
      for (std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{3}}) {
        const CompiledStreetProfile p = compiled(g, directed_fixtures::random_profile(rng, mode));
        auto state = borrow_directed_state();
        for (int i = 0; i < 30; ++i) {
          const Snap o = directed_fixtures::random_snap(rng, g), d = directed_fixtures::random_snap(rng, g);
          const Endpoints seeds = directed_seeds(g, o, p), ends = directed_egress(g, d, p);
          // A destination without egress endpoints gives the heuristic nothing to aim at, so the
          // pair is skipped.
          if (ends.empty()) continue;
          // Budgets between 30000 and 629999 ms.
          const std::uint64_t budget = 30000 + rng() % 600000;
          const AstarHeuristic h = AstarHeuristic::make(g, seeds, ends, speed_bound(g, p), budget);
          // With no budget, the reverse search gives the exact remaining cost from every vertex to
          // d.
          directed_dijkstra_reverse(g, p, ends, kInf, *state);
          // Copied now, because the forward search below reuses this state and overwrites its
          // labels.
          const std::vector<std::uint64_t> remaining = state->labels;
          directed_dijkstra(g, p, seeds, budget, *state);
          // touched lists the vertices the budgeted forward search reached; those that cannot
          // reach d at all are skipped.
          for (std::uint32_t v : state->touched) {
            if (remaining[v] == kInf) continue;
            ASSERT_LE(h.estimate(g, v), remaining[v]) << "lon0 " << lon0 << " vertex " << v;
          }
        }
      }
    }
  }
}

TEST(DirectedSearch, EstimateRadiusAroundTwoEndpoints) {
  street_fixtures::Payload p;
  p.vertex_count = 2;
  // One 100 m edge spanning 0.0009° of latitude; at speed 1.0 it costs 100 s each way.
  p.add(0, 1, 100.0, {{0.0, 0.0}, {0.0, 0.0009}});
  const graph::StreetNetwork g = p.build();
  const CompiledStreetProfile prof = compiled(g, profile::flat("walk", 0, "", 1.0));
  // A midpoint snap reaches both ends, each over half the edge: 50000 ms.
  const Endpoints both = directed_egress(g, {0, 0.5, 0.0}, prof);
  ASSERT_EQ(both.size(), 2u);
  // Built from the destination endpoints only, with speed 1.0 and budget 0.
  const AstarHeuristic h = AstarHeuristic::make(g, {}, both, 1.0, 0);
  // Expected radius: 1.0 plus half the endpoints' 0.0009° latitude span scaled by 110574.307. The
  // centre lies midway at 0.00045°, and the base is the 50000 ms endpoint cost.
  EXPECT_NEAR(h.radius, 1.0 + 0.5 * 0.0009 * 110574.307, 1e-3);
  EXPECT_NEAR(h.centre_lat, 0.00045, 1e-12);
  EXPECT_EQ(h.base_millis, 50000u);
  const Endpoints one = directed_egress(g, {0, 0.0, 0.0}, prof);
  ASSERT_EQ(one.size(), 2u);
  // Keeping only the first endpoint, which costs 0 here, leaves the bare radius of 1.0 and a base
  // of 0.
  const AstarHeuristic single = AstarHeuristic::make(g, {}, std::span<const Endpoint>(one).first(1), 1.0, 0);
  EXPECT_EQ(single.radius, 1.0);
  EXPECT_EQ(single.base_millis, 0u);
}

TEST(DirectedSearch, EstimateIsALowerBoundAcrossTheAntimeridian) {
  // Two vertices 0.0002° apart on either side of ±180°, joined by a 25 m edge.
  street_fixtures::Payload p;
  p.vertex_count = 2;
  p.add(0, 1, 25.0, {{179.9999, 10.0}, {-179.9999, 10.0}});
  const graph::StreetNetwork g = p.build();
  const CompiledStreetProfile prof = compiled(g, profile::flat("walk", 0, "", 1.0));
  const Snap mid{0, 0.5, 0.0};
  const Endpoints ends = directed_egress(g, mid, prof);
  ASSERT_EQ(ends.size(), 2u);
  // The same two endpoints serve as seeds and targets, with a 100000 ms budget.
  const AstarHeuristic h = AstarHeuristic::make(g, ends, ends, speed_bound(g, prof), 100000);
  EXPECT_GT(std::fabs(h.centre_lon), 179.999);  // the centre is on the short arc, not at 0°
  // 12500 ms is each endpoint's cost from the midpoint: half of the 25 s edge at speed 1.0.
  for (std::uint32_t v = 0; v < 2; ++v) EXPECT_LE(h.estimate(g, v), 12500u) << v;
  // Straight across: the estimate from a vertex is the endpoint cost at most.
  EXPECT_EQ(directed_travel_time(g, {0, 0.0, 0.0}, {0, 1.0, 0.0}, prof, 1e9), 25u);
}

TEST(DirectedSearch, SeedsEndpointsAndSameEdgeRoute) {
  // One edge 0 -> 1 of 100 m, permitted for walking forward only.
  street_fixtures::Payload base;
  base.vertex_count = 2;
  base.add(0, 1, 100.0, {{0.0, 0.0}, {0.0009, 0.0}});
  directed_fixtures::AttributedGraph a;
  a.base = base;
  a.highway = {0}, a.surface = {0}, a.smoothness = {0}, a.flags = {0};
  a.access_fw = {1}, a.access_rv = {0}, a.facility_fw = {0}, a.facility_rv = {0};
  a.speeds_fw = {36.0f}, a.speeds_rv = {36.0f}, a.junctions_fw = {0}, a.junctions_rv = {0};
  const graph::StreetNetwork g = a.build();
  const std::uint32_t from = g.edge_from(0), to = g.edge_to(0);
  const CompiledStreetProfile p = compiled(g, profile::flat("walk", 0, "", 1.0));  // 100 s each way
  // At fraction 0 the from vertex is seeded by the connector alone, even against the one-way.
  const Endpoints at0 = directed_seeds(g, {0, 0.0, 2.0}, p);
  ASSERT_EQ(at0.size(), 2u);
  EXPECT_EQ(at0[0], (Endpoint{from, 2000, 0.0}));
  // The to vertex costs the connector plus the whole 100000 ms edge, travelled forward.
  EXPECT_EQ(at0[1], (Endpoint{to, 102000, 1.0}));
  const Endpoints mid = directed_seeds(g, {0, 0.5, 0.0}, p);
  // Mid-edge, the from vertex would need the forbidden reverse direction, so only the to vertex is
  // seeded, at half the edge.
  ASSERT_EQ(mid.size(), 1u);
  EXPECT_EQ(mid[0], (Endpoint{to, 50000, 1.0}));
  const Endpoints egress = directed_egress(g, {0, 0.25, 0.0}, p);
  // A destination at 0.25 is reached only forward from the from vertex, over a quarter of the
  // edge: 25000 ms.
  ASSERT_EQ(egress.size(), 1u);
  EXPECT_EQ(egress[0], (Endpoint{from, 25000, 0.0}));
  // Along the edge forward, never backward; equal fractions cost the connectors only.
  EXPECT_EQ(same_edge_millis(g, {0, 0.2, 1.0}, {0, 0.7, 0.0}, p), 51000u);
  EXPECT_EQ(same_edge_millis(g, {0, 0.7, 0.0}, {0, 0.2, 0.0}, p), std::nullopt);
  // Connectors of 1 m and 2 m: 3000 ms.
  EXPECT_EQ(same_edge_millis(g, {0, 0.4, 1.0}, {0, 0.4, 2.0}, p), 3000u);
  // Budgets: the exact cost counts, one millisecond less does not; −0.0 allows zero cost only.
  EXPECT_EQ(directed_travel_time(g, {0, 0.2, 0.0}, {0, 0.7, 0.0}, p, 50.0), 50u);
  EXPECT_EQ(directed_travel_time(g, {0, 0.2, 0.0}, {0, 0.7, 0.0}, p, 49.999), std::nullopt);
  EXPECT_EQ(directed_travel_time(g, {0, 0.5, 0.0}, {0, 0.5, 0.0}, p, -0.0), 0u);
  // NaN, infinite and negative budgets all give nullopt, unlike the huge finite budgets used
  // elsewhere.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -1.0})
    EXPECT_EQ(directed_travel_time(g, {0, 0.2, 0.0}, {0, 0.7, 0.0}, p, bad), std::nullopt);
}

TEST(DirectedSearch, WholeSecondsAndBudgets) {
  // Milliseconds round up to whole seconds; kInf becomes the largest 32-bit value.
  const std::pair<std::uint64_t, std::uint32_t> cases[] = {
      {0, 0}, {999, 1}, {1000, 1}, {1001, 2}, {kInf, 4294967295u}};
  for (auto [ms, s] : cases) EXPECT_EQ(whole_seconds(ms), s) << ms;
  // Seconds become milliseconds rounded down (1.0009 s gives 1000). -0.0 gives 0, a huge value
  // gives kInf, and any negative value is rejected.
  EXPECT_EQ(millis_budget(1.0009), 1000u);
  EXPECT_EQ(millis_budget(-0.0), 0u);
  EXPECT_EQ(millis_budget(1e300), kInf);
  EXPECT_EQ(millis_budget(-1e-9), std::nullopt);
}

TEST(DirectedSearch, SpeedBoundCases) {
  street_fixtures::Payload p;
  p.vertex_count = 3;
  p.add(0, 1, 100.0, {{0.0, 0.0}, {0.0009, 0.0}});
  // A 0 m edge between distinct coordinates costs nothing yet covers a chord.
  p.add(1, 2, 0.0, {{0.0009, 0.0}, {0.0018, 0.0}});
  const graph::StreetNetwork g = p.build();
  // A zero-cost slot on a non-degenerate chord makes the bound infinite.
  const CompiledStreetProfile walk = compiled(g, profile::flat("walk", 0, "", 1.0));
  EXPECT_TRUE(std::isinf(chord_speed_bound(g, walk)));
  // Otherwise the fastest chord speed: about 100 m of chord in 100 s.
  street_fixtures::Payload q;
  q.vertex_count = 2;
  q.add(0, 1, 100.0, {{0.0, 0.0}, {0.0009, 0.0}});
  const graph::StreetNetwork h = q.build();
  const CompiledStreetProfile w2 = compiled(h, profile::flat("walk", 0, "", 1.0));
  // Expected: the chord, 0.0009° of longitude scaled by 111319.0, divided by the edge's 100 s.
  EXPECT_NEAR(chord_speed_bound(h, w2), 0.0009 * 111319.0 / 100.0, 0.01);
  EXPECT_EQ(speed_bound(h, w2), chord_speed_bound(h, w2));
  // A profile without a permitted chord falls back to max_speed.
  street_fixtures::Payload loop;
  loop.vertex_count = 1;
  loop.add(0, 0, 10.0, {{0.0, 0.0}, {0.0, 0.0}});
  const graph::StreetNetwork l = loop.build();
  // The loop's ends coincide, so no chord qualifies and the profile's 3.0 is returned.
  EXPECT_EQ(chord_speed_bound(l, compiled(l, profile::flat("walk", 0, "", 3.0))), 3.0);
}

TEST(DirectedSearch, PredecessorsFollowTheTieRule) {
  // Every reached non-seed vertex keeps the smallest (vertex, edge) among its
  // tight incoming arcs; checked on graphs with many equal costs.
  std::mt19937_64 rng(3);
  for (std::uint64_t seed = 1; seed <= 5; ++seed) {
    auto a = directed_fixtures::random_directed(8, seed);
    // Lengths of 1, 2 or 3 m at speed 1.0 give whole-second costs and many equal labels.
    for (auto& e : a.base.edges) e.length = 1.0 + static_cast<double>(rng() % 3);  // integer seconds, many ties
    const graph::StreetNetwork g = a.build();
    const CompiledStreetProfile p = compiled(g, profile::flat("walk", 0, "", 1.0));
    auto state = borrow_directed_state();
    for (int i = 0; i < 20; ++i) {
      // Origins sit at fraction 0 of a random edge.
      const Snap o{static_cast<std::uint32_t>(rng() % g.edge_count()), 0.0, 0.0};
      const Endpoints seeds = directed_seeds(g, o, p);
      directed_dijkstra_with_paths(g, p, seeds, kInf, *state);
      for (std::uint32_t w : state->touched) {
        // Seeds have no predecessor and are not checked.
        if (state->previous[w] == kNoPrevious) continue;
        std::pair<std::uint32_t, std::uint32_t> best{kNone, kNone};
        // Brute force over every slot into w that is permitted, leaves a reached vertex and is
        // tight, meaning its label plus cost equals w's label. The expected predecessor is the
        // smallest (vertex, edge) pair among these slots.
        for (std::uint32_t v = 0; v < g.vertex_count(); ++v)
          for (std::uint32_t s = g.first_slot(v); s < g.end_slot(v); ++s)
            if (g.arrays.slot_targets[s] == w && p.permitted(s) && state->reached(v) &&
                state->labels[v] + p.costs[s] == state->labels[w])
              best = std::min(best, std::pair{v, g.arrays.slot_edges[s]});
        ASSERT_EQ(state->previous[w], best) << "vertex " << w;
      }
    }
  }
}

TEST(DirectedSearch, ProductsAgreeWithSinglePairTimes) {
  std::mt19937_64 rng(11);
  const graph::StreetNetwork g = directed_fixtures::random_directed(9, 21).build();
  for (std::uint8_t mode : {std::uint8_t{1}, std::uint8_t{3}}) {
    const CompiledStreetProfile p = compiled(g, directed_fixtures::random_profile(rng, mode));
    std::vector<std::optional<Snap>> snaps;
    // Every seventh snap is absent; its entries in both directions must be nullopt.
    for (int i = 0; i < 25; ++i)
      snaps.push_back(i % 7 == 3 ? std::nullopt : std::optional<Snap>(directed_fixtures::random_snap(rng, g)));
    // Run once unlimited and once with 120 s, so the limit cuts some entries.
    for (double max_seconds : {1e9, 120.0}) {
      for (std::size_t i = 0; i < snaps.size(); ++i) {
        if (!snaps[i]) continue;
        // to[j] must match the single pair i to j; from[j] must match j to i.
        const auto to = directed_times_to_snaps(g, *snaps[i], snaps, p, max_seconds);
        const auto from = directed_times_from_snaps(g, snaps, *snaps[i], p, max_seconds);
        for (std::size_t j = 0; j < snaps.size(); ++j) {
          const auto one = snaps[j] ? directed_travel_time(g, *snaps[i], *snaps[j], p, max_seconds) : std::nullopt;
          ASSERT_EQ(to[j], one) << i << " to " << j;
          const auto back = snaps[j] ? directed_travel_time(g, *snaps[j], *snaps[i], p, max_seconds) : std::nullopt;
          ASSERT_EQ(from[j], back) << j << " to " << i;
        }
      }
    }
  }
}

TEST(DirectedSearch, FieldAndReachedVertices) {
  std::mt19937_64 rng(2);
  const graph::StreetNetwork g = directed_fixtures::random_directed(8, 4).build();
  const CompiledStreetProfile p = compiled(g, directed_fixtures::random_profile(rng, 1));
  const Reference ref(g, p);
  const Snap a{3, 0.0, 0.0}, b{9, 1.0, 0.0};
  // The last three sources must add nothing: negative and NaN offsets, and a 1e6 s offset beyond
  // the 300 s limit.
  const std::pair<Snap, double> sources[] = {{a, 0.0}, {b, 20.0}, {a, -1.0}, {b, std::nan("")}, {a, 1e6}};
  // Reference: the seeds of both usable sources (the second one 20 s later), then all-pairs costs.
  auto from_seeds = [&](const Snap& snap, std::uint64_t offset, std::uint32_t v) {
    std::uint64_t best = kInf;
    for (const Endpoint& e : directed_seeds(g, snap, p))
      if (ref.vertex_cost(e.vertex, v) != kInf) best = std::min(best, e.millis + offset + ref.vertex_cost(e.vertex, v));
    return best;
  };
  const auto field = directed_field(g, sources, p, 300.0);
  ASSERT_FALSE(field.empty());
  std::vector<bool> listed(g.vertex_count(), false);
  for (auto [v, seconds] : field) {
    listed[v] = true;
    // Reported seconds equal the reference milliseconds divided by 1000.
    EXPECT_EQ(seconds, static_cast<double>(std::min(from_seeds(a, 0, v), from_seeds(b, 20000, v))) / 1000.0) << v;
  }
  for (std::uint32_t v = 0; v < g.vertex_count(); ++v) {
    if (listed[v]) continue;
    // Any vertex left out must lie beyond 300000 ms from both usable sources.
    EXPECT_GT(std::min(from_seeds(a, 0, v), from_seeds(b, 20000, v)), 300000u);
  }
  const auto reached = directed_reached_vertices(g, a, p, 300.0);
  EXPECT_FALSE(reached.empty());
  for (auto [v, seconds] : reached) EXPECT_EQ(seconds, static_cast<double>(from_seeds(a, 0, v)) / 1000.0);
  // A negative or NaN limit yields no rows.
  EXPECT_TRUE(directed_reached_vertices(g, a, p, -1.0).empty());
  EXPECT_TRUE(directed_field(g, sources, p, std::nan("")).empty());
}

TEST(DirectedSearch, MetreSpreadSeedsDownstreamOfAOneWay) {
  street_fixtures::Payload base;
  base.vertex_count = 3;
  base.add(0, 1, 100.0, {{0.0, 0.0}, {0.0009, 0.0}});
  base.add(1, 2, 50.0, {{0.0009, 0.0}, {0.0018, 0.0}});
  directed_fixtures::AttributedGraph a;
  a.base = base;
  a.highway = {0, 0}, a.surface = {0, 0}, a.smoothness = {0, 0}, a.flags = {0, 0};
  // Reverse access is 0 on the 100 m edge, making it one-way.
  a.access_fw = {2, 2}, a.access_rv = {0, 2}, a.facility_fw = {0, 0}, a.facility_rv = {0, 0};
  a.speeds_fw = {30.f, 30.f}, a.speeds_rv = {30.f, 30.f}, a.junctions_fw = {0, 0}, a.junctions_rv = {0, 0};
  const graph::StreetNetwork g = a.build();
  auto def = profile::flat("bike", 1, "", 4.0);
  def.flagged_speed = 4.0;
  const CompiledStreetProfile p = compiled(g, def);
  // The build may renumber edges, so the 100 m edge is found by its length.
  const std::uint32_t first = g.arrays.edge_lengths[0] == 100.0 ? 0 : 1;
  // A midpoint snap with a 5 m connector; the limit is a hair under 105 m.
  const auto rows = directed_reached_vertices_meters(g, {first, 0.5, 5.0}, p, 105.0 - 1e-12);
  // Downstream end at 55 m, the next vertex at exactly 105 m (within the tolerance); never upstream.
  ASSERT_EQ(rows.size(), 2u);
  // 5 m plus 50 m to the downstream end, then another 50 m to the next vertex.
  EXPECT_EQ(rows[0], (std::pair{g.edge_to(first), 55.0}));
  EXPECT_EQ(rows[1].second, 105.0);
  // An infinite metre limit yields no rows.
  EXPECT_TRUE(directed_reached_vertices_meters(g, {first, 0.5, 5.0}, p, INFINITY).empty());
}

TEST(DirectedSearch, MatrixSnapsRunsInParallelAndReportsProgress) {
  std::mt19937_64 rng(8);
  const graph::StreetNetwork g = directed_fixtures::random_directed(10, 9).build();
  const CompiledStreetProfile p = compiled(g, directed_fixtures::random_profile(rng, 3));
  std::vector<LatLon> points;
  std::uniform_real_distribution<double> lon(-73.99, -73.98), lat(40.75, 40.76);
  // Points are built as (lat, lon): thirty of them inside a small box.
  for (int i = 0; i < 30; ++i) points.emplace_back(lat(rng), lon(rng));
  points.emplace_back(10.0, 10.0);  // far from every street
  std::atomic<int> ticks{0};
  // Nested inside outer parallel work: no search state is held while the matrix fans out.
  tbb::parallel_for(0, 3, [&](int) {
    const DirectedMatrix m = directed_matrix_with_progress(g, points, points, 600.0, 200.0, p, [&] { ++ticks; });
    ASSERT_EQ(m.cells.size(), points.size() * points.size());
    // Point 30 is the far one, reported unsnapped on both sides.
    EXPECT_EQ(m.unsnapped_origins, std::vector<std::uint32_t>{30});
    EXPECT_EQ(m.unsnapped_destinations, std::vector<std::uint32_t>{30});
    for (std::size_t i = 0; i < points.size(); ++i) {
      const auto o = snap_for_profile(g, p, points[i].first, points[i].second, 200.0);
      for (std::size_t j = 0; j < points.size(); ++j) {
        const auto d = snap_for_profile(g, p, points[j].first, points[j].second, 200.0);
        std::optional<std::uint32_t> want;
        // Expected: 0 on the diagonal, otherwise the single-pair time under the 600 s limit, and
        // nullopt when either point fails to snap within 200.
        if (o && d) want = i == j ? std::optional<std::uint32_t>(0) : directed_travel_time(g, *o, *d, p, 600.0);
        ASSERT_EQ(m.seconds(i, j), want) << i << " " << j;
      }
    }
  });
  // Each of the three matrices reports 31 ticks, as many as there are points.
  EXPECT_EQ(ticks.load(), 3 * 31);
  // A NaN limit fills every cell with kUnreachedSeconds; an empty callback is accepted.
  const DirectedMatrix unusable = directed_matrix_with_progress(g, points, points, std::nan(""), 200.0, p, {});
  for (const std::uint32_t cell : unusable.cells.span()) EXPECT_EQ(cell, kUnreachedSeconds);
}

TEST(DirectedSearch, StateBorrowedTwiceOnOneThreadIsABrokenInvariant) {
  // held keeps the first borrow alive while the second is attempted.
  auto held = borrow_directed_state();
  try {
    auto again = borrow_directed_state();
    FAIL() << "second borrow succeeded";
  } catch (const pelmor_core::InvariantError& e) {
    EXPECT_STREQ(e.what(), "per-thread street search scratch borrowed twice on one thread");
  }
}

}  // namespace
