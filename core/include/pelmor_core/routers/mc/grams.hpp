#pragma once
// Emissions arithmetic shared by the multi-criteria routers: grams rounded to
// the microgram and the emissions bucket of a grams value.
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

namespace pelmor_core::routers::mc {

// round(x * 1e6) / 1e6, halves away from zero (the rounding of std::round,
// without the library call: x - trunc(x) is exact below 2^52).
inline double round_grams(double x) {
  const double y = x * 1000000.0;
  if (!(std::fabs(y) < 4503599627370496.0)) return y / 1000000.0;  // already integral, or NaN / infinite
  const double t = static_cast<double>(static_cast<std::int64_t>(y));
  const double r = std::fabs(y - t) >= 0.5 ? t + std::copysign(1.0, y) : t;
  return r / 1000000.0;
}

// std::floor without the library call (x - trunc(x) is exact below 2^52;
// larger values, infinities and NaN come back unchanged).
inline double floor_of(double x) {
  if (!(std::fabs(x) < 4503599627370496.0)) return x;
  const double t = static_cast<double>(static_cast<std::int64_t>(x));
  return t > x ? t - 1.0 : t;
}

// floor(grams / size) as i64, saturating at the ends; NaN gives 0.
inline std::int64_t emissions_bucket(double grams, double size) {
  const double b = floor_of(grams / size);
  if (std::isnan(b)) return 0;
  if (b >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (b <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(b);
}

// The finest bucket size a search uses: a tenth of a microgram. Grams are whole
// micrograms, so this size already puts any two different grams values in
// different buckets in the order of their grams, and every finer size would
// compare labels exactly as it does; at this size a bucket index stays below
// 2^63 up to 9.2e11 g, where a finer one would saturate every bucket of
// ordinary grams and merge them all into one.
inline constexpr double FINEST_BUCKET = 1e-7;

// The bucket size a search compares with: `size`, or the finest bucket when
// `size` is finer.
inline double search_bucket(double size) { return size < FINEST_BUCKET ? FINEST_BUCKET : size; }

// The bucket size labels compare with on the way to the destination: the
// search's bucket, or while grams may be negative the finest one, which
// compares exact grams.  A comparison on the way lets a label yield to one of
// its bucket with up to a bucket more grams, and the journey it stood for
// goes on from that one, so the losses add up along a journey, the more the
// more it rides, and the cleaner journeys ride more where rides take grams
// away.
inline double label_bucket(double size, bool signed_grams) { return signed_grams ? FINEST_BUCKET : size; }

// A bucket no larger than emissions_bucket(g, size) for every g >= `grams`
// >= 0, from `inverse` <= 1 / size (a multiplication instead of the division).
inline std::int64_t emissions_bucket_below(double grams, double inverse) {
  const double b = floor_of(grams * inverse) - 1.0;
  if (!(b > -9223372036854775808.0)) return std::numeric_limits<std::int64_t>::min();
  if (b >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(b);
}

// Whether a per-trip factor lets the trip be ridden.
inline bool rideable_factor(double factor) { return std::isfinite(factor); }

// Whether a factor takes grams away: a ride on its trip (or a walk priced by
// it) leaves a label with fewer grams than it carried.
inline bool lowers_grams(double factor) { return std::isfinite(factor) && factor < 0.0; }

// Whether some ride may take grams away, so that a label beaten at the
// destination can still end below what beat it: the searches then keep every
// label the destination beats (no target pruning).
inline bool some_lowers_grams(std::span<const double> factors) {
  for (const double f : factors)
    if (lowers_grams(f)) return true;
  return false;
}

}  // namespace pelmor_core::routers::mc
