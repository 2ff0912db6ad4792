// Street graph construction: check order, permutation invariance, vertex
// renumbering, adjacency layout, links and the once-only caches.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <random>
#include <thread>

#include "pelmor_core/streets/graph.hpp"
#include "street_fixtures.hpp"

namespace {

using namespace pelmor_core::streets;
using namespace pelmor_core::streets::graph;
using street_fixtures::Payload;

// Three edges form a cycle through vertices 0, 1 and 2, with three stop links over two stops.
Payload triangle() {
  Payload p;
  p.vertex_count = 4;  // vertex 3 is isolated
  p.stop_count = 2;
  p.add(0, 1, 100.0, {{-73.99, 40.75}, {-73.989, 40.75}});
  p.add(1, 2, 120.0, {{-73.989, 40.75}, {-73.9895, 40.751}, {-73.989, 40.752}});
  p.add(2, 0, 150.0, {{-73.989, 40.752}, {-73.99, 40.75}});
  // The second link's -0.0 connector survives the build with its sign.
  p.links = {{0, 1, 0.5, 3.0}, {1, 2, 0.0, -0.0}, {1, 0, 1.0, 2.0}};
  return p;
}

std::expected<StreetNetwork, StreetError> build(const Payload& p) {
  return build_network(p.payload());
}

// Each case spoils the triangle, often in several places, and expects only the error the checks
// meet first.
TEST(StreetBuild, FirstErrorInCheckOrderIsReported) {
  struct Case {
    const char* name;
    void (*spoil)(Payload&);
    StreetError expected;
  };
  // Edges are checked one at a time, so an earlier edge's error wins even when its check kind
  // comes later. Edge checks precede link checks, and links are checked in order. Links also come
  // before the vertex count, whose bound is two per edge plus 65536: 65542 here.
  const Case cases[] = {
      {"offsets short", [](Payload& p) { p.offsets.pop_back(); }, {StreetErrorKind::CoordinateOffsetsMismatch, 0, 0}},
      {"lat length", [](Payload& p) { p.lats.pop_back(); }, {StreetErrorKind::CoordinateOffsetsMismatch, 0, 0}},
      {"decreasing offsets", [](Payload& p) { p.offsets[1] = 6; }, {StreetErrorKind::CoordinateOffsetsMismatch, 0, 0}},
      {"one coordinate", [](Payload& p) { p.offsets[1] = 1; }, {StreetErrorKind::TooFewCoordinates, 0, 0}},
      {"non-finite before range", [](Payload& p) {
         p.lons[4] = std::nan("");        // edge 1
         p.edges[2].to = 99;     // edge 2 (later)
         p.edges[0].length = -1; // edge 0 but a later check
       },
       {StreetErrorKind::InvalidLength, 0, 0}},
      {"non-finite", [](Payload& p) { p.lats[4] = INFINITY; p.edges[1].to = 9; }, {StreetErrorKind::NonFiniteCoordinate, 1, 0}},
      {"endpoint", [](Payload& p) { p.edges[2].from = 4; p.links[0].edge = 7; }, {StreetErrorKind::EndpointOutOfRange, 2, 4}},
      {"length nan", [](Payload& p) { p.edges[1].length = std::nan(""); }, {StreetErrorKind::InvalidLength, 1, 0}},
      {"link edge", [](Payload& p) { p.links[1].edge = 3; p.links[0].stop = 9; }, {StreetErrorKind::StopOutOfRange, 9, 2}},
      {"link edge 2", [](Payload& p) { p.links[2].edge = 3; }, {StreetErrorKind::LinkEdgeOutOfRange, 2, 3}},
      {"fraction nan", [](Payload& p) { p.links[1].fraction = std::nan(""); }, {StreetErrorKind::InvalidLink, 1, 0}},
      {"connector negative", [](Payload& p) { p.links[2].connector = -0.5; }, {StreetErrorKind::InvalidLink, 2, 0}},
      {"fraction above one", [](Payload& p) { p.links[0].fraction = 1.0000001; }, {StreetErrorKind::InvalidLink, 0, 0}},
      {"link before vertex count", [](Payload& p) { p.vertex_count = 4294967295u; p.links[1].connector = NAN; },
       {StreetErrorKind::InvalidLink, 1, 0}},
      {"vertex count", [](Payload& p) { p.vertex_count = 1u << 20; }, {StreetErrorKind::TooManyVertices, 1u << 20, 3}},
      {"one past the bound", [](Payload& p) { p.vertex_count = 6 + 65536 + 1; }, {StreetErrorKind::TooManyVertices, 65543, 3}},
  };
  // Each case starts from a fresh triangle, so spoils never accumulate.
  for (const Case& c : cases) {
    Payload p = triangle();
    c.spoil(p);
    auto g = build(p);
    ASSERT_FALSE(g) << c.name;
    EXPECT_EQ(g.error(), c.expected) << c.name << ": " << g.error().message();
  }
  // The messages carry the counts; for 24 edges the bound is 48 + 65536 = 65584.
  EXPECT_EQ((StreetError{StreetErrorKind::EndpointOutOfRange, 2, 4}).message(),
            "edge 2 has an endpoint out of range (4 vertices)");
  EXPECT_EQ((StreetError{StreetErrorKind::LinkEdgeOutOfRange, 5, 3}).message(),
            "stop link 5 references an edge out of range (3 edges)");
  EXPECT_EQ((StreetError{StreetErrorKind::TooManyVertices, 4294967295u, 24}).message(),
            "vertex_count 4294967295 exceeds 65584 for 24 edges: at most two endpoints per edge and 65536 vertices "
            "no edge touches");
}

TEST(StreetBuild, VertexCountReachesTwoPerEdgePlusTheAllowance) {
  Payload p = triangle();
  // Exactly at the bound builds. An empty payload allows 65536 vertices and fails at 65537.
  p.vertex_count = 6 + 65536;
  const auto g = build(p);
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->vertex_count(), 65542u);
  Payload empty;
  empty.vertex_count = 65536;
  EXPECT_TRUE(build(empty));
  empty.vertex_count = 65537;
  EXPECT_EQ(build(empty).error(), (StreetError{StreetErrorKind::TooManyVertices, 65537, 0}));
}

TEST(StreetBuild, LayoutOfASmallGraph) {
  const StreetNetwork g = build(triangle()).value();
  EXPECT_EQ(g.vertex_count(), 4u);
  EXPECT_EQ(g.edge_count(), 3u);
  // Each edge gives one slot at each end: 6 slots for 3 edges.
  EXPECT_EQ(g.arrays.adjacency_offsets.span().back(), 6u);
  // The isolated vertex keeps the last number and has no coordinate.
  EXPECT_EQ(g.first_slot(3), g.end_slot(3));
  EXPECT_TRUE(std::isnan(g.vertex_coordinates()[3].first));
  // Slots within a vertex follow edge order; each slot is consistent with its edge.
  for (std::uint32_t v = 0; v < g.vertex_count(); ++v)
    for (std::uint32_t s = g.first_slot(v); s < g.end_slot(v); ++s) {
      const std::uint32_t e = g.arrays.slot_edges[s];
      if (s + 1 < g.end_slot(v)) {
        EXPECT_LE(e, g.arrays.slot_edges[s + 1]);
      }
      // A slot runs along its edge in either direction.
      EXPECT_TRUE((g.edge_from(e) == v && g.edge_to(e) == g.arrays.slot_targets[s]) ||
                  (g.edge_to(e) == v && g.edge_from(e) == g.arrays.slot_targets[s]));
      EXPECT_EQ(g.arrays.slot_lengths[s], g.arrays.edge_lengths[e]);
    }
  // Vertex numbers by first appearance along internal edges.
  EXPECT_EQ(g.edge_from(0), 0u);
  EXPECT_EQ(g.edge_to(0), 1u);
  // Built links copy their edge's endpoints.
  for (const StoredLink& l : g.stop_links.links) {
    EXPECT_EQ(l.from, g.edge_from(l.edge));
    EXPECT_EQ(l.to, g.edge_to(l.edge));
  }
  // The -0.0 connector keeps its sign.
  EXPECT_TRUE(std::signbit(g.stop_links.links[1].connector));
  // Two vertex links per link, one per edge end, kept sorted.
  EXPECT_EQ(g.stop_links.vertex_links.size(), 6u);
  EXPECT_TRUE(std::is_sorted(g.stop_links.vertex_links.begin(), g.stop_links.vertex_links.end()));
  // Vertex coordinates agree with the polyline ends.
  for (std::uint32_t e = 0; e < g.edge_count(); ++e) {
    const auto c0 = g.arrays.coordinate_offsets[e], c1 = g.arrays.coordinate_offsets[e + 1] - 1;
    // Fixed units divided by 1e7 give the vertex degrees; every edge's measures start at 0.
    EXPECT_EQ(g.vertex_coordinates()[g.edge_from(e)].first, g.arrays.longitudes[c0] / 1e7);
    EXPECT_EQ(g.vertex_coordinates()[g.edge_to(e)].second, g.arrays.latitudes[c1] / 1e7);
    EXPECT_EQ(g.arrays.coordinate_measures[c0], 0.0f);
  }
  EXPECT_TRUE(g.is_symmetric());
  const ReverseAdjacency& r = g.reverse_adjacency();
  // Reverse offsets equal forward ones because every edge has a slot in each direction. Within a
  // target, sources are non-decreasing.
  EXPECT_EQ(r.offsets, std::vector<std::uint32_t>(g.arrays.adjacency_offsets.begin(), g.arrays.adjacency_offsets.end()));
  for (std::uint32_t w = 0; w < g.vertex_count(); ++w)
    for (std::uint32_t i = r.offsets[w]; i < r.offsets[w + 1]; ++i) {
      EXPECT_EQ(g.arrays.slot_targets[r.slots[i]], w);
      if (i > r.offsets[w]) {
        EXPECT_LE(r.sources[i - 1], r.sources[i]);
      }
    }
}

TEST(StreetBuild, PermutedInputGivesIdenticalArrays) {
  Payload base = street_fixtures::random_grid(9, 11, 0.9, 0.001, 6);
  // Duplicate edges and a loop make ties and bit-pattern order matter.
  base.add(3, 3, 5.0, {{-73.99, 40.75}, {-73.9899, 40.7501}, {-73.99, 40.75}});
  base.add(0, 1, 0.0, {{-73.99, 40.75}, {-73.989, 40.75}});
  base.add(0, 1, -0.0, {{-73.99, 40.75}, {-73.989, 40.75}});
  const StreetNetwork ref = base.build();
  std::mt19937 rng(5);
  for (int round = 0; round < 5; ++round) {
    Payload p = base;
    std::vector<std::uint32_t> perm(p.edges.size());
    std::iota(perm.begin(), perm.end(), 0u);
    std::shuffle(perm.begin(), perm.end(), rng);
    Payload q;
    q.vertex_count = p.vertex_count;
    q.stop_count = p.stop_count;
    std::vector<std::uint32_t> where(perm.size());
    // Edges are re-added in shuffled order; where records each original edge's new position so
    // links can be remapped.
    for (std::uint32_t k = 0; k < perm.size(); ++k) {
      const std::uint32_t i = perm[k];
      where[i] = k;
      std::vector<std::pair<double, double>> pts;
      for (std::uint32_t c = p.offsets[i]; c < p.offsets[i + 1]; ++c) pts.emplace_back(p.lons[c], p.lats[c]);
      q.add(p.edges[i].from, p.edges[i].to, p.edges[i].length, pts);
    }
    for (StopLink l : p.links) {
      l.edge = where[l.edge];
      q.links.push_back(l);
    }
    const StreetNetwork g = q.build();
    auto same = [](const auto& a, const auto& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); };
    EXPECT_TRUE(same(g.arrays.adjacency_offsets, ref.arrays.adjacency_offsets));
    EXPECT_TRUE(same(g.arrays.slot_targets, ref.arrays.slot_targets));
    EXPECT_TRUE(same(g.arrays.slot_edges, ref.arrays.slot_edges));
    EXPECT_TRUE(same(g.arrays.edge_endpoints, ref.arrays.edge_endpoints));
    EXPECT_TRUE(same(g.arrays.longitudes, ref.arrays.longitudes));
    EXPECT_TRUE(same(g.arrays.coordinate_measures, ref.arrays.coordinate_measures));
    EXPECT_TRUE(same(g.arrays.index_ids, ref.arrays.index_ids));
    EXPECT_EQ(g.stop_links.links, ref.stop_links.links);
    // Lengths compare bit for bit, so +0.0 and -0.0 count as different.
    for (std::uint32_t e = 0; e < g.edge_count(); ++e)
      EXPECT_EQ(std::bit_cast<std::uint64_t>(g.arrays.edge_lengths[e]),
                std::bit_cast<std::uint64_t>(ref.arrays.edge_lengths[e]));
  }
  // Negative zero sorts after positive zero of an otherwise equal record.
  std::vector<std::uint32_t> zero_edges;
  for (std::uint32_t e = 0; e < ref.edge_count(); ++e)
    if (ref.arrays.edge_lengths[e] == 0.0) zero_edges.push_back(e);
  ASSERT_EQ(zero_edges.size(), 2u);
  EXPECT_FALSE(std::signbit(ref.arrays.edge_lengths[zero_edges[0]]));
  EXPECT_TRUE(std::signbit(ref.arrays.edge_lengths[zero_edges[1]]));
}

TEST(StreetBuild, EmptyGraphLoopEdgeAndSaturatedLongitudes) {
  Payload empty;
  empty.vertex_count = 3;
  const StreetNetwork e = empty.build();
  EXPECT_EQ(e.vertex_count(), 3u);
  // With no edges the index has no leaves, giving level starts {0, 0}, and vertex coordinates are
  // NaN.
  EXPECT_EQ(e.level_starts, (std::vector<std::uint32_t>{0, 0}));
  EXPECT_TRUE(std::isnan(e.vertex_coordinates()[1].second));

  Payload loop;
  loop.vertex_count = 1;
  loop.stop_count = 1;
  // Longitude 250 lies out of range and clamps to the int32 maximum; the loop closes on itself.
  loop.add(0, 0, 30.0, {{250.0, 10.0}, {250.0, 10.0001}, {250.0, 10.0}});
  loop.links = {{0, 0, 0.25, 1.0}};
  const StreetNetwork g = loop.build();
  EXPECT_EQ(g.arrays.longitudes[0], 2147483647);
  // A loop still gives two slots, both at its one vertex.
  ASSERT_EQ(g.end_slot(0), 2u);
  // Its link yields a single vertex link, where the triangle gave two per link.
  EXPECT_EQ(g.stop_links.vertex_links.size(), 1u);
  EXPECT_TRUE(g.is_symmetric());
}

TEST(StreetBuild, AttributesAndElevationChecks) {
  Payload p = triangle();
  // Highway codes 1, 2 and 3 tag the caller edges, so each slot can find its caller edge after
  // renumbering.
  std::vector<std::uint8_t> highway{1, 2, 3}, surface{0, 1, 2}, smooth{0, 0, 8}, acc_f{1, 3, 7}, acc_r{1, 0, 7},
      fac{0, 0, 0}, jf{0, 1, 2}, jr{4, 3, 2};
  std::vector<std::uint16_t> flags{0, 5, 9};
  std::vector<float> sf{30, 40, 50}, sr{31, 41, 51};
  MultimodalInput m{highway, surface, smooth, flags, acc_f, acc_r, fac, fac, CarInput{sf, sr, jf, jr}};
  std::vector<float> elevations(p.lons.size(), 12.0f);
  // A NaN elevation is accepted.
  elevations[0] = std::nanf("");
  auto built = new_multimodal(p.payload(&m, std::span<const float>(elevations)));
  ASSERT_TRUE(built) << built.error().message();
  const StreetNetwork& g = *built;
  ASSERT_TRUE(g.attributes && g.car_attributes && g.coordinate_elevations);
  EXPECT_EQ(g.coordinate_elevations->size(), g.arrays.longitudes.size());
  // Per-slot values follow the slot's direction.
  for (std::uint32_t v = 0; v < g.vertex_count(); ++v)
    for (std::uint32_t s = g.first_slot(v); s < g.end_slot(v); ++s) {
      const std::uint32_t e = g.arrays.slot_edges[s];
      const bool forward = g.edge_from(e) == v;
      const std::uint8_t hw = g.attributes->edge_highway[e];  // caller edge = hw - 1
      EXPECT_EQ(g.attributes->adj_access[s], forward ? acc_f[hw - 1] : acc_r[hw - 1]);
      EXPECT_EQ(g.car_attributes->speeds[s], forward ? sf[hw - 1] : sr[hw - 1]);
    }
  // Infinite elevation and a bad speed fail before building; a highway code of 27 only after the links.
  elevations[1] = INFINITY;
  EXPECT_EQ(new_multimodal(p.payload(&m, std::span<const float>(elevations)))
                .error()
                .kind,
            StreetErrorKind::AttributeShape);
  // With a bad link and a bad highway code together, the link error wins; once the link is fixed,
  // the highway code is reported.
  highway[1] = 27;
  p.links[0].fraction = 2.0;
  EXPECT_EQ(new_multimodal(p.payload(&m, {}))
                .error()
                .kind,
            StreetErrorKind::InvalidLink);
  p.links[0].fraction = 1.0;
  EXPECT_EQ(new_multimodal(p.payload(&m, {}))
                .error()
                .kind,
            StreetErrorKind::AttributeShape);
  highway[1] = 2;
  // A zero speed fails the build.
  sr[2] = 0.0f;
  EXPECT_FALSE(new_multimodal(p.payload(&m, {})));
  sr[2] = 1e-45f;  // positive subnormal passes
  EXPECT_TRUE(new_multimodal(p.payload(&m, {})));
}

TEST(StreetBuild, CachesAreFilledOnceUnderConcurrentReaders) {
  // Eight threads hit the caches at once.
  const StreetNetwork g = street_fixtures::random_grid(30, 2).build();
  std::vector<std::thread> threads;
  std::vector<const void*> seen(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      seen[t] = g.vertex_coordinates().data();
      (void)g.reverse_adjacency();
      EXPECT_TRUE(g.is_symmetric());
    });
  for (auto& t : threads) t.join();
  // Every thread saw the same coordinate array address, so it was built once.
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [&](const void* p) { return p == seen[0]; }));
}

}  // namespace
