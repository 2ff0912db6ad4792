// Street layers: edge rows with and without attributes, loop permissions, and
// connector points along their edges, also across ±180°.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "pelmor_core/streets/layers.hpp"
#include "street_fixtures.hpp"

namespace {

using namespace pelmor_core::streets;
using street_fixtures::Payload;

// Builds the same three edges twice, once plain and once with per-edge attributes; only the
// attributed network yields highway and permissions.
TEST(StreetLayers, EdgeRowsWithAndWithoutAttributes) {
  Payload p;
  p.vertex_count = 3;
  p.add(0, 1, 100.0, {{10.0, 1.0}, {10.0009, 1.0}});
  // A loop from vertex 1 to itself whose three-point shape returns to its start.
  p.add(1, 1, 7.0, {{10.0009, 1.0}, {10.0009, 1.00002}, {10.0009, 1.0}});  // a loop
  p.add(1, 2, 50.0, {{10.0009, 1.0}, {10.0009, 1.00045}});
  const graph::StreetNetwork plain = p.build();
  const auto rows = layers::edge_layer(plain);
  ASSERT_EQ(rows.size(), 3u);
  for (std::uint32_t e = 0; e < 3; ++e) {
    EXPECT_EQ(rows[e].length, plain.arrays.edge_lengths[e]);
    EXPECT_FALSE(rows[e].highway.has_value());
    EXPECT_FALSE(rows[e].permissions.has_value());
    const std::uint32_t first = plain.arrays.coordinate_offsets[e];
    ASSERT_EQ(rows[e].xs.size(), plain.arrays.coordinate_offsets[e + 1] - first);
    // Stored coordinates are integers scaled by 1e7, so multiplying by 1e-7 gives degrees.
    EXPECT_EQ(rows[e].xs[0], plain.arrays.longitudes[first] * 1e-7);
    EXPECT_EQ(rows[e].ys.back(), plain.arrays.latitudes[plain.arrays.coordinate_offsets[e + 1] - 1] * 1e-7);
  }

  // The highway values are distinct, so a row's highway tells which input position it came from.
  const std::vector<std::uint8_t> highway{3, 9, 12}, zeros{0, 0, 0}, fw{1, 2, 4}, rv{8, 16, 31};
  const std::vector<std::uint16_t> flags{0, 0, 0};
  graph::MultimodalInput in{highway, zeros, zeros, flags, fw, rv, zeros, zeros, {}};
  auto g = graph::new_multimodal(p.payload(&in));
  ASSERT_TRUE(g.has_value());
  const auto attributed = layers::edge_layer(*g);
  for (std::uint32_t e = 0; e < 3; ++e) {
    // The index of the row's highway in the input picks the expected forward and reverse
    // permissions, whatever order the rows come in.
    const auto caller = std::find(highway.begin(), highway.end(), *attributed[e].highway) - highway.begin();
    // A loop's first slot is its forward one, the second its reverse one.
    EXPECT_EQ(attributed[e].permissions, std::pair(fw[caller], rv[caller])) << e;
  }
}

TEST(StreetLayers, ConnectorPointsAlongTheirEdges) {
  Payload p;
  p.vertex_count = 4;
  p.stop_count = 5;
  p.add(0, 1, 100.0, {{10.0, 1.0}, {10.0009, 1.0}});
  p.add(2, 3, 30.0, {{179.9999, -5.0}, {-179.9999, -5.0}});  // across ±180°
  // Each link gives a stop, an edge, a fraction along the edge and a connector value. Edge 0's
  // fractions 0, 1 and 0.5 land at its start, end and midpoint.
  p.links = {{0, 0, 0.0, 3.0}, {1, 0, 1.0, 4.0}, {2, 0, 0.5, 5.0}, {3, 1, 0.25, 6.0}, {4, 1, 0.75, 7.0}};
  const graph::StreetNetwork g = p.build();
  const auto rows = layers::connector_layer(g);
  ASSERT_EQ(rows.size(), 5u);
  // 10° scaled by 1e7 is 100000000, so this confirms that edge 0's shape starts at its first given
  // point.
  const bool stored_forward = g.arrays.longitudes[g.arrays.coordinate_offsets[g.stop_links.links[0].edge]] == 100000000;
  ASSERT_TRUE(stored_forward);
  EXPECT_EQ(rows[0], (layers::ConnectorRow{0, 3.0, 10.0, 1.0}));
  EXPECT_NEAR(rows[1].longitude, 10.0009, 1e-12);
  EXPECT_NEAR(rows[2].longitude, 10.00045, 1e-9);
  EXPECT_NEAR(rows[2].latitude, 1.0, 1e-12);
  // On the short arc: a quarter of the way from 179.9999° is 179.99995°, three quarters -179.99995°.
  EXPECT_NEAR(rows[3].longitude, 179.99995, 1e-7);
  EXPECT_NEAR(rows[4].longitude, -179.99995, 1e-7);
  // Interpolation across the antimeridian must wrap back into [-180, 180].
  for (const auto& r : rows) EXPECT_LE(std::fabs(r.longitude), 180.0);
  EXPECT_EQ(rows[4].stop, 4u);
  EXPECT_EQ(rows[4].connector, 7.0);
}

}  // namespace
