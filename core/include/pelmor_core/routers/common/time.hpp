#pragma once
// Clock arithmetic shared by the routers: the unreached sentinel, the service
// day, the limit for previous-day boarding and saturating sums.
#include <cstdint>

namespace pelmor_core::routers::common {

// "Unreached" / "no time" in every time field of the routers.
inline constexpr std::uint32_t UNREACHED = 4294967295u;
// Seconds in a service day: a trip of the previous day runs at its times - DAY_SECONDS.
inline constexpr std::uint32_t DAY_SECONDS = 86400;
// A time at or beyond this cannot be moved one day later: adding DAY_SECONDS
// would overflow 32 bits.
inline constexpr std::uint32_t PREVIOUS_DAY_LIMIT = UNREACHED - DAY_SECONDS + 1;

// a + b, held at UNREACHED.
constexpr std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t sum = std::uint64_t(a) + b;
  return sum >= UNREACHED ? UNREACHED : static_cast<std::uint32_t>(sum);
}

// a - b, held at 0.
constexpr std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b) { return a >= b ? a - b : 0; }

}  // namespace pelmor_core::routers::common
