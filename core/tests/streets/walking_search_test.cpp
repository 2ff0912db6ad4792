// Walking searches against a textbook Dijkstra, the metre-to-second rule,
// walk fields, walk matrices, the arrive-by field and scratch borrowing.
#include <gtest/gtest.h>

#include <random>

#include <tbb/parallel_for.h>

#include "pelmor_core/streets/search.hpp"
#include "reference_dijkstra.hpp"
#include "street_fixtures.hpp"

namespace {

using namespace pelmor_core::streets;
using namespace pelmor_core::streets::search;
using street_fixtures::Payload;

// Picks a random edge and one of four snap kinds: fraction 0, fraction 1, zero offset at a random
// fraction, or both random. This covers snaps exactly on vertices and on the line.
Snap random_snap(const graph::StreetNetwork& g, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const std::uint32_t e = static_cast<std::uint32_t>(rng() % g.edge_count());
  const int kind = static_cast<int>(rng() % 4);
  return {e, kind == 0 ? 0.0 : (kind == 1 ? 1.0 : unit(rng)), kind == 2 ? 0.0 : 30.0 * unit(rng)};
}

TEST(WalkingSearch, BoundedDijkstraEqualsTextbookDijkstra) {
  std::size_t reached = 0;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    const auto g = street_fixtures::tangled_graph(14, seed).build();
    std::mt19937_64 rng(seed);
    for (int q = 0; q < 10; ++q) {
      std::vector<Seed> seeds;
      // One to three snaps per query exercise multi-source seeding.
      for (int s = 0; s < 1 + q % 3; ++s) append_snap_seeds(g, random_snap(g, rng), 0.0, seeds);
      const double bound = 100.0 + 150.0 * q;
      const auto ref = street_fixtures::reference_distances(g, seeds);
      auto state = borrow_search_state();
      bounded_dijkstra(g, seeds, bound, *state);
      std::vector<bool> touched(g.vertex_count());
      reached += state->touched.size();
      // Each touched vertex must be listed once, match the reference distance and lie within the
      // bound.
      for (std::uint32_t v : state->touched) {
        EXPECT_FALSE(touched[v]);
        touched[v] = true;
        EXPECT_NEAR(state->distances[v], ref[v], 1e-9);
        EXPECT_LE(state->distances[v], bound + 1e-9);
      }
      for (std::uint32_t v = 0; v < g.vertex_count(); ++v) {
        // Only vertices more than about 1e-7 m inside the bound must be touched. Rounding near the
        // bound may go either way.
        if (ref[v] <= bound + 1e-9 - 1e-7) {
          EXPECT_TRUE(touched[v]) << v;
        }
        if (!touched[v]) {
          // reached_meters reports infinity for every vertex the search did not touch.
          EXPECT_EQ(state->reached_meters(v), std::numeric_limits<double>::infinity());
        }
      }
    }
  }
  // Guards against bounds so small that the per-vertex checks pass with little reached.
  EXPECT_GT(reached, 3000u);
}

TEST(WalkingSearch, WalkToSnapsMatchesReferenceTargetMetres) {
  const auto g = street_fixtures::tangled_graph(12, 21).build();
  std::mt19937_64 rng(21);
  const double speed = 1.3;
  for (int q = 0; q < 20; ++q) {
    const Snap o = random_snap(g, rng);
    std::vector<std::optional<Snap>> targets;
    // Every seventh target is empty and must yield an empty cell.
    for (int t = 0; t < 30; ++t) targets.push_back(t % 7 == 0 ? std::nullopt : std::optional(random_snap(g, rng)));
    targets.push_back(Snap{o.edge, 0.5, 1.0});  // same edge: the direct walk counts
    // Limits run 30, 90, ..., 330 s; at 1.3 m/s the bounds are 39 to 429 m.
    const double max_seconds = 60.0 * (q % 6) + 30.0;
    const auto cells = walk_to_snaps(g, o, targets, speed, max_seconds);
    std::vector<Seed> seeds;
    append_snap_seeds(g, o, 0.0, seeds);
    const auto ref = street_fixtures::reference_distances(g, seeds);
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (!targets[i]) {
        EXPECT_FALSE(cells[i]);
        continue;
      }
      const Snap& t = *targets[i];
      const double len = g.arrays.edge_lengths[t.edge];
      double m = std::min(t.fraction * len + ref[g.edge_from(t.edge)], (1 - t.fraction) * len + ref[g.edge_to(t.edge)]) +
                 t.distance;
      // On the origin's own edge, walking straight along it from the origin snap may beat going
      // round through the vertices.
      if (t.edge == o.edge) m = std::min(m, std::fabs(t.fraction - o.fraction) * len + o.distance + t.distance);
      const double bound = max_seconds * speed;
      if (std::fabs(m - bound) < 1e-6) continue;  // too close to call between summation orders
      ASSERT_EQ(cells[i].has_value(), m <= bound) << i;
      if (cells[i]) {
        EXPECT_NEAR(cells[i]->meters, m, 1e-9);
        EXPECT_EQ(cells[i]->seconds, walk_seconds(cells[i]->meters, speed));
      }
    }
  }
}

TEST(WalkingSearch, MetreToSecondRule) {
  // Seconds round up, but an excess of half a microsecond is absorbed: 45.0000005 gives 45, while
  // 45.000002 gives 46.
  EXPECT_EQ(walk_seconds(45.0000005, 1.0), 45u);
  EXPECT_EQ(walk_seconds(45.000002, 1.0), 46u);
  // Metres are divided by the speed before rounding, so 90.0000004 s at 1.4 m/s still gives 90.
  EXPECT_EQ(walk_seconds(90.0000004 * 1.4, 1.4), 90u);
  EXPECT_EQ(walk_seconds(90.01, 1.0), 91u);
  // 2^32 seconds saturates at the largest 32-bit value.
  EXPECT_EQ(walk_seconds(4294967296.0 * 2.0, 2.0), 4294967295u);
  // NaN metres give 0.
  EXPECT_EQ(walk_seconds(std::nan(""), 1.0), 0u);
  EXPECT_EQ(walk_seconds(0.0, 1.0), 0u);
}

// 0 --100 m-- 1 --100 m-- 2, straight along the equator.
Payload line() {
  Payload p;
  p.vertex_count = 3;
  p.stop_count = 1;
  p.add(0, 1, 100.0, {{0.0, 0.0}, {0.0009, 0.0}});
  p.add(1, 2, 100.0, {{0.0009, 0.0}, {0.0018, 0.0}});
  return p;
}

TEST(WalkingSearch, BoundToleranceAndInvalidParameters) {
  const auto g = line().build();
  const Snap at_start{0, 0.0, 0.0};
  const std::uint32_t start = g.edge_from(0);
  // Targets at exactly the bound and 1e-6 m beyond it.
  const std::vector<std::optional<Snap>> targets{Snap{0, 1.0, 0.0}, Snap{0, 1.0, 1e-6}, std::nullopt};
  // At 1 m/s and 100 s the bound is 100 m. Target 0 is exactly 100 m away and is kept. Target 1 is
  // 1e-6 m further and is refused.
  auto cells = walk_to_snaps(g, at_start, targets, 1.0, 100.0);
  ASSERT_TRUE(cells[0]);
  EXPECT_EQ(cells[0]->seconds, 100u);
  EXPECT_FALSE(cells[1]);
  EXPECT_FALSE(cells[2]);
  // Zero, negative, NaN or infinite speed, and negative, NaN or infinite maximum, each give
  // all-empty cells and an empty field.
  for (auto [speed, max] : {std::pair{0.0, 10.0}, {-1.0, 10.0}, {std::nan(""), 10.0}, {INFINITY, 10.0},
                            {1.0, -1.0}, {1.0, std::nan("")}, {1.0, INFINITY}}) {
    const auto none = walk_to_snaps(g, at_start, targets, speed, max);
    EXPECT_TRUE(std::none_of(none.begin(), none.end(), [](auto& c) { return c.has_value(); }));
    EXPECT_TRUE(walk_field(g, std::vector<FieldSeed>{{at_start, 0.0}}, speed, max).empty());
  }
  // walk_field keeps vertices up to the bound exactly: 100 m reaches the middle vertex.
  auto field = walk_field(g, std::vector<FieldSeed>{{at_start, 0.0}}, 1.0, 100.0);
  // The seed vertex comes first at 0 s and the middle vertex at exactly 100 s. Vertex 2, at 200 s,
  // is outside.
  ASSERT_EQ(field.size(), 2u);
  EXPECT_EQ(field[0], (std::pair<std::uint32_t, double>{start, 0.0}));
  EXPECT_EQ(field[1].second, 100.0);
  // Half a nanosecond under 100 s drops the middle vertex, so the field allows no slack past the
  // bound.
  field = walk_field(g, std::vector<FieldSeed>{{at_start, 0.0}}, 1.0, 100.0 - 5e-10);
  EXPECT_EQ(field.size(), 1u);
  // A seed whose start time alone exceeds the bound, or negative: ignored.
  EXPECT_TRUE(walk_field(g, std::vector<FieldSeed>{{at_start, 101.0}, {at_start, -1.0}}, 1.0, 100.0).empty());
  // Start time adds to the metres.
  field = walk_field(g, std::vector<FieldSeed>{{at_start, 50.0}}, 2.0, 100.0);
  // A 50 s start plus 100 m at 2 m/s gives exactly 100 s at the middle vertex, so two rows.
  EXPECT_EQ(field.size(), 2u);
  EXPECT_EQ(field[0].second, 50.0);
}

TEST(WalkingSearch, WalkMatrixCellsAndUnsnappedRows) {
  const auto g = line().build();
  // Points are (lat, lon). The first is on vertex 0 and the second on vertex 2. The third is far
  // from every edge. The fourth is about 11 m north of vertex 1.
  const std::vector<std::pair<double, double>> points{{0.0, 0.0}, {0.0, 0.0018}, {5.0, 5.0}, {0.0001, 0.0009}};
  // With max_seconds 0, only zero-time cells such as a point to itself survive. The unsnappable
  // third point gets an all-empty row.
  const auto m = walk_matrix(g, points, points, 1.2, 0.0, 100.0);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0][0], (WalkCell{0, 0.0}));
  EXPECT_FALSE(m[0][1]);  // max_seconds 0
  EXPECT_EQ(m[2], (std::vector<std::optional<WalkCell>>(4)));
  EXPECT_FALSE(m[0][2]);
  const auto wide = walk_matrix(g, points, points, 1.0, 1000.0, 100.0);
  ASSERT_TRUE(wide[0][1]);
  EXPECT_NEAR(wide[0][1]->meters, 200.0, 1e-9);
  ASSERT_TRUE(wide[3][0]);
  // From the fourth point: 0.0001 degrees of latitude is about 11 m of snap, plus the 100 m edge
  // back to vertex 0.
  EXPECT_NEAR(wide[3][0]->meters, 100.0 + 0.0001 * 110574.3, 0.5);
  // An empty target list still yields one empty row per origin.
  EXPECT_EQ(walk_matrix(g, points, {}, 1.0, 10.0, 100.0), (std::vector<std::vector<std::optional<WalkCell>>>(4)));
}

TEST(WalkingSearch, ArriveByFieldPrefersFewerRidesThenMoreSlack) {
  const auto g = line().build();
  const std::uint32_t v0 = g.edge_from(0), v1 = g.edge_to(0);
  // Seeds are (snap, start seconds, rides, slack). The last two start at a negative time or past
  // the 150 s bound and drop out. Vertex 0 keeps the one-ride seed over the two-ride one despite
  // its smaller slack.
  const std::vector<ArriveBySeed> seeds{
      {{0, 0.0, 0.0}, 0.0, 2, 60.0}, {{0, 0.0, 0.0}, 0.0, 1, 30.0}, {{0, 1.0, 0.0}, 0.0, 1, 90.0},
      {{0, 0.0, 0.0}, -1.0, 0, 0.0}, {{0, 0.0, 0.0}, 500.0, 0, 0.0}};
  const auto rows = arrive_by_walk_field(g, seeds, 1.0, 150.0);
  std::vector<ArriveByRow> expected{{v0, 0.0, 1, 30.0}, {v1, 0.0, 1, 90.0}};
  std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.vertex < b.vertex; });
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0], expected[0]);
  EXPECT_EQ(rows[1], expected[1]);
  // The far vertex at 100 m: reached from v1 with slack 90.
  ASSERT_EQ(rows.size(), 3u);
  // Vertex 2 is 100 m from vertex 1, reached at 100 s. From vertex 0 it would take 200 s, past the
  // bound.
  EXPECT_EQ(rows[2].seconds, 100.0);
  EXPECT_EQ(rows[2].slack, 90.0);
  const std::vector<ArriveBySeed> equal_rides{{{0, 0.0, 0.0}, 0.0, 1, 30.0}, {{0, 0.0, 0.0}, 0.0, 1, 60.0}};
  // With equal rides, the larger slack wins.
  EXPECT_EQ(arrive_by_walk_field(g, equal_rides, 1.0, 10.0)[0].slack, 60.0);
  // Zero speed gives nothing, as in the other searches.
  EXPECT_TRUE(arrive_by_walk_field(g, seeds, 0.0, 10.0).empty());
}

TEST(WalkingSearch, SecondBorrowOnOneThreadIsABrokenInvariant) {
  auto first = borrow_search_state();
  // Scratch states are borrowed per thread, and a second borrow on a thread still holding one
  // throws InvariantError.
  EXPECT_THROW(borrow_search_state(), pelmor_core::InvariantError);
  // Searches on other threads of the pool use their own state meanwhile.
  const auto g = line().build();
  // While first is still held, pool workers other than thread index 0 run searches that borrow
  // their own state and must not throw.
  tbb::parallel_for(0, 8, [&](int) {
    if (tbb::this_task_arena::current_thread_index() == 0) return;  // this thread holds its borrow
    walk_field(g, std::vector<FieldSeed>{{{0, 0.0, 0.0}, 0.0}}, 1.0, 10.0);
  });
}

}  // namespace
