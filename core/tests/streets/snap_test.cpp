// Snapping against a brute-force scan of every segment, and its edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "pelmor_core/streets/snap.hpp"
#include "street_fixtures.hpp"

namespace {

using namespace pelmor_core::streets;
using pelmor_core::timetable::StopIdx;
using street_fixtures::Payload;

// Nearest segment over the whole graph: smallest distance, then lower edge, then lower fraction.
std::optional<Snap> brute_snap(const graph::StreetNetwork& g, double lat, double lon, double max) {
  std::optional<Snap> best;
  for (std::uint32_t e = 0; e < g.edge_count(); ++e)
    for (std::uint32_t k = g.arrays.coordinate_offsets[e]; k + 1 < g.arrays.coordinate_offsets[e + 1]; ++k) {
      const auto [d, f] = foot_on_segment(g, e, k, lat, lon);
      if (!(d <= max)) continue;
      if (!best || d < best->distance || (d == best->distance && (e < best->edge || (e == best->edge && f < best->fraction))))
        best = Snap{e, f, d};
    }
  return best;
}

TEST(Snap, EqualsBruteForceOnRandomPoints) {
  const graph::StreetNetwork g = street_fixtures::random_grid(25, 4, 0.6, 0.0015).build();
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> lon(-74.0, -73.95), lat(40.74, 40.79);
  const double maxes[] = {0.0, 10.0, 40.0, 150.0, 1600.0};
  int snapped = 0;
  for (int i = 0; i < 600; ++i) {
    double la = lat(rng), lo = lon(rng);
    if (i % 10 == 0) {  // exactly on a stored coordinate: ties between the edges meeting there
      const std::uint32_t c = static_cast<std::uint32_t>(rng() % g.arrays.longitudes.size());
      lo = g.arrays.longitudes[c] / 1e7;
      la = g.arrays.latitudes[c] / 1e7;
    }
    const double max = maxes[i % 5];
    const auto got = snap(g, la, lo, max);
    const auto want = brute_snap(g, la, lo, max);
    ASSERT_EQ(got.has_value(), want.has_value()) << i;
    if (got) {
      ++snapped;
      EXPECT_EQ(*got, *want) << i;
    }
  }
  EXPECT_GT(snapped, 300);
}

Payload two_parallel_edges() {
  Payload p;
  p.vertex_count = 4;
  p.stop_count = 2;
  p.add(0, 1, 100.0, {{0.0, 0.0}, {0.001, 0.0}});
  p.add(2, 3, 100.0, {{0.0, 0.0002}, {0.001, 0.0002}});
  return p;
}

TEST(Snap, TiesAndRefusals) {
  const graph::StreetNetwork g = two_parallel_edges().build();
  // Equidistant from both edges: the lower internal edge wins.
  const auto s = snap(g, 0.0001, 0.0005, 1600.0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->edge, 0u);
  EXPECT_NEAR(s->fraction, 0.5, 1e-9);
  EXPECT_NEAR(s->distance, 0.0001 * 110574.0, 0.5);
  // On a stored coordinate: distance 0 and the coordinate's measure share.
  const auto on = snap(g, 0.0, 0.001, 0.0);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->distance, 0.0);
  // max 0 off the line, non-finite input, negative max: none.
  EXPECT_FALSE(snap(g, 0.00000001, 0.0005, 0.0));
  EXPECT_FALSE(snap(g, std::nan(""), 0.0, 10.0));
  EXPECT_FALSE(snap(g, 0.0, INFINITY, 10.0));
  EXPECT_FALSE(snap(g, 0.0, 0.0, -1.0));
  EXPECT_FALSE(snap(g, 0.0, 0.0, std::nan("")));
  EXPECT_TRUE(snap(g, 0.0, 0.0, -0.0));
  // Nothing within the maximum.
  EXPECT_FALSE(snap(g, 0.01, 0.0005, 500.0));
  // A segment 40 m away is found with the default maximum, not one of 32 m.
  EXPECT_TRUE(snap(g, -0.00036, 0.0005, 1600.0));
  EXPECT_FALSE(snap(g, -0.00036, 0.0005, 32.0));
}

TEST(Snap, HighLatitudeSearchesEveryLongitude) {
  Payload p;
  p.vertex_count = 2;
  p.add(0, 1, 10.0, {{100.0, 89.99999}, {100.00001, 89.99999}});
  const auto g = p.build();
  const index::Box box = snap_box(89.99999, -80.0, 32.0);
  EXPECT_EQ(box.min_x, saturate_cast<std::int32_t>(std::floor((-80.0 - 180.0) * 1e7)));
  EXPECT_TRUE(snap(g, 89.99999, -80.0, 32.0));
}

// Short segments on both sides of ±180°, some crossing it the short way, some
// ending exactly on 180 or -180; every snap near the line equals the full scan.
TEST(Snap, EqualsBruteForceAcrossTheAntimeridian) {
  std::mt19937_64 rng(27);
  std::uniform_int_distribution<std::int32_t> offset(-4000, 4000), lat_units(-2000, 2000);
  const auto lon_of = [](std::int32_t units) {  // units east of 180 degrees, brought into range
    std::int64_t x = std::int64_t{1800000000} + units;
    if (x > 1800000000) x -= 3600000000;
    return static_cast<double>(x) / 1e7;
  };
  Payload p;
  p.vertex_count = 80;
  for (std::uint32_t e = 0; e < 40; ++e) {
    const std::int32_t a = e % 5 == 0 ? 0 : offset(rng), b = e % 7 == 0 ? -offset(rng) : offset(rng);
    const double y0 = (100000000 + lat_units(rng)) / 1e7, y1 = (100000000 + lat_units(rng)) / 1e7;
    // The first kind of edge ends on +180, the second starts on -180.
    const double x0 = e % 5 == 0 ? -180.0 : lon_of(a), x1 = e % 7 == 0 ? 180.0 : lon_of(b);
    p.add(2 * e, 2 * e + 1, 10.0, {{x0, y0}, {x1, y1}});
  }
  const auto g = p.build();
  std::uniform_real_distribution<double> dx(-0.0005, 0.0005), dy(-0.0003, 0.0003);
  const double maxes[] = {0.0, 5.0, 40.0, 1600.0};
  int snapped = 0;
  for (int i = 0; i < 800; ++i) {
    double lon = 180.0 + dx(rng);
    if (lon > 180.0) lon -= 360.0;
    const double lat = 10.0 + dy(rng), max = maxes[i % 4];
    const auto got = snap(g, lat, lon, max);
    const auto want = brute_snap(g, lat, lon, max);
    ASSERT_EQ(got.has_value(), want.has_value()) << i << " " << lat << " " << lon << " " << max;
    if (got) {
      ++snapped;
      EXPECT_EQ(*got, *want) << i;
    }
  }
  EXPECT_GT(snapped, 400);
  // The point halfway along a crossing segment lies on it, and so do the
  // segment's ends written either way round.
  Payload q;
  q.vertex_count = 2;
  q.add(0, 1, 22.0, {{179.9999, 10.0}, {-179.9999, 10.0}});
  const auto h = q.build();
  for (const double lon : {180.0, -180.0, 179.99995, -179.99995, 179.9999, -179.9999}) {
    const auto s = snap(h, 10.0, lon, 5.0);
    ASSERT_TRUE(s) << lon;
    EXPECT_LT(s->distance, 1e-6) << lon;
  }
}

TEST(Snap, ZeroLengthEdgeGivesFractionZero) {
  Payload p;
  p.vertex_count = 2;
  p.add(0, 1, 0.0, {{0.0, 0.0}, {0.0, 0.0}});
  const auto s = snap(p.build(), 0.0001, 0.0, 100.0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->fraction, 0.0);
  EXPECT_NEAR(s->distance, 11.06, 0.01);
}

TEST(Snap, StopSnapsPickTheSmallestConnectorFirstOfEquals) {
  Payload p = two_parallel_edges();
  p.links = {{0, 0, 0.1, 12.0}, {1, 1, 0.3, 8.5}, {0, 1, 0.2, 8.5}, {1, 0, 0.4, 8.5}};
  const auto g = p.build();
  const auto s0 = stop_snap(g, StopIdx(0));
  ASSERT_TRUE(s0);
  EXPECT_EQ(s0->distance, 8.5);
  EXPECT_EQ(s0->fraction, 0.2);
  EXPECT_EQ(stop_snap(g, StopIdx(1))->fraction, 0.3);
  EXPECT_EQ(stop_snaps(g, StopIdx(0)).size(), 2u);
  p.stop_count = 3;
  EXPECT_FALSE(stop_snap(p.build(), StopIdx(2)));
}

}  // namespace
