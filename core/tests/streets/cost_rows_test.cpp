// Street cost rows against the directed products they are made of: the same
// snaps, legs and metre cells, the dense matrix's seconds, the same-point
// cells, weighted searches re-priced in true time, one progress call per
// origin and rows independent of the thread count.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <atomic>
#include <random>

#include "directed_fixtures.hpp"
#include "pelmor_core/streets/cost_rows.hpp"
#include "pelmor_core/streets/profile_snap.hpp"

namespace {

using namespace pelmor_core::streets;
using namespace pelmor_core::streets::directed;
using directed_fixtures::compiled;
using profile::CompiledStreetProfile;

// Points a few metres off random snaps, one repeated (same-point cells) and one far away.
std::vector<LatLon> random_points(std::mt19937_64& rng, const graph::StreetNetwork& g) {
  // Latitude offsets cycle 0, 0.00003 and 0.00006 degrees with i % 3, so most points lie a few
  // metres off their snapped edge and need a connector.
  std::vector<LatLon> out;
  for (int i = 0; i < 14; ++i) {
    const Snap s = directed_fixtures::random_snap(rng, g);
    const auto [lon, lat] = paths::point_at(g, s.edge, s.fraction);
    out.emplace_back(lat + 0.00003 * (i % 3), lon);
  }
  // Index 14 copies point 2, giving cells (2,14), (14,2) and (14,14) whose two points are equal;
  // index 15 is the far point.
  out.push_back(out[2]);
  out.emplace_back(10.0, 10.0);
  return out;
}

// Compares presence, time, distance, geometry and edges cell by cell; connector_distance is not
// compared here, and column counts follow a's rows.
void expect_same_rows(const CostRows& a, const CostRows& b) {
  ASSERT_EQ(a.rows.size(), b.rows.size());
  for (std::size_t i = 0; i < a.rows.size(); ++i)
    for (std::size_t j = 0; j < a.rows[i].size(); ++j) {
      ASSERT_EQ(a.rows[i][j].has_value(), b.rows[i][j].has_value());
      if (!a.rows[i][j]) continue;
      EXPECT_EQ(a.rows[i][j]->travel_time_s, b.rows[i][j]->travel_time_s);
      EXPECT_EQ(a.rows[i][j]->network_distance, b.rows[i][j]->network_distance);
      EXPECT_EQ(a.rows[i][j]->geometry, b.rows[i][j]->geometry);
      EXPECT_EQ(a.rows[i][j]->street_edges, b.rows[i][j]->street_edges);
    }
}

// For each seed, modes 0 and 3 are run with the fifth option flag on for shaped rows and off for
// plain rows; plain cells must carry no geometry but otherwise match.
TEST(StreetCostRows, RowsAreTheProductsCells) {
  std::mt19937_64 rng(5);
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    const graph::StreetNetwork g = directed_fixtures::random_directed(8, seed).build();
    for (std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{3}}) {
      const CompiledStreetProfile p = compiled(g, directed_fixtures::random_profile(rng, mode));
      const std::vector<LatLon> points = random_points(rng, g);
      std::vector<std::pair<LatLon, std::optional<Snap>>> pairs;
      std::vector<std::optional<Snap>> snaps;
      for (const LatLon& pt : points) {
        // Snaps use the same 50 radius as the row calls, so shaped's stored origin and destination
        // snaps must equal them.
        snaps.push_back(snap_for_profile(g, p, pt.first, pt.second, 50.0));
        pairs.emplace_back(pt, snaps.back());
      }
      const DirectedMatrix dense = directed_matrix_with_progress(g, points, points, 600.0, 50.0, p, {});
      std::atomic<int> ticks{0};
      const CostRows shaped =
          street_cost_rows(g, points, points, {&p, &p, 600.0, 50.0, true, false}, [&] { ++ticks; });
      const CostRows plain = street_cost_rows(g, points, points, {&p, &p, 600.0, 50.0, false, true}, {});
      // One progress tick per origin point: 16 here.
      EXPECT_EQ(ticks.load(), static_cast<int>(points.size()));
      EXPECT_EQ(shaped.origin_snaps, snaps);
      EXPECT_EQ(shaped.destination_snaps, snaps);
      int cells = 0;
      for (std::size_t i = 0; i < points.size(); ++i) {
        for (std::size_t j = 0; j < points.size(); ++j) {
          SCOPED_TRACE(testing::Message() << "seed " << seed << " mode " << int(mode) << " cell " << i << "," << j);
          const auto& a = shaped.rows[i][j];
          const auto& b = plain.rows[i][j];
          // A cell exists exactly when the dense matrix has seconds for it.
          ASSERT_EQ(a.has_value(), dense.seconds(i, j).has_value());
          ASSERT_EQ(a.has_value(), b.has_value());
          if (!a) continue;
          ++cells;
          EXPECT_EQ(a->travel_time_s, *dense.seconds(i, j));
          EXPECT_EQ(b->travel_time_s, a->travel_time_s);
          EXPECT_EQ(b->network_distance, a->network_distance);
          EXPECT_EQ(b->connector_distance, a->connector_distance);
          EXPECT_EQ(b->street_edges, a->street_edges);
          EXPECT_FALSE(b->geometry);
          // Equal points give a zero-time cell with no connector or edges, and a two-point
          // geometry of that point in (longitude, latitude) order.
          if (points[i] == points[j]) {
            EXPECT_EQ(a->travel_time_s, 0u);
            EXPECT_EQ(a->connector_distance, 0.0);
            EXPECT_TRUE(a->street_edges.empty());
            const paths::Point here{points[i].second, points[i].first};
            EXPECT_EQ(*a->geometry, (std::vector<paths::Point>{here, here}));
            continue;
          }
          // Any other cell must reproduce the leg computed from the origin's snap to every point,
          // with no separate time profile.
          const auto legs = legs_to_snaps_impl(g, *snaps[i], pairs, p, points[i], 600.0, nullptr);
          EXPECT_EQ(a->travel_time_s, legs[j]->seconds);
          EXPECT_EQ(a->network_distance, legs[j]->street_meters);
          EXPECT_EQ(a->connector_distance, legs[j]->connector_meters);
          EXPECT_EQ(*a->geometry, legs[j]->coordinates);
          EXPECT_EQ(a->street_edges, legs[j]->edges);
        }
      }
      // More than 60 of the 256 cells must be reached so the comparisons are not vacuous.
      EXPECT_GT(cells, 60);
      tbb::task_arena one(1);
      // A one-thread rerun must give identical rows.
      one.execute([&] { expect_same_rows(street_cost_rows(g, points, points, {&p, &p, 600.0, 50.0, true, false}, {}),
                                         shaped); });
    }
  }
}

// The search runs on a profile with per-edge multipliers in [1, 4) while the rows report time
// under the plain profile.
TEST(StreetCostRows, WeightedSearchReportsTrueTime) {
  std::mt19937_64 rng(8);
  const graph::StreetNetwork g = directed_fixtures::random_directed(8, 4).build();
  const CompiledStreetProfile p = compiled(g, directed_fixtures::random_profile(rng, 0));
  std::vector<double> multipliers(g.edge_count());
  std::uniform_real_distribution<double> factor(1.0, 4.0);
  for (double& m : multipliers) m = factor(rng);
  // The weighted profile is dereferenced directly, so the test requires weighted to succeed for
  // these multipliers.
  const CompiledStreetProfile w = *profile::weighted(p, multipliers, g.arrays.slot_edges);
  const std::vector<LatLon> points = random_points(rng, g);
  // The first profile pointer is the plain one and the second the weighted one; plain passes p for
  // both.
  const CostRows weighted = street_cost_rows(g, points, points, {&p, &w, 900.0, 50.0, false, true}, {});
  const CostRows plain = street_cost_rows(g, points, points, {&p, &p, 900.0, 50.0, false, true}, {});
  const DirectedMatrix weighted_seconds = directed_matrix_with_progress(g, points, points, 900.0, 50.0, w, {});
  int cells = 0;
  for (std::size_t i = 0; i < points.size(); ++i)
    for (std::size_t j = 0; j < points.size(); ++j) {
      const auto& cell = weighted.rows[i][j];
      // The weighted budget decides which cells exist.
      ASSERT_EQ(cell.has_value(), weighted_seconds.seconds(i, j).has_value());
      if (!cell) continue;
      ++cells;
      // True time: never more than the weighted seconds, never less than the fastest route.
      EXPECT_LE(cell->travel_time_s, *weighted_seconds.seconds(i, j));
      ASSERT_TRUE(plain.rows[i][j]);
      // Since every multiplier is at least 1, a cell within the weighted budget must also exist in
      // the plain rows.
      EXPECT_GE(cell->travel_time_s, plain.rows[i][j]->travel_time_s);
    }
  // At least 41 reachable cells keep the bounds meaningful.
  EXPECT_GT(cells, 40);
}

}  // namespace
