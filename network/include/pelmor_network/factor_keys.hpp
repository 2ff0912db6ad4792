#pragma once
// Matching per-trip factor vectors as keys of stored sets: same length and
// the same 64-bit pattern element by element (NaN matches its own bits only,
// 0.0 does not match -0.0).
#include "pelmor_network/engine.hpp"
#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>

namespace pelmor_network {

inline bool same_factors(std::span<const double> a, std::span<const double> b) {
  return std::ranges::equal(
      a, b, [](double x, double y) { return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y); });
}

}  // namespace pelmor_network
