// Densification, numeric conversions and the packed spatial index.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "pelmor_core/streets/geo.hpp"
#include "pelmor_core/streets/index.hpp"
#include "pelmor_core/streets/numeric.hpp"

namespace {

using namespace pelmor_core::streets;
using index::Box;

// Fixed units are 1e-7 degree. Exact halves round to even, NaN gives 0, and out-of-range values
// clamp to the int32 limits.
TEST(StreetNumeric, ConversionsSaturateRoundHalfEvenAndMapNanToZero) {
  EXPECT_EQ(degrees_to_fixed(0.00000005), 0);   // 0.5 units rounds to even 0
  EXPECT_EQ(degrees_to_fixed(0.00000015), 2);   // 1.5 -> 2
  EXPECT_EQ(degrees_to_fixed(-0.00000025), -2); // -2.5 -> -2
  EXPECT_EQ(degrees_to_fixed(std::nan("")), 0);
  EXPECT_EQ(degrees_to_fixed(300.0), 2147483647);
  EXPECT_EQ(degrees_to_fixed(-300.0), -2147483648);
  // saturate_cast clamps to the target range and truncates, so 4294967294.9 becomes 4294967294.
  EXPECT_EQ(saturate_cast<std::uint32_t>(-5.0), 0u);
  EXPECT_EQ(saturate_cast<std::uint32_t>(1e12), 4294967295u);
  EXPECT_EQ(saturate_cast<std::uint32_t>(4294967294.9), 4294967294u);
  EXPECT_EQ(saturate_cast<std::uint64_t>(std::numeric_limits<double>::infinity()),
            std::numeric_limits<std::uint64_t>::max());
  // A NaN on either side yields the other operand.
  EXPECT_EQ(min_ignoring_nan(std::nan(""), 3.0), 3.0);
  EXPECT_EQ(min_ignoring_nan(3.0, std::nan("")), 3.0);
}

TEST(Densify, SplitsLongSegmentsAndMeasuresEdges) {
  // Edge 0: one short segment (about 11 m); edge 1: about 250 m north; edge 2: two identical points.
  const std::vector<std::uint32_t> offsets{0, 2, 4, 6};
  // Coordinates in fixed units; edge 1 runs 22500 units north.
  const std::vector<std::int32_t> xs{0, 1000, 100, 100, 5, 5};
  const std::vector<std::int32_t> ys{0, 0, 0, 22500, 7, 7};
  const auto d = geo::densify(offsets, xs, ys, std::nullopt);
  // Only edge 1 is split, into three pieces of 7500, growing from two points to four.
  ASSERT_EQ(d.offsets, (std::vector<std::uint32_t>{0, 2, 6, 8}));
  // Measures restart at 0 on each edge and grow along it; edge 1's last measure is its length in
  // metres.
  EXPECT_EQ(d.measures[0], 0.0f);
  EXPECT_EQ(d.xs[2], 100);
  EXPECT_EQ(d.ys[3], 7500);
  EXPECT_EQ(d.ys[4], 15000);
  EXPECT_EQ(d.ys[5], 22500);
  EXPECT_EQ(d.measures[2], 0.0f);
  EXPECT_NEAR(d.measures[5], 22500 / 1e7 * 110574.0, 1.0);
  EXPECT_LE(d.measures[4], d.measures[5]);
  // Two identical points both measure 0.
  EXPECT_EQ(d.measures[6], 0.0f);
  EXPECT_EQ(d.measures[7], 0.0f);
}

TEST(Densify, AntimeridianMeasuresWrappedButInterpolatesPlain) {
  // From 179.9995 to -179.9995 degrees: about 111 m the short way -> 2 pieces.
  const std::vector<std::uint32_t> offsets{0, 2};
  // Fixed units for ±179.9995°.
  const std::vector<std::int32_t> xs{1799995000, -1799995000};
  const std::vector<std::int32_t> ys{0, 0};
  const std::vector<float> el{10.0f, 20.0f};
  const auto d = geo::densify(offsets, xs, ys, std::span<const float>(el));
  ASSERT_EQ(d.xs.size(), 3u);
  EXPECT_EQ(d.xs[1], 0);  // plain difference: the midpoint lies at 0 degrees
  // Elevation is interpolated linearly: midway between 10 and 20 is 15.
  EXPECT_EQ((*d.elevations)[1], 15.0f);
  EXPECT_EQ((*d.elevations)[2], 20.0f);
}

TEST(Densify, DedupConsecutive) {
  using P = std::vector<std::pair<double, double>>;
  // Consecutive duplicates are dropped.
  EXPECT_EQ(geo::dedup_consecutive(P{{1, 2}, {1, 2}, {3, 4}, {3, 4}}), (P{{1, 2}, {3, 4}}));
  // A list that would shrink to a single point is returned unchanged.
  EXPECT_EQ(geo::dedup_consecutive(P{{1, 2}, {1, 2}}), (P{{1, 2}, {1, 2}}));
  EXPECT_EQ(geo::dedup_consecutive(P{}), P{});
}

// Fixed expected keys pin hilbert_key's exact output at corners and sample cells.
TEST(PackedIndex, HilbertKeyGoldenValues) {
  const std::tuple<std::uint16_t, std::uint16_t, std::uint64_t> cases[] = {
      {0, 0, 0},
      {1, 0, 1},
      {0, 1, 3},
      {65535, 0, 4294967295ull},
      {0, 65535, 1431655765ull},
      {65535, 65535, 2863311530ull},
      {32768, 0, 3937053354ull},
      {0, 32768, 1073741824ull},
      {12345, 54321, 1555040834ull},
  };
  for (auto [x, y, key] : cases) EXPECT_EQ(index::hilbert_key(x, y), key) << x << "," << y;
}

TEST(PackedIndex, QuantiseAndLevelStarts) {
  // A value at or below the low bound gives 0, the high bound gives 65535, and the midpoint of
  // 0..10 rounds down to 32767.
  EXPECT_EQ(index::quantise(5, 10, 10), 0);
  EXPECT_EQ(index::quantise(10, 0, 10), 65535);
  EXPECT_EQ(index::quantise(5, 0, 10), 32767);
  EXPECT_EQ(index::quantise(-2147483648, -2147483648, 2147483647), 0);
  // Levels group up to 16 nodes each: 17 leaves need 2 parents and 1 root, 100 need 7 and 1, 300
  // need 19, 2 and 1. One leaf, or none, has no upper level.
  EXPECT_EQ(index::level_starts_for(0), (std::vector<std::uint32_t>{0, 0}));
  EXPECT_EQ(index::level_starts_for(1), (std::vector<std::uint32_t>{0, 1}));
  for (std::uint32_t n = 2; n <= 16; ++n) EXPECT_EQ(index::level_starts_for(n), (std::vector<std::uint32_t>{0, n, n + 1}));
  EXPECT_EQ(index::level_starts_for(17), (std::vector<std::uint32_t>{0, 17, 19, 20}));
  EXPECT_EQ(index::level_starts_for(100), (std::vector<std::uint32_t>{0, 100, 107, 108}));
  EXPECT_EQ(index::level_starts_for(300), (std::vector<std::uint32_t>{0, 300, 319, 321, 322}));
}

TEST(PackedIndex, EmptyAndSingleLeaf) {
  // out starts non-empty to show that a query replaces its contents.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out{{9, 9}}, stack;
  // One edge offset and no coordinates: an index with no leaves.
  const auto empty = index::build_index(std::vector<std::uint32_t>{0}, {}, {});
  EXPECT_EQ(empty.level_starts, (std::vector<std::uint32_t>{0, 0}));
  index::query_packed_index(empty.boxes, empty.ids, empty.level_starts, Box{-100, -100, 100, 100}, out, stack);
  EXPECT_TRUE(out.empty());
  const std::vector<std::int32_t> xs{0, 10}, ys{0, 10};
  // One edge with a single segment from (0,0) to (10,10).
  const auto one = index::build_index(std::vector<std::uint32_t>{0, 2}, xs, ys);
  EXPECT_EQ(one.level_starts, (std::vector<std::uint32_t>{0, 1}));
  // Touching only the corner counts.
  index::query_packed_index(one.boxes, one.ids, one.level_starts, Box{10, 10, 20, 20}, out, stack);
  EXPECT_EQ(out, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}}));
  // One unit past the corner misses.
  index::query_packed_index(one.boxes, one.ids, one.level_starts, Box{11, 10, 20, 20}, out, stack);
  EXPECT_TRUE(out.empty());
}

TEST(PackedIndex, QueryMatchesBruteForceOnRandomSegments) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<std::int32_t> coord(-5000, 5000), step(-300, 300);
  std::vector<std::uint32_t> offsets{0};
  std::vector<std::int32_t> xs, ys;
  for (int e = 0; e < 400; ++e) {
    const int n = 2 + e % 3;
    // Every seventh polyline starts at y 42, so some boxes share coordinates.
    std::int32_t x = coord(rng), y = e % 7 == 0 ? 42 : coord(rng);  // some share one y
    for (int k = 0; k < n; ++k) {
      xs.push_back(x);
      ys.push_back(y);
      x += step(rng);
      y += step(rng);
    }
    offsets.push_back(static_cast<std::uint32_t>(xs.size()));
  }
  const auto idx = index::build_index(offsets, xs, ys);
  // The box array holds exactly the nodes of all levels.
  ASSERT_EQ(idx.boxes.size(), idx.level_starts.back());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out, stack;
  for (int q = 0; q < 200; ++q) {
    // Widths 0 to 1600 and heights 0 to 600, including zero-area boxes.
    const std::int32_t x = coord(rng), y = coord(rng), w = q % 5 * 400, h = q % 3 * 300;
    const Box box{x, y, x + w, y + h};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expect;
    // Brute force: each segment's bounding box is tested with inclusive overlap, in edge then
    // segment order. The query must return the same pairs in the same order.
    for (std::uint32_t e = 0; e + 1 < offsets.size(); ++e)
      for (std::uint32_t k = offsets[e]; k + 1 < offsets[e + 1]; ++k) {
        const Box b{std::min(xs[k], xs[k + 1]), std::min(ys[k], ys[k + 1]), std::max(xs[k], xs[k + 1]),
                    std::max(ys[k], ys[k + 1])};
        if (box.max_x >= b.min_x && b.max_x >= box.min_x && box.max_y >= b.min_y && b.max_y >= box.min_y)
          expect.emplace_back(e, k);
      }
    index::query_packed_index(idx.boxes, idx.ids, idx.level_starts, box, out, stack);
    EXPECT_EQ(out, expect);
  }
}

}  // namespace
