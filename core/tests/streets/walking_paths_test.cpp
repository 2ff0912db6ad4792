// Walking path geometry: interpolation, edge slices and walked routes.
#include <gtest/gtest.h>

#include <random>

#include "pelmor_core/streets/paths.hpp"
#include "pelmor_core/streets/search.hpp"
#include "reference_dijkstra.hpp"
#include "street_fixtures.hpp"

namespace {

using namespace pelmor_core::streets;
using namespace pelmor_core::streets::paths;
using street_fixtures::Payload;

// One bent edge 0 -> 1 through a middle coordinate, a far edge 2 -> 3 in another component.
Payload bent() {
  Payload p;
  p.vertex_count = 4;
  // The middle coordinate splits the polyline into two segments, giving slices and point_at a
  // stored interior coordinate to hit.
  p.add(0, 1, 50.0, {{0.0, 0.0}, {0.0002, 0.0}, {0.0002, 0.0002}});
  p.add(2, 3, 10.0, {{1.0, 1.0}, {1.0001, 1.0}});
  return p;
}

// Tests look edges up by geometry because they do not assume built edge indices follow insertion
// order. Longitudes are compared in 1e-7-degree integer units, and a miss throws.
std::uint32_t edge_starting_at(const graph::StreetNetwork& g, double lon) {
  for (std::uint32_t e = 0; e < g.edge_count(); ++e)
    if (g.arrays.longitudes[g.arrays.coordinate_offsets[e]] == std::lround(lon * 1e7)) return e;
  throw std::runtime_error("no such edge");
}

TEST(WalkingPaths, SlicesRunFromFirstToSecondFraction) {
  const auto g = bent().build();
  const std::uint32_t e = edge_starting_at(g, 0.0);
  const auto fwd = edge_slice(g, e, 0.2, 0.8);
  // Slicing from 0.8 back to 0.2 must give the forward slice's points in reverse.
  auto bwd = edge_slice(g, e, 0.8, 0.2);
  std::reverse(bwd.begin(), bwd.end());
  EXPECT_EQ(fwd, bwd);
  ASSERT_EQ(fwd.size(), 3u);  // the middle coordinate lies strictly inside
  EXPECT_EQ(fwd[1], (Point{0.0002, 0.0}));
  // Equal fractions collapse to a single point.
  EXPECT_EQ(edge_slice(g, e, 0.3, 0.3).size(), 1u);
  // Fractions outside [0, 1] are expected to clamp to the edge's first and last coordinates.
  EXPECT_EQ(edge_slice(g, e, -1.0, 2.0).front(), (Point{0.0, 0.0}));
  EXPECT_EQ(edge_slice(g, e, -1.0, 2.0).back(), (Point{0.0002, 0.0002}));
  // Exactly the middle measure as an end: the stored coordinate is not repeated.
  const std::uint32_t c = g.arrays.coordinate_offsets[e];
  // The middle coordinate's measure over the last coordinate's measure is the fraction at which
  // the bend lies.
  const double mid = double(g.arrays.coordinate_measures[c + 1]) / double(g.arrays.coordinate_measures[c + 2]);
  EXPECT_EQ(edge_slice(g, e, 0.0, mid).size(), 2u);
  EXPECT_NEAR(point_at(g, e, mid).first, 0.0002, 1e-15);
}

TEST(WalkingPaths, DirectRouteOnOneEdgeAndNoRouteAcrossComponents) {
  const auto g = bent().build();
  const std::uint32_t e = edge_starting_at(g, 0.0), far = edge_starting_at(g, 1.0);
  // Both snaps are at 0.25 on the same edge, so the walk along the edge is zero. The metres are
  // only the snap distances, 2 + 3 = 5, in one piece of share 0.
  const auto p = walk_path_edges(g, {e, 0.25, 2.0}, {e, 0.25, 3.0}, 0.0, 0.0001, 0.0, 0.0001);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->pieces, (std::vector<EdgePiece>{{e, 0.0}}));
  EXPECT_EQ(p->meters, 5.0);
  EXPECT_EQ(p->points.size(), 3u);  // origin, snap point, destination: the repeated snap points collapse
  // From 0.1 to 0.9 covers 0.8 of the 50 m edge, plus 1 m of snap distance at each end: 42 m.
  const auto q = walk_path_edges(g, {e, 0.1, 1.0}, {e, 0.9, 1.0}, 0.0, 0.0, 0.0002, 0.0002);
  ASSERT_TRUE(q);
  EXPECT_NEAR(q->meters, 0.8 * 50.0 + 2.0, 1e-12);
  // Edge 2 -> 3 shares no vertex with the bent edge, so no path is expected.
  EXPECT_FALSE(walk_path_edges(g, {e, 0.1, 1.0}, {far, 0.5, 1.0}, 0.0, 0.0, 1.0, 1.0));
}

TEST(WalkingPaths, LoopEdgeLeavesByTheNearerEnd) {
  Payload p;
  p.vertex_count = 2;
  p.add(0, 0, 40.0, {{0.0, 0.0}, {0.0001, 0.0001}, {0.0, 0.0}});
  p.add(0, 1, 10.0, {{0.0, 0.0}, {-0.0001, 0.0}});
  const auto g = p.build();
  // The loop is found by its equal end vertices instead of by insertion order.
  const std::uint32_t loop = g.edge_from(0) == g.edge_to(0) ? 0 : 1, tail = 1 - loop;
  // tail_end is the tail's fraction at vertex 1, the end away from the loop, so every route walks
  // the whole 10 m tail.
  const std::uint32_t tail_end = g.edge_from(tail) == g.edge_from(loop) ? 1 : 0;
  // Each pair holds a start fraction and the loop end the walk should leave by. At 0.7, end 1 is
  // 0.3 away (12 m + 10 m = 22 m). At 0.2, end 0 is nearer. At the 0.5 tie, end 0 is expected.
  for (auto [f, exit] : {std::pair{0.7, 1.0}, {0.5, 0.0}, {0.2, 0.0}}) {
    const auto path = walk_path_edges(g, {loop, f, 0.0}, {tail, double(tail_end), 0.0}, 0, 0, 0, 0);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->pieces.front(), (EdgePiece{loop, std::fabs(f - exit)}));
    EXPECT_NEAR(path->meters, std::min(f, 1 - f) * 40.0 + 10.0, 1e-9);
  }
}

TEST(WalkingPaths, RoutesMatchReferenceMetresAndChainTheirPieces) {
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    const auto g = street_fixtures::tangled_graph(10, seed).build();
    std::mt19937_64 rng(seed + 100);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int q = 0; q < 30; ++q) {
      const Snap o{static_cast<std::uint32_t>(rng() % g.edge_count()), unit(rng), 5.0 * unit(rng)};
      // Every fifth query puts both snaps on one edge so the direct walk competes with the route
      // through the vertices.
      const Snap d{q % 5 == 0 ? o.edge : static_cast<std::uint32_t>(rng() % g.edge_count()), unit(rng), 5.0 * unit(rng)};
      std::vector<search::Seed> seeds;
      search::append_snap_seeds(g, o, 0.0, seeds);
      const auto ref = street_fixtures::reference_distances(g, seeds);
      const double ld = g.arrays.edge_lengths[d.edge];
      // Reach the destination edge through whichever end is cheaper, then add its snap distance.
      // The origin's snap distance is already inside the seeds.
      double want = std::min(d.fraction * ld + ref[g.edge_from(d.edge)], (1 - d.fraction) * ld + ref[g.edge_to(d.edge)]) +
                    d.distance;
      if (o.edge == d.edge) want = std::min(want, std::fabs(o.fraction - d.fraction) * ld + o.distance + d.distance);
      const auto path = walk_path_edges(g, o, d, 40.75, -73.99, 40.76, -73.98);
      // An infinite expectation means the edges are in different components, so no path may be
      // returned.
      ASSERT_EQ(path.has_value(), std::isfinite(want));
      if (!path) continue;
      EXPECT_NEAR(path->meters, want, 1e-9);
      // Each piece's share of its edge length plus both snap distances must rebuild the reported
      // metres.
      double walked = o.distance + d.distance;
      for (auto [e, share] : path->pieces) walked += share * g.arrays.edge_lengths[e];
      EXPECT_NEAR(walked, path->meters, 1e-6);
      EXPECT_EQ(path->pieces.front().first, o.edge);
      EXPECT_EQ(path->pieces.back().first, d.edge);
      EXPECT_GE(path->points.size(), 2u);
    }
  }
}

}  // namespace
