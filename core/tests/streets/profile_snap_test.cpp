// Snapping restricted to the edges a profile or a mode bit may use, against a
// filtered brute-force scan and on a footway beside a road.
#include <gtest/gtest.h>

#include <random>

#include "directed_fixtures.hpp"
#include "pelmor_core/streets/directed.hpp"
#include "pelmor_core/streets/profile_snap.hpp"

namespace {

using namespace pelmor_core::streets;
using street_fixtures::Payload;

// A footway (walking only) next to the point and a road 44 m away.
struct FootwayAndRoad {
  // These are per-edge columns, footway first and road second. Forward and reverse access 1 open
  // the footway to walking only. Forward access 8 and reverse access 0 make the road car-only and
  // one-way. All flags are zero.
  Payload base;
  std::vector<std::uint8_t> highway{20, 3}, zeros{0, 0}, fw{1, 8}, rv{1, 0};
  std::vector<std::uint16_t> flags{0, 0};
  std::vector<float> speeds{30.f, 30.f};
  std::vector<std::uint8_t> junctions{0, 0};
  FootwayAndRoad() {
    base.vertex_count = 4;
    // Coordinates are given as (lon, lat), so the footway lies at latitude 0.0001 and the road at
    // latitude 0.00046.
    base.add(0, 1, 100.0, {{0.0, 0.0001}, {0.0009, 0.0001}});
    base.add(2, 3, 100.0, {{0.0, 0.00046}, {0.0009, 0.00046}});  // one-way for cars
  }
  graph::StreetNetwork build(bool attributes) const {
    graph::MultimodalInput in{highway, zeros, zeros, flags, fw, rv, zeros, zeros,
                              graph::CarInput{speeds, speeds, junctions, junctions}};
    auto g = graph::new_multimodal(base.payload(attributes ? &in : nullptr));
    if (!g) throw std::runtime_error(g.error().message());
    return std::move(*g);
  }
};

// Finds an edge by the stored fixed-point latitude of its first coordinate. Here 0.0001° is stored
// as 1000 and 0.00046° as 4600.
std::uint32_t edge_at_lat(const graph::StreetNetwork& g, std::int32_t y) {
  for (std::uint32_t e = 0; e < g.edge_count(); ++e)
    if (g.arrays.latitudes[g.arrays.coordinate_offsets[e]] == y) return e;
  throw std::runtime_error("no edge");
}

TEST(ProfileSnap, SkipsEdgesTheModeCannotUse) {
  const FootwayAndRoad fx;
  const graph::StreetNetwork g = fx.build(true);
  const std::uint32_t footway = edge_at_lat(g, 1000), road = edge_at_lat(g, 4600);
  auto car = profile::compile_profile(g, profile::flat("car", 3, "", 10.0));
  auto walk = profile::compile_profile(g, profile::flat("walk", 0, "", 1.0));
  ASSERT_TRUE(car && walk);
  // The point is 0.00004° (about 4.4 m) south of the footway and 0.0004° (about 44 m) from the
  // road, so both lie inside a 100 m reach.
  const double lat = 0.00006, lon = 0.0004;
  // Plain snapping ignores modes and takes the nearer footway.
  EXPECT_EQ(snap(g, lat, lon, 100.0)->edge, footway);
  const auto by_car = snap_for_profile(g, *car, lat, lon, 100.0);
  ASSERT_TRUE(by_car.has_value());
  EXPECT_EQ(by_car->edge, road);
  EXPECT_NEAR(by_car->distance, 0.0004 * 110574.3, 0.5);
  EXPECT_EQ(snap_for_profile(g, *walk, lat, lon, 100.0)->edge, footway);
  EXPECT_FALSE(snap_for_profile(g, *car, lat, lon, 30.0).has_value());  // the road is beyond reach
  // A NaN latitude snaps nowhere.
  EXPECT_FALSE(snap_for_profile(g, *car, std::nan(""), lon, 100.0).has_value());
  // Mode bits: cars (8) find the road, e-scooters (4) nothing, a plain graph nothing at all.
  EXPECT_EQ(snap_for_mode_bit(g, 8, lat, lon, 100.0)->edge, road);
  EXPECT_FALSE(snap_for_mode_bit(g, 4, lat, lon, 1000.0).has_value());
  // Without attributes there are no mode bits, so no edge qualifies for any bit.
  EXPECT_FALSE(snap_for_mode_bit(fx.build(false), 1, lat, lon, 100.0).has_value());
}

TEST(ProfileSnap, EqualsFilteredBruteForce) {
  std::mt19937_64 rng(6);
  const graph::StreetNetwork g = directed_fixtures::random_directed(12, 3).build();
  const auto p = profile::compile_profile(g, directed_fixtures::random_profile(rng, 3));
  ASSERT_TRUE(p.has_value());
  std::uniform_real_distribution<double> lon(-73.992, -73.978), lat(40.748, 40.762);
  int snapped = 0;
  for (int i = 0; i < 300; ++i) {
    // Odd rounds use an 80 m reach and even rounds 400 m, so both misses and hits occur.
    const double la = lat(rng), lo = lon(rng), max = i % 2 ? 80.0 : 400.0;
    std::optional<Snap> want;
    // An edge qualifies when the profile permits either of its slots, and every segment of it is
    // measured. The negated test drops distances above max as well as NaN. Ties go to the smaller
    // edge, then to the smaller fraction.
    for (std::uint32_t e = 0; e < g.edge_count(); ++e) {
      const auto [fw, rv] = directed::edge_slots(g, e);
      if (!directed::permitted(*p, fw) && !directed::permitted(*p, rv)) continue;
      for (std::uint32_t k = g.arrays.coordinate_offsets[e]; k + 1 < g.arrays.coordinate_offsets[e + 1]; ++k) {
        const auto [d, f] = foot_on_segment(g, e, k, la, lo);
        if (!(d <= max)) continue;
        if (!want || d < want->distance || (d == want->distance && (e < want->edge || (e == want->edge && f < want->fraction))))
          want = Snap{e, f, d};
      }
    }
    const auto got = snap_for_profile(g, *p, la, lo, max);
    ASSERT_EQ(got, want) << i;
    snapped += got.has_value();
  }
  // At least a third of the queries must snap, so the comparison is not mostly between two empty
  // results.
  EXPECT_GT(snapped, 100);
}

}  // namespace
