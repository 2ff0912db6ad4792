#pragma once
// Emissions arithmetic shared by the multi-criteria routers: grams rounded to
// the microgram and the emissions bucket of a grams value.
#include <cmath>
#include <cstdint>
#include <limits>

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

// floor(grams / size) as i64, saturating at the ends; NaN gives 0.
inline std::int64_t emissions_bucket(double grams, double size) {
  const double b = std::floor(grams / size);
  if (std::isnan(b)) return 0;
  if (b >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (b <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(b);
}

// Whether a per-trip factor lets the trip be ridden.
inline bool rideable_factor(double factor) { return std::isfinite(factor); }

}  // namespace pelmor_core::routers::mc
