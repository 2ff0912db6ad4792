#pragma once
// Explicit float-to-integer conversions and rounding used by the street code:
// saturating casts (NaN gives 0), round half to even independent of the
// floating-point environment, and the NaN-ignoring minimum.
#include <cmath>
#include <cstdint>
#include <limits>

namespace pelmor_core::streets {

// Round half to even without consulting the current rounding mode.
inline double round_half_even(double x) {
  if (!std::isfinite(x)) return x;
  const double f = std::floor(x);
  const double diff = x - f;
  if (diff > 0.5) return f + 1.0;
  if (diff < 0.5) return f;
  return std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
}

// Truncating conversion clamped to the target range; NaN becomes 0.
template <class Int>
Int saturate_cast(double x) {
  if (std::isnan(x)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  // 2^bits (exact in f64) for the upper edge, so that max itself is reachable.
  constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max()) + 1.0;
  if (x <= lo) return std::numeric_limits<Int>::min();
  if (x >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(x);
}

// Degrees to fixed-point 1e-7 degree units: round half to even, saturate, NaN to 0.
inline std::int32_t degrees_to_fixed(double degrees) {
  return saturate_cast<std::int32_t>(round_half_even(degrees * 10000000.0));
}

inline double fixed_to_degrees(std::int32_t v) { return static_cast<double>(v) / 10000000.0; }

// The minimum of two metres values where a NaN operand yields the other one.
inline double min_ignoring_nan(double a, double b) { return std::fmin(a, b); }

}  // namespace pelmor_core::streets
