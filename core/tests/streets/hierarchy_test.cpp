// The walking contraction hierarchy: build rules, consistency check,
// fingerprint, and one-to-many queries against bounded Dijkstra.
#include <gtest/gtest.h>

#include <random>

#include "pelmor_core/ch/hierarchy.hpp"
#include "pelmor_core/streets/search.hpp"
#include "hierarchy_reference.hpp"
#include "street_fixtures.hpp"

namespace {

using namespace pelmor_core::ch;
using pelmor_core::streets::graph::StreetNetwork;
namespace search = pelmor_core::streets::search;

ContractionHierarchy build_over(const StreetNetwork& g) {
  return ContractionHierarchy::build(g.vertex_count(), g.arrays.adjacency_offsets.span(), g.arrays.slot_targets.span(),
                                     g.arrays.slot_lengths.span());
}

// Rows given as (vertex, head, metres) slots in vertex order.
ContractionHierarchy build_rows(std::uint32_t n, std::vector<std::tuple<std::uint32_t, std::uint32_t, double>> slots) {
  std::vector<std::uint32_t> starts(n + 1, 0), heads;
  std::vector<double> lengths;
  for (auto [v, h, m] : slots) {
    ++starts[v + 1];
    heads.push_back(h);
    lengths.push_back(m);
  }
  for (std::uint32_t v = 0; v < n; ++v) starts[v + 1] += starts[v];
  return ContractionHierarchy::build(n, starts, heads, lengths);
}

TEST(Hierarchy, FingerprintGoldenValues) {
  EXPECT_EQ(adjacency_fingerprint(std::vector<std::uint32_t>{0, 0}, {}, {}), 17730467057079412389ull);
  EXPECT_EQ(adjacency_fingerprint(std::vector<std::uint32_t>{0, 1, 2}, std::vector<std::uint32_t>{1, 0},
                                  std::vector<double>{10.0, 10.0}),
            7165315959361860562ull);
  EXPECT_EQ(build_rows(2, {{0, 1, 10.0}, {1, 0, 10.0}}).fingerprint, 7165315959361860562ull);
}

TEST(Hierarchy, SmallBuildRules) {
  const auto isolated = build_rows(3, {});
  EXPECT_EQ(isolated.rank, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_TRUE(isolated.up_heads.empty());
  EXPECT_TRUE(isolated.is_consistent());
  // Parallel slots collapse to the shorter length.
  const auto parallel = build_rows(2, {{0, 1, 7.0}, {0, 1, 5.0}, {1, 0, 5.0}, {1, 0, 7.0}});
  ASSERT_EQ(parallel.up_metres.size(), 1u);
  EXPECT_EQ(parallel.up_metres[0], 5.0);
  EXPECT_EQ(parallel.up_via[0], kNoVia);
}

TEST(Hierarchy, ShortcutReplacesEqualEdgeAndWitnessBudgetIsBounded) {
  // 0 - 1 - 2 (1 m each) and 0 - 2 (2 m): with nothing contracted, contracting 1 needs a shortcut
  // unless the direct edge witnesses it; the witness of equal length counts (limit + 1e-9).
  BuildAdjacency adj(3);
  adj[0] = {{1, 1.0, kNoVia}, {2, 2.0, kNoVia}};
  adj[1] = {{0, 1.0, kNoVia}, {2, 1.0, kNoVia}};
  adj[2] = {{0, 2.0, kNoVia}, {1, 1.0, kNoVia}};
  ContractedFlags contracted(3, 0);
  EXPECT_TRUE(shortcuts_for(1, adj, contracted).empty());
  adj[0][1].metres = 2.5;
  adj[2][0].metres = 2.5;
  EXPECT_EQ(shortcuts_for(1, adj, contracted), (std::vector<ShortcutCandidate>{{2.0, 0, 2}}));
  EXPECT_EQ(importance(1, adj, contracted, {0, 0, 0}), 1 - 2);

  // A witness that needs more than 199 expansions is not found.
  for (auto [chain, expect_shortcut] : {std::pair{150u, false}, {250u, true}}) {
    const std::uint32_t n = 3 + chain;
    BuildAdjacency a(n);
    auto link = [&](std::uint32_t x, std::uint32_t y, double m) {
      a[x].push_back({y, m, kNoVia});
      a[y].push_back({x, m, kNoVia});
    };
    link(0, 1, 1.0);
    link(1, 2, 1.0);
    std::uint32_t prev = 0;
    for (std::uint32_t i = 0; i < chain; ++i) {
      link(prev, 3 + i, 0.001);
      prev = 3 + i;
    }
    link(prev, 2, 0.001);
    EXPECT_EQ(shortcuts_for(1, a, ContractedFlags(n, 0)).size(), expect_shortcut ? 1u : 0u) << chain;
    // A larger budget finds the long witness.
    EXPECT_TRUE(shortcuts_for(1, a, ContractedFlags(n, 0), 300).empty()) << chain;
  }
}

TEST(Hierarchy, WitnessBudgetGrowsWithTheCoreMeanDegree) {
  // 100 expansions per unit of mean degree (list entries per vertex), within [199, 4000].
  EXPECT_EQ(witness_budget(0, 0), 199u);
  EXPECT_EQ(witness_budget(0, 10), 199u);
  EXPECT_EQ(witness_budget(150, 100), 199u);
  EXPECT_EQ(witness_budget(260, 100), 260u);
  EXPECT_EQ(witness_budget(1001, 100), 1001u);
  EXPECT_EQ(witness_budget(40000, 1000), 4000u);
  EXPECT_EQ(witness_budget(std::uint64_t(1) << 40, 1), 4000u);
}

TEST(Hierarchy, BuildEqualsTheRulesAppliedPairByPair) {
  // Dense random graphs (so that witness budgets run out) and street-like grids.
  // The last one has more than 200 vertices, so witness budgets run out as well.
  for (std::uint64_t seed = 1; seed <= 7; ++seed) {
    street_fixtures::Payload p = seed == 7   ? street_fixtures::random_grid(16, seed, 0.9)
                                 : seed % 2 ? street_fixtures::random_grid(9, seed, 0.8)
                                            : street_fixtures::random_grid(6, seed, 0.9);
    std::mt19937_64 rng(seed);
    for (int i = 0; i < (seed % 2 ? 10 : 60); ++i) {  // long-range links, a loop, parallel and equal lengths
      const std::uint32_t a = rng() % p.vertex_count, b = i == 0 ? a : rng() % p.vertex_count;
      p.add(a, b, i % 4 == 0 ? 100.0 : double(rng() % 300), {{-73.99, 40.75}, {-73.98, 40.76}});
    }
    const auto g = p.build();
    const ContractionHierarchy got = build_over(g);
    const ContractionHierarchy want = street_fixtures::reference_contraction(
        g.vertex_count(), g.arrays.adjacency_offsets.span(), g.arrays.slot_targets.span(), g.arrays.slot_lengths.span());
    EXPECT_EQ(got.rank, want.rank) << seed;
    EXPECT_EQ(got.up_offsets, want.up_offsets) << seed;
    EXPECT_EQ(got.up_heads, want.up_heads) << seed;
    EXPECT_EQ(got.up_metres, want.up_metres) << seed;
    EXPECT_EQ(got.up_via, want.up_via) << seed;
  }
}

// A side x side grid of equal 10 m edges (ties everywhere) with hubs joined to
// far grid vertices by edges a little longer than the grid path: witnesses
// exist but lie beyond the budget (which grows with the core's degree) for
// some pairs and within it for others.
void expect_build_equals_rules_on_hub_grid(std::uint32_t side) {
  street_fixtures::Payload p;
  const std::uint32_t hubs = side + side / 2;
  p.vertex_count = side * side + hubs;
  auto at = [side](std::uint32_t v) { return std::pair{-73.99 + 0.0001 * (v % side), 40.75 + 0.0001 * (v / side)}; };
  for (std::uint32_t v = 0; v < side * side; ++v) {
    if (v % side + 1 < side) p.add(v, v + 1, 10.0, {at(v), at(v + 1)});
    if (v / side + 1 < side) p.add(v, v + side, 10.0, {at(v), at(v + side)});
  }
  std::mt19937_64 rng(17);
  for (std::uint32_t h = 0; h < hubs; ++h) {
    // Two grid vertices side / 2 - 1 to side - 2 steps apart; the hub's way is 1 m longer than the grid's.
    std::uint32_t a, b, steps;
    do {
      a = rng() % (side * side);
      b = rng() % (side * side);
      steps = std::abs(int(a % side) - int(b % side)) + std::abs(int(a / side) - int(b / side));
    } while (steps < side / 2 - 1 || steps > side - 2);
    const std::uint32_t hub = side * side + h;
    const double half = 5.0 * steps + 0.5;
    p.add(hub, a, half, {at(0), at(a)});
    p.add(hub, b, half, {at(0), at(b)});
  }
  const auto g = p.build();
  const ContractionHierarchy got = build_over(g);
  const ContractionHierarchy want = street_fixtures::reference_contraction(
      g.vertex_count(), g.arrays.adjacency_offsets.span(), g.arrays.slot_targets.span(), g.arrays.slot_lengths.span());
  EXPECT_EQ(got.rank, want.rank) << side;
  EXPECT_EQ(got.up_heads, want.up_heads) << side;
  EXPECT_EQ(got.up_metres, want.up_metres) << side;
  EXPECT_EQ(got.up_via, want.up_via) << side;
}

TEST(Hierarchy, BuildEqualsTheRulesWhereWitnessBudgetsRunOut) {
  for (const std::uint32_t side : {16u, 28u}) expect_build_equals_rules_on_hub_grid(side);
}

TEST(Hierarchy, ConsistencyCheckRejectsMalformedHierarchies) {
  const auto g = street_fixtures::random_grid(6, 3).build();
  const ContractionHierarchy good = build_over(g);
  ASSERT_TRUE(good.is_consistent());
  ASSERT_FALSE(good.up_heads.empty());
  auto broken = [&](auto spoil) {
    ContractionHierarchy h = good;
    spoil(h);
    return !h.is_consistent();
  };
  EXPECT_TRUE(broken([](ContractionHierarchy& h) { h.rank[1] = h.rank[0]; }));
  EXPECT_TRUE(broken([](ContractionHierarchy& h) { h.up_metres[0] = -1.0; }));
  EXPECT_TRUE(broken([](ContractionHierarchy& h) { h.up_metres[0] = INFINITY; }));
  EXPECT_TRUE(broken([](ContractionHierarchy& h) { h.up_via[0] = h.vertex_count(); }));
  EXPECT_TRUE(broken([](ContractionHierarchy& h) { h.up_offsets.pop_back(); }));
  EXPECT_TRUE(broken([](ContractionHierarchy& h) { h.up_via.pop_back(); }));
  EXPECT_TRUE(broken([](ContractionHierarchy& h) {
    // Point the first upward edge back at its own vertex.
    std::uint32_t u = 0;
    while (h.up_offsets[u + 1] == 0) ++u;
    h.up_heads[0] = u;
  }));
}

TEST(Hierarchy, OneToManyEqualsBoundedDijkstra) {
  std::size_t compared = 0;
  for (std::uint64_t seed = 1; seed <= 5; ++seed) {
    const auto g = street_fixtures::random_grid(16, seed, 0.8).build();
    const ContractionHierarchy h = build_over(g);
    ASSERT_TRUE(h.is_consistent());
    std::mt19937_64 rng(seed);
    std::vector<std::uint32_t> targets;
    for (std::uint32_t v = 0; v < g.vertex_count(); ++v)
      if (rng() % 3 == 0) targets.push_back(v);
    const HierarchyBuckets b = buckets(h, targets, INFINITY);
    ChScratch scratch;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int q = 0; q < 12; ++q) {
      std::vector<search::Seed> seeds;
      for (int s = 0; s < 1 + q % 3; ++s)
        seeds.emplace_back(static_cast<std::uint32_t>(rng() % g.vertex_count()), 50.0 * unit(rng));
      const double cutoff = q == 11 ? 1e9 : 120.0 * (q + 1);
      one_to_many(h, b, seeds, scratch, cutoff);
      auto state = search::borrow_search_state();
      search::bounded_dijkstra(g, seeds, cutoff, *state);
      for (std::uint32_t t : targets) {
        const double want = state->distances[t];
        const double got = scratch.results.get(t);
        if (std::fabs(want - (cutoff + 1e-9)) < 1e-9 || std::fabs(got - (cutoff + 1e-9)) < 1e-9) continue;
        ASSERT_EQ(std::isfinite(got), std::isfinite(want)) << seed << " " << q << " " << t;
        if (std::isfinite(want)) {
          EXPECT_NEAR(got, want, 1e-9);
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 1000u);
}

TEST(Hierarchy, BucketCutoffBoundsTheQuery) {
  const auto g = street_fixtures::random_grid(5, 8).build();
  const ContractionHierarchy h = build_over(g);
  const std::vector<std::uint32_t> targets{0, 3, 7};
  const HierarchyBuckets b = buckets(h, targets, 100.0);
  ChScratch scratch;
  const std::vector<std::pair<std::uint32_t, double>> seeds{{0, 0.0}};
  EXPECT_NO_THROW(one_to_many(h, b, seeds, scratch, 100.0 + 1e-9));
  EXPECT_EQ(scratch.results.get(0), 0.0);
  try {
    one_to_many(h, b, seeds, scratch, 150.0);
    FAIL();
  } catch (const pelmor_core::InvariantError& e) {
    EXPECT_STREQ(e.what(),
                 "one_to_many cutoff 150 exceeds the bucket build cutoff 100; rebuild the buckets for at least this "
                 "cutoff");
  }
}

}  // namespace
