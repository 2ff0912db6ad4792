// Directed legs against leg rows and metre products, the equal-route tie
// rule, the same-edge leg and re-pricing under a time profile.
#include <gtest/gtest.h>

#include <random>

#include "directed_fixtures.hpp"
#include "pelmor_core/streets/legs.hpp"
#include "pelmor_core/streets/products.hpp"

namespace {

using namespace pelmor_core::streets;
using namespace pelmor_core::streets::directed;
using directed_fixtures::compiled;
using profile::CompiledStreetProfile;

// Endpoints are placed 0.0001 degrees, about 11 m, north of the snapped spot and returned as
// (latitude, longitude).
LatLon point_of(const graph::StreetNetwork& g, const Snap& s) {
  const auto [lon, lat] = paths::point_at(g, s.edge, s.fraction);
  return {lat + 0.0001, lon};
}

// Four 9×9 graphs, each searched under modes 0, 1 and 3, compare every product that can describe a
// leg.
TEST(DirectedLegs, LegsAgreeWithRowsAndMetreProducts) {
  std::mt19937_64 rng(19);
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    const graph::StreetNetwork g = directed_fixtures::random_directed(9, seed).build();
    for (std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{3}}) {
      const CompiledStreetProfile p = compiled(g, directed_fixtures::random_profile(rng, mode));
      std::vector<std::optional<Snap>> snaps;
      std::vector<std::pair<LatLon, std::optional<Snap>>> targets;
      for (int i = 0; i < 20; ++i) {
        Snap s = directed_fixtures::random_snap(rng, g);
        // Snaps 1, 7, 13 and 19 move onto snap 0's edge, keeping their own fraction and connector,
        // so same-edge pairs occur in each run.
        if (i % 6 == 1 && !snaps.empty() && snaps[0]) s.edge = snaps[0]->edge;  // same-edge pairs
        snaps.emplace_back(s);
        targets.emplace_back(point_of(g, s), s);
      }
      int legs = 0;
      for (std::size_t i = 0; i < snaps.size(); ++i) {
        const Snap& o = *snaps[i];
        // Rows, piece cells and reduced pairs all come from one search per origin; each
        // directed_leg below is a separate search that must agree with them.
        const auto rows = legs_to_snaps_impl(g, o, targets, p, point_of(g, o), 900.0, nullptr);
        const auto cells = meters_to_snaps_impl(g, o, snaps, p, 900.0, nullptr, true);
        const auto reduced = directed_meters_to_snaps(g, o, snaps, p, 900.0);
        for (std::size_t j = 0; j < snaps.size(); ++j) {
          SCOPED_TRACE(testing::Message() << "seed " << seed << " mode " << int(mode) << " pair " << i << "," << j);
          const auto leg = directed_leg(g, o, *snaps[j], p, point_of(g, o), targets[j].first, 900.0);
          ASSERT_EQ(leg.has_value(), rows[j].has_value());
          ASSERT_EQ(leg.has_value(), cells[j].has_value());
          // directed_travel_time must agree on both the seconds and on absence.
          EXPECT_EQ(leg ? std::optional(leg->seconds) : std::nullopt, directed_travel_time(g, o, *snaps[j], p, 900.0));
          if (!leg) continue;
          ++legs;
          EXPECT_EQ(leg->seconds, rows[j]->seconds);
          EXPECT_EQ(leg->street_meters, rows[j]->street_meters);
          EXPECT_EQ(leg->edges, rows[j]->edges);
          EXPECT_EQ(leg->coordinates, rows[j]->coordinates);
          EXPECT_EQ(leg->seconds, cells[j]->seconds);
          EXPECT_EQ(leg->street_meters, cells[j]->meters);
          EXPECT_EQ(leg->edges, cells[j]->pieces);
          EXPECT_EQ(reduced[j], std::pair(leg->seconds, leg->street_meters));
          // Connector metres are the plain sum of the two snaps' connector distances.
          EXPECT_EQ(leg->connector_meters, o.distance + snaps[j]->distance);
          double piece_seconds = 0.0;
          for (const TimedPiece& piece : leg->edges) piece_seconds += piece.seconds;
          const double connectors =
              static_cast<double>(connector_millis(p, o.distance) + connector_millis(p, snaps[j]->distance)) / 1000.0;
          // Reported seconds are at least the rounded-up total of piece and connector time: pieces
          // of 39.4 s plus 1.2 s of connectors give 41. The small subtraction keeps float noise
          // such as 40.0000000001 from rounding up to 41.
          EXPECT_LE(std::ceil(piece_seconds + connectors - 1e-6 - 1e-9), leg->seconds);
          // From the other side: the reverse search gives the same seconds and (ties aside) metres.
          const auto from = directed_meters_from_snaps(g, std::vector<std::optional<Snap>>{o}, *snaps[j], p, 900.0);
          ASSERT_TRUE(from[0].has_value());
          EXPECT_EQ(from[0]->first, leg->seconds);
          // Metres may differ slightly because the reverse search can add pieces in another order,
          // hence the relative tolerance.
          EXPECT_NEAR(from[0]->second, leg->street_meters, 1e-6 * (1.0 + leg->street_meters));
        }
      }
      // More than 60 of the 400 pairs per mode must yield a leg.
      EXPECT_GT(legs, 60);
    }
  }
}

// O -> A -> D and O -> B -> D, both 30 m, behind stubs S -> O and D -> T.
street_fixtures::Payload diamond(double oa, double ad, double ob, double bd) {
  street_fixtures::Payload p;
  p.vertex_count = 6;  // S 0, O 1, A 2, B 3, D 4, T 5
  const std::pair<double, double> S{0.0, 0.0}, O{0.0001, 0.0}, A{0.0002, 0.0001}, B{0.0002, -0.0001},
      D{0.0003, 0.0}, T{0.0004, 0.0};
  p.add(0, 1, 5.0, {S, O});
  p.add(1, 2, oa, {O, A});
  p.add(2, 4, ad, {A, D});
  p.add(1, 3, ob, {O, B});
  p.add(3, 4, bd, {B, D});
  p.add(4, 5, 5.0, {D, T});
  return p;
}

// Vertex numbers in the built graph are found by exact coordinate match rather than assumed from
// the payload's numbering; a miss throws.
std::uint32_t vertex_at(const graph::StreetNetwork& g, double lon, double lat) {
  for (std::uint32_t v = 0; v < g.vertex_count(); ++v)
    if (g.vertex_coordinate(v) == std::optional(std::pair{lon, lat})) return v;
  throw std::runtime_error("no vertex there");
}

// Both variants make O-A-D and O-B-D 30 m long; at 1 m/s the leg is 5 + 30 + 5 = 40 s.
TEST(DirectedLegs, EqualRoutesGoThroughTheLowerVertex) {
  // In one variant the search meets A first, in the other B; both keep the lower one.
  for (auto lengths : {std::array{10.0, 20.0, 20.0, 10.0}, std::array{20.0, 10.0, 10.0, 20.0}}) {
    const graph::StreetNetwork g = diamond(lengths[0], lengths[1], lengths[2], lengths[3]).build();
    const CompiledStreetProfile p = compiled(g, profile::flat("walk", 0, "", 1.0));
    const std::uint32_t a = vertex_at(g, 0.0002, 0.0001), b = vertex_at(g, 0.0002, -0.0001);
    const std::uint32_t s = vertex_at(g, 0.0, 0.0), t = vertex_at(g, 0.0004, 0.0);
    // S and T each touch only their stub, so the first edge found at them is that stub.
    auto stub = [&](std::uint32_t v) {
      for (std::uint32_t e = 0; e < g.edge_count(); ++e)
        if (g.edge_from(e) == v || g.edge_to(e) == v) return e;
      throw std::runtime_error("no stub");
    };
    // The fraction puts the origin at whichever stored end of the stub is S, and likewise the
    // destination at T.
    const Snap o{stub(s), g.edge_from(stub(s)) == s ? 0.0 : 1.0, 0.0};
    const Snap d{stub(t), g.edge_from(stub(t)) == t ? 0.0 : 1.0, 0.0};
    // The 1e6 budget is far above the 40 s route, so it cannot cut the search.
    const auto leg = directed_leg(g, o, d, p, {0.0, 0.0}, {0.0, 0.0004}, 1e6);
    ASSERT_TRUE(leg.has_value());
    EXPECT_EQ(leg->seconds, 40u);
    // The origin sits on S: the route leaves its stub there (share 0), then
    // the whole stub, two diamond edges and the destination's stub.
    ASSERT_EQ(leg->edges.size(), 5u);
    EXPECT_EQ(leg->edges[0], (TimedPiece{o.edge, 0.0, 0.0}));
    const std::uint32_t mid = std::min(a, b);
    const std::uint32_t first = leg->edges[2].edge;
    // Piece 0 is the zero-share start and piece 1 the whole stub, so piece 2 is the first diamond
    // edge and must touch the lower-numbered middle vertex.
    EXPECT_TRUE(g.edge_from(first) == mid || g.edge_to(first) == mid) << "lengths " << lengths[0];
    // The piece cells must break the tie the same way.
    const auto cells = meters_to_snaps_impl(g, o, std::vector<std::optional<Snap>>{d}, p, 1e6, nullptr, true);
    EXPECT_EQ(cells[0]->pieces, leg->edges);
  }
}

// A square of four 100 m edges: 0-1-2 and 0-3-2, both 200 m, under a flat 1 m/s profile.
TEST(DirectedLegs, SameEdgeLegAndTimeProfile) {
  street_fixtures::Payload base;
  base.vertex_count = 4;
  base.add(0, 1, 100.0, {{0.0, 0.0}, {0.0009, 0.0}});
  base.add(1, 2, 100.0, {{0.0009, 0.0}, {0.0009, 0.0009}});
  base.add(0, 3, 100.0, {{0.0, 0.0}, {0.0, 0.0009}});
  base.add(3, 2, 100.0, {{0.0, 0.0009}, {0.0009, 0.0009}});
  const graph::StreetNetwork g = base.build();
  const CompiledStreetProfile p = compiled(g, profile::flat("walk", 0, "", 1.0));
  std::uint32_t e01 = 0;
  // The wanted edge is the only one with latitude 0 at both ends, the edge 0-1; the scan assumes
  // it exists.
  while (!(g.arrays.coordinate_offsets[e01 + 1] - g.arrays.coordinate_offsets[e01] >= 2 &&
           g.arrays.latitudes[g.arrays.coordinate_offsets[e01]] == 0 &&
           g.arrays.latitudes[g.arrays.coordinate_offsets[e01 + 1] - 1] == 0))
    ++e01;
  // Fractions are mirrored when the edge is stored the other way, so the origin always sits 20 m
  // and the destination 70 m from vertex 0.
  const bool stored_east = g.arrays.longitudes[g.arrays.coordinate_offsets[e01]] == 0;
  const Snap o{e01, stored_east ? 0.2 : 0.8, 3.0}, d{e01, stored_east ? 0.7 : 0.3, 4.0};
  const auto leg = directed_leg(g, o, d, p, {-0.00003, 0.00018}, {0.00004, 0.00063}, 1e6);
  ASSERT_TRUE(leg.has_value());
  // 57 s is the 50 m between the feet plus 7 s for the 3 m and 4 m connectors.
  EXPECT_EQ(leg->seconds, 57u);
  EXPECT_DOUBLE_EQ(leg->street_meters, 50.0);
  EXPECT_EQ(leg->connector_meters, 7.0);
  ASSERT_EQ(leg->edges.size(), 1u);
  EXPECT_EQ(leg->edges[0].edge, e01);
  EXPECT_NEAR(leg->edges[0].share, 0.5, 1e-12);
  EXPECT_NEAR(leg->edges[0].seconds, 50.0, 1e-9);
  // origin, foot, the densified edge's middle coordinate, foot, destination
  ASSERT_EQ(leg->coordinates.size(), 5u);
  // Geometry points are (longitude, latitude), so the origin (-0.00003, 0.00018) in latitude-first
  // form appears swapped.
  EXPECT_EQ(leg->coordinates[2], (paths::Point{0.00045, 0.0}));
  EXPECT_EQ(leg->coordinates.front(), (paths::Point{0.00018, -0.00003}));
  EXPECT_EQ(leg->coordinates.back(), (paths::Point{0.00063, 0.00004}));

  // Searching under costs four times higher on the direct edge, reporting true seconds.
  std::vector<double> m(g.edge_count(), 1.0);
  // The direct edge now costs 400 in the search, more than the 300 m way around the other three
  // edges.
  m[e01] = 4.0;
  const auto perceived = profile::weighted(p, m, g.arrays.slot_edges.span());
  ASSERT_TRUE(perceived.has_value());
  const Snap far{e01, stored_east ? 1.0 : 0.0, 0.0};
  const std::vector<std::optional<Snap>> dests{far};
  const auto plain = meters_to_snaps_impl(g, {e01, stored_east ? 0.0 : 1.0, 0.0}, dests, p, 1e6, nullptr, true);
  // Passing the plain profile as the time profile makes the search pick the detour yet report its
  // true 300 s.
  const auto timed = meters_to_snaps_impl(g, {e01, stored_east ? 0.0 : 1.0, 0.0}, dests, *perceived, 1e6, &p, true);
  EXPECT_EQ(plain[0]->seconds, 100u);
  EXPECT_EQ(plain[0]->meters, 100.0);
  EXPECT_EQ(timed[0]->seconds, 300u);  // around the square, priced at its true 300 s
  EXPECT_EQ(timed[0]->meters, 300.0);
  double total = 0.0;
  for (const auto& piece : timed[0]->pieces) total += piece.seconds;
  EXPECT_EQ(total, 300.0);
  // With the last flag false the search keeps no pieces.
  const auto reduced = meters_to_snaps_impl(g, {e01, stored_east ? 0.0 : 1.0, 0.0}, dests, *perceived, 1e6, &p, false);
  EXPECT_TRUE(reduced[0]->pieces.empty());
  // A NaN budget yields no leg at all.
  EXPECT_FALSE(directed_leg(g, o, d, p, {0.0, 0.0}, {0.0, 0.0}, std::nan("")).has_value());
}

}  // namespace
