// Emissions arithmetic: rounding to the microgram and floors without library
// calls agree with the standard functions, and the division-free bucket bound
// never exceeds the exact bucket.
#include "pelmor_core/routers/mc/grams.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using namespace pelmor_core::routers::mc;

// Four kinds of input: uniform values in ±1e6, whole multiples of half a microgram (rounding
// ties), random mantissas over a wide exponent range with random sign, and the next double above
// or below an integer (floor edges).
double random_value(std::mt19937_64& rng, int kind) {
  switch (kind) {
    case 0: return std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
    case 1: return double(std::int64_t(rng() % 2000000) - 1000000) * 0.5e-6;  // halves of a microgram
    case 2: return std::ldexp(double(rng() >> 11), int(rng() % 130) - 60) * ((rng() & 1) ? 1 : -1);
    default: return std::nextafter(double(std::int64_t(rng() % 1000) - 500), (rng() & 1) ? 1e9 : -1e9);
  }
}

TEST(McGrams, FastRoundingAndFloorAgreeWithTheStandardOnes) {
  std::mt19937_64 rng(11);
  // Signed zeros, halves, a tie at large magnitude, a huge value and both infinities are checked
  // one by one.
  for (const double special : {0.0, -0.0, 0.5, -0.5, 2.5e-7, 4503599627370496.5, 1e300,
                               std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(floor_of(special), std::floor(special)) << special;
    EXPECT_EQ(round_grams(special), std::round(special * 1e6) / 1e6) << special;
  }
  // NaN is checked apart because NaN never compares equal, so EXPECT_EQ would always fail.
  EXPECT_TRUE(std::isnan(floor_of(std::numeric_limits<double>::quiet_NaN())));
  for (int i = 0; i < 2000000; ++i) {
    // i % 4 gives each kind of input a quarter of the draws.
    const double x = random_value(rng, i % 4);
    ASSERT_EQ(floor_of(x), std::floor(x)) << x;
    ASSERT_EQ(round_grams(x), std::round(x * 1e6) / 1e6) << x;
  }
}

TEST(McGrams, BucketBoundNeverExceedsTheBucket) {
  std::mt19937_64 rng(12);
  for (int i = 0; i < 2000000; ++i) {
    const double grams = std::fabs(random_value(rng, i % 4));
    const double size = std::ldexp(1.0 + double(rng() % 1000) / 1000.0, int(rng() % 60) - 30);
    // The inverse is shrunk by one part in a billion, so the division-free bound can only fall
    // short of the exact bucket, never pass it.
    const double inverse = (1.0 / size) * (1.0 - 1e-9);
    ASSERT_LE(emissions_bucket_below(grams, inverse), emissions_bucket(grams, size)) << grams << " " << size;
  }
  // NaN lands in bucket 0, and quotients too large for int64 saturate to its limits.
  EXPECT_EQ(emissions_bucket(std::numeric_limits<double>::quiet_NaN(), 25.0), 0);
  EXPECT_EQ(emissions_bucket(1e300, 1e-300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(emissions_bucket(-1e300, 1e-300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(emissions_bucket(25.0, 25.0), 1);
  EXPECT_EQ(emissions_bucket(24.999999, 25.0), 0);
  // Grams a ride took away floor to the buckets below zero: -0.5 g never
  // shares bucket 0 with 24 g.
  EXPECT_EQ(emissions_bucket(-0.0, 25.0), 0);
  // Buckets floor toward minus infinity: -0.5 / 25 is -0.02, which floors to -1.
  EXPECT_EQ(emissions_bucket(-0.5, 25.0), -1);
  EXPECT_EQ(emissions_bucket(-25.0, 25.0), -1);
  EXPECT_EQ(emissions_bucket(-25.000001, 25.0), -2);
  EXPECT_EQ(emissions_bucket(-1e-6, FINEST_BUCKET), -10);
}

}  // namespace
