// Reachable stops, point-set linking and street footpaths against a
// reference walk, with and without an installed walking hierarchy.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include <tbb/parallel_for.h>

#include "pelmor_core/streets/footpaths.hpp"
#include "pelmor_core/streets/linking.hpp"
#include "pelmor_core/streets/parts.hpp"
#include "pelmor_core/streets/reach.hpp"
#include "reference_dijkstra.hpp"
#include "street_fixtures.hpp"

namespace {

using namespace pelmor_core::streets;
using pelmor_core::timetable::StopIdx;
using street_fixtures::Payload;

void install_walking_hierarchy(graph::StreetNetwork& g) {
  graph::install_hierarchy_from(
      g, pelmor_core::ch::ContractionHierarchy::build(g.vertex_count(), g.arrays.adjacency_offsets.span(),
                                                      g.arrays.slot_targets.span(), g.arrays.slot_lengths.span()));
}

// Stop -> metres from the snaps by a textbook Dijkstra and the link formulas; only
// stops clearly inside (or clearly outside) the bound are returned in `clear`.
std::map<std::uint32_t, double> reference_stops(const graph::StreetNetwork& g, const std::vector<Snap>& snaps) {
  // Each snap seeds the reference search at zero offset. A link is then reached through its edge's
  // from vertex (fraction × length) or to vertex ((1 − fraction) × length). It can also be reached
  // straight along the edge from a snap on the same edge. Each route adds the link's connector,
  // and a stop with several links keeps its shortest.
  std::vector<search::Seed> seeds;
  for (const Snap& s : snaps) search::append_snap_seeds(g, s, 0.0, seeds);
  const auto dist = street_fixtures::reference_distances(g, seeds);
  std::map<std::uint32_t, double> best;
  for (const graph::StoredLink& l : g.stop_links.links) {
    const double len = g.arrays.edge_lengths[l.edge];
    double m = std::min(l.fraction * len + dist[l.from], (1 - l.fraction) * len + dist[l.to]) + l.connector;
    for (const Snap& s : snaps)
      if (s.edge == l.edge) m = std::min(m, std::fabs(l.fraction - s.fraction) * len + s.distance + l.connector);
    auto [it, inserted] = best.try_emplace(l.stop, m);
    if (!inserted) it->second = std::min(it->second, m);
  }
  return best;
}

void expect_matches_reference(const std::vector<WalkedStop>& got, const std::map<std::uint32_t, double>& ref,
                              double bound, double speed) {
  std::map<std::uint32_t, const WalkedStop*> by_stop;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (i > 0) {
      // Results must be strictly ordered by stop.
      EXPECT_LT(got[i - 1].stop, got[i].stop);
    }
    by_stop[got[i].stop.value] = &got[i];
  }
  for (const auto& [stop, m] : ref) {
    // Stops within 1e-7 m of the bound are skipped, because rounding may put them on either side.
    // Every other stop must be listed exactly when its reference distance is within the bound,
    // with seconds from walk_seconds.
    if (std::fabs(m - bound) < 1e-7) continue;
    const auto it = by_stop.find(stop);
    ASSERT_EQ(it != by_stop.end(), m <= bound) << stop << " " << m << " " << bound;
    if (it != by_stop.end()) {
      EXPECT_NEAR(it->second->meters, m, 1e-9);
      EXPECT_EQ(it->second->seconds, search::walk_seconds(it->second->meters, speed));
    }
  }
}

TEST(ReachableStops, EqualReferenceWithAndWithoutHierarchy) {
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    graph::StreetNetwork g = street_fixtures::random_grid(14, seed, 0.8, 0.001, 40).build();
    // Two identical graphs are built from the same seed, and only the second gets a hierarchy, so
    // both paths walk the same network.
    graph::StreetNetwork with_ch = street_fixtures::random_grid(14, seed, 0.8, 0.001, 40).build();
    install_walking_hierarchy(with_ch);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int q = 0; q < 15; ++q) {
      std::vector<Snap> snaps;
      // q % 3 gives zero, one or two snaps on random edges. The budget grows from 60 s to 620 s,
      // which is 75 m to 775 m at 1.25 m/s.
      for (int s = 0; s < q % 3; ++s)
        snaps.push_back({static_cast<std::uint32_t>(rng() % g.edge_count()), unit(rng), 10.0 * unit(rng)});
      const double speed = 1.25, max_seconds = 60.0 + 40.0 * q;
      const auto ref = reference_stops(g, snaps);
      const auto plain = reachable_from_snaps(g, snaps, speed, max_seconds);
      const auto fast = reachable_from_snaps(with_ch, snaps, speed, max_seconds);
      expect_matches_reference(plain, ref, max_seconds * speed, speed);
      expect_matches_reference(fast, ref, max_seconds * speed, speed);
      // With no snaps, nothing is reachable on either path.
      if (snaps.empty()) {
        EXPECT_TRUE(plain.empty() && fast.empty());
      }
    }
  }
}

// 0 --1000 m-- 1, with stops linked on the edge.
Payload long_edge() {
  Payload p;
  p.vertex_count = 2;
  p.stop_count = 3;
  p.add(0, 1, 1000.0, {{0.0, 0.0}, {0.009, 0.0}});
  // Links are (stop, edge, fraction, connector). Stop 0 has two links, at 500 m with a 2 m
  // connector and at 520 m with none. Stops 1 and 2 sit at 600 m and 700 m. Stop 0's first link
  // costs 50 + 1 + 2 = 53 m and loses to the 31 m route.
  p.links = {{0, 0, 0.5, 2.0}, {0, 0, 0.52, 0.0}, {1, 0, 0.6, 0.0}, {2, 0, 0.7, 0.0}};
  return p;
}

TEST(ReachableStops, AlongTheSameEdgeAndAtTheBound) {
  graph::StreetNetwork g = long_edge().build();
  const std::vector<Snap> origin{{0, 0.55, 1.0}};
  // Bound 51 m: stop 0 via its second link (30 + 1), stop 1 at exactly 51 m; stop 2 beyond.
  auto stops = reachable_from_snaps(g, origin, 1.0, 51.0);
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_EQ(stops[0].stop, StopIdx(0));
  EXPECT_NEAR(stops[0].meters, 31.0, 1e-9);
  EXPECT_EQ(stops[0].seconds, 31u);
  EXPECT_NEAR(stops[1].meters, 51.0, 1e-9);
  // Stop 1, at exactly 51 m, drops out once the budget is just below it.
  stops = reachable_from_snaps(g, origin, 1.0, 51.0 - 2e-6);
  EXPECT_EQ(stops.size(), 1u);
  install_walking_hierarchy(g);
  // The hierarchy yields the same two stops.
  EXPECT_EQ(reachable_from_snaps(g, origin, 1.0, 51.0).size(), 2u);
}

TEST(PointLinking, PerStopAndPerPointPathsAgree) {
  const graph::StreetNetwork g = street_fixtures::random_grid(12, 5, 0.8, 0.001, 25).build();
  ASSERT_TRUE(g.is_symmetric());
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> lon(-73.9905, -73.978), lat(40.7495, 40.762);
  std::vector<LatLon> a, b;
  for (int i = 0; i < 30; ++i) a.emplace_back(lat(rng), lon(rng));
  for (int i = 0; i < 12; ++i) b.emplace_back(lat(rng), lon(rng));
  b.emplace_back(10.0, 10.0);  // does not snap
  const double speed = 1.3, max_seconds = 300.0;
  // The middle set is empty and must give an empty result. The last set ends with a point far from
  // the grid.
  const std::vector<std::vector<LatLon>> sets{a, {}, b};
  const auto per_stop = link_pointsets(g, sets, speed, max_seconds, 200.0);  // 43 points >= 25 stops
  ASSERT_EQ(per_stop.size(), 3u);
  EXPECT_TRUE(per_stop[1].empty());
  std::size_t listed = 0;
  // Each non-empty set is linked again point by point. Both paths must agree on which points snap
  // and on every stop and distance.
  for (std::size_t k : {0u, 2u}) {
    const auto per_point = link_many(g, sets[k], speed, max_seconds, 200.0);
    ASSERT_EQ(per_stop[k].size(), per_point.size());
    for (std::size_t j = 0; j < per_point.size(); ++j) {
      ASSERT_EQ(per_stop[k][j].has_value(), per_point[j].has_value());
      if (!per_point[j]) continue;
      const auto& x = *per_stop[k][j];
      const auto& y = *per_point[j];
      ASSERT_EQ(x.size(), y.size()) << k << " " << j;
      listed += x.size();
      for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_EQ(x[i].stop, y[i].stop);
        EXPECT_NEAR(x[i].meters, y[i].meters, 1e-9);
      }
    }
  }
  // At least 50 linked stops must be compared, so the agreement is not trivial.
  EXPECT_GT(listed, 50u);
  EXPECT_FALSE(per_stop[2].back().has_value());
  // Fewer points than linked stops: the per-point path, exactly.
  const std::vector<std::vector<LatLon>> few{{a[0], a[1]}};
  const auto small = link_pointsets(g, few, speed, max_seconds, 200.0);
  EXPECT_EQ(small[0], link_many(g, few[0], speed, max_seconds, 200.0));
}

TEST(PointLinking, InvalidParametersAndEmptyInputs) {
  const graph::StreetNetwork g = long_edge().build();
  const std::vector<std::vector<LatLon>> sets{{{0.0, 0.0045}, {0.0, 0.0045}}, {}};
  // A speed that is zero, negative or NaN, or a negative or NaN budget, leaves every point without
  // a list on both paths.
  for (auto [speed, max] : {std::pair{0.0, 10.0}, {-1.0, 10.0}, {std::nan(""), 10.0}, {1.0, -1.0}, {1.0, std::nan("")}}) {
    const auto r = link_pointsets(g, sets, speed, max, 100.0);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], (std::vector<LinkList>(2)));
    EXPECT_EQ(link_many(g, sets[0], speed, max, 100.0), (std::vector<LinkList>(2)));
  }
  // No sets in gives no results out.
  EXPECT_TRUE(link_pointsets(g, {}, 1.0, 10.0, 100.0).empty());
  // max_seconds -0: valid; the point lies 50 m from every link, so the list is present and empty.
  const auto zero = link_many(g, sets[0], 1.0, -0.0, 100.0);
  ASSERT_TRUE(zero[0].has_value());
  EXPECT_TRUE(zero[0]->empty());
  // A graph without links: snapped points get empty lists on the per-stop path.
  Payload bare = long_edge();
  bare.links.clear();
  const auto none = link_pointsets(bare.build(), sets, 1.0, 1000.0, 100.0);
  ASSERT_TRUE(none[0][0].has_value());
  EXPECT_TRUE(none[0][0]->empty());
}

TEST(PointLinking, AsymmetricGraphUsesPerPointWalks) {
  auto parts = graph::to_parts(street_fixtures::random_grid(8, 2, 0.9, 0.001, 5).build());
  // Lengthening one slot by 1 m makes the graph asymmetric. Linking must still equal the per-point
  // walks.
  parts.slot_lengths[0] += 1.0;
  const graph::StreetNetwork g = graph::from_parts(std::move(parts)).value();
  EXPECT_FALSE(g.is_symmetric());
  std::vector<LatLon> pts;
  for (int i = 0; i < 10; ++i) pts.emplace_back(40.7505 + 0.0005 * i, -73.9895 + 0.0004 * i);
  const std::vector<std::vector<LatLon>> sets{pts};
  EXPECT_EQ(link_pointsets(g, sets, 1.2, 400.0, 200.0)[0], link_many(g, pts, 1.2, 400.0, 200.0));
}

TEST(PointReach, EqualsTheSeparateWalksWithAndWithoutHierarchy) {
  graph::StreetNetwork g = street_fixtures::random_grid(12, 9, 0.85, 0.001, 31).build();
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> lon(-73.9905, -73.978), lat(40.7495, 40.762);
  std::vector<LatLon> origins, destinations;
  for (int i = 0; i < 25; ++i) origins.emplace_back(lat(rng), lon(rng));
  for (int i = 0; i < 9; ++i) destinations.emplace_back(lat(rng), lon(rng));
  destinations.push_back(origins[3]);    // the origin itself: walked in 0 s
  destinations.emplace_back(10.0, 10.0);  // does not snap
  std::vector<std::optional<Snap>> targets;
  // Destinations are snapped once, with a 200 m reach. The unsnappable one stays empty.
  for (const auto& [la, lo] : destinations) targets.push_back(snap(g, la, lo, 200.0));
  // The first pass runs without a hierarchy. The second installs one on the same graph and repeats
  // every query.
  for (const bool hierarchy : {false, true}) {
    if (hierarchy) install_walking_hierarchy(g);
    PointReach reach;  // kept across origins, as a worker keeps it
    std::size_t stops = 0, walks = 0;
    for (const double max_seconds : {90.0, 400.0})
      for (const LatLon& o : origins) {
        const auto s = snap(g, o.first, o.second, 200.0);
        ASSERT_TRUE(s);
        point_reach_into(g, o, *s, destinations, targets, 1.3, max_seconds, reach);
        // point_reach_into must give exactly the stops of a single-snap reach and the row that
        // walk_row_into builds for the same origin.
        EXPECT_EQ(reach.stops, reachable_from_snaps(g, std::span(&*s, 1), 1.3, max_seconds));
        std::vector<std::optional<search::WalkCell>> row(destinations.size());
        search::walk_row_into(g, o, s, destinations, targets, 1.3, max_seconds, row);
        EXPECT_EQ(reach.walks, row);
        stops += reach.stops.size();
        for (const auto& w : row) walks += w.has_value();
      }
    // The thresholds keep both checks from passing on empty results.
    EXPECT_GT(stops, 100u);
    EXPECT_GT(walks, 20u);
  }
}

TEST(StreetFootpaths, EqualReferenceAndHierarchy) {
  const Payload p = street_fixtures::random_grid(12, 9, 0.85, 0.001, 30);
  graph::StreetNetwork g = p.build();
  const double speed = 1.3, max_seconds = 240.0, bound = speed * max_seconds;
  const auto rows = stop_transfers(g, speed, max_seconds);
  std::map<std::uint32_t, std::vector<Snap>> snaps;
  // Each stop's snaps come from its own links. Its reference distances, with itself removed, are
  // the rows expected from it.
  for (const auto& l : g.stop_links.links) snaps[l.stop].push_back(link_snap(l));
  std::size_t i = 0, expected_rows = 0;
  for (const auto& [from, s] : snaps) {
    auto ref = reference_stops(g, s);
    ref.erase(from);
    std::vector<WalkedStop> got;
    // Rows are read in ascending order of the from stop. stop_transfers must therefore group rows
    // by origin in that order, sort each group by destination and never point back at the origin.
    for (; i < rows.size() && rows[i].from.value == from; ++i) {
      EXPECT_NE(rows[i].to.value, from);
      got.push_back({rows[i].meters, rows[i].to, rows[i].seconds});
    }
    expect_matches_reference(got, ref, bound, speed);
    for (const auto& [stop, m] : ref) expected_rows += m <= bound;
  }
  // Every row belongs to some group, and the row count equals the number of reference stops within
  // the bound.
  EXPECT_EQ(i, rows.size());
  EXPECT_EQ(rows.size(), expected_rows);
  EXPECT_GT(rows.size(), 30u);
  install_walking_hierarchy(g);
  const auto fast = stop_transfers(g, speed, max_seconds);
  ASSERT_EQ(fast.size(), rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // The hierarchy gives the same pairs, in the same order and with the same metres.
    EXPECT_EQ(std::pair(fast[k].from, fast[k].to), std::pair(rows[k].from, rows[k].to));
    EXPECT_NEAR(fast[k].meters, rows[k].meters, 1e-9);
  }
  // A zero speed or a negative budget yields no rows.
  EXPECT_TRUE(stop_transfers(g, 0.0, 10.0).empty());
  EXPECT_TRUE(stop_transfers(g, 1.0, -1.0).empty());
}

TEST(StreetFootpaths, ZeroBudgetAndSharedEdge) {
  Payload p = long_edge();
  p.links.push_back({2, 0, 0.6, 0.0});  // coincides with stop 1's link
  const graph::StreetNetwork g = p.build();
  // With a zero budget, only stops 1 and 2 reach each other. They share a point with no connector,
  // so each reaches the other at 0 m, once in each direction.
  const auto rows = stop_transfers(g, 1.0, 0.0);
  EXPECT_EQ(rows, (std::vector<FootpathRow>{{StopIdx(1), StopIdx(2), 0, 0.0}, {StopIdx(2), StopIdx(1), 0, 0.0}}));
  // Along the edge even though no vertex is within 110 m.
  const auto near = stop_transfers(g, 1.0, 110.0);
  ASSERT_FALSE(near.empty());
  EXPECT_EQ(near.front().from, StopIdx(0));
  // Stop 0's link at 520 m is 80 m from stop 1's at 600 m, within 110 m. Every link lies at least
  // 500 m from both vertices.
  EXPECT_NEAR(near.front().meters, 0.08 * 1000.0, 1e-9);
}

TEST(PointLinking, NestedParallelCallsNeverShareScratch) {
  // Called from inside parallel tasks, as the query frame does: a worker waiting in the
  // inner loop may pick up another outer task, which must find its scratch free.
  graph::StreetNetwork g = street_fixtures::random_grid(10, 12, 0.85, 0.001, 12).build();
  std::vector<std::vector<LatLon>> sets(1);
  for (int i = 0; i < 40; ++i) sets[0].emplace_back(40.7502 + 0.0002 * i, -73.9898 + 0.0002 * i);
  // The expected results are computed once, sequentially, before any hierarchy exists.
  const auto want = link_pointsets(g, sets, 1.2, 300.0, 150.0);
  const auto want_rows = stop_transfers(g, 1.2, 300.0);
  for (int round = 0; round < 2; ++round) {
    std::vector<int> same(32, 0);
    tbb::parallel_for(0, 32, [&](int k) {
      // Each of the 32 tasks recomputes both results and records whether they match exactly.
      same[k] = link_pointsets(g, sets, 1.2, 300.0, 150.0) == want && stop_transfers(g, 1.2, 300.0) == want_rows;
    });
    EXPECT_EQ(std::count(same.begin(), same.end(), 1), 32);
    // The second round compares hierarchy results with the first sequential results, so the two
    // paths must also agree exactly.
    install_walking_hierarchy(g);  // second round through the hierarchy scratch
  }
}

}  // namespace
