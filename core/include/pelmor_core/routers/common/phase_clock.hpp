#pragma once
// The monotonic nanosecond clock behind the routers' phase timers.
#include <chrono>
#include <cstdint>

namespace pelmor_core::routers::common {

inline std::uint64_t now_ns() {
  const auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

// Adds the nanoseconds since `start` to `timer` (nothing when the clock went
// back) and restarts the clock.
inline void lap(std::uint64_t& timer, std::uint64_t& start) {
  const std::uint64_t t = now_ns();
  timer += t >= start ? t - start : 0;
  start = t;
}

}  // namespace pelmor_core::routers::common
