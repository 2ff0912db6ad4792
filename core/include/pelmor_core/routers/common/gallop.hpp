#pragma once
// The partition point of a monotone predicate over an index range, searched
// outwards from a hint (successive lookups of one scan land close together).
#include <cstdint>

namespace pelmor_core::routers::common {

// The first index in [first, end) where `before(index)` is false, or end;
// `before` must hold on a prefix of the range.  The search gallops from
// `hint` (any value in [first, end]) and then bisects.
template <class Before>
std::uint32_t partition_from(std::uint32_t first, std::uint32_t end, std::uint32_t hint, Before&& before) {
  std::uint32_t lo = first, hi = end;  // the answer lies in [lo, hi]
  if (hint < first) hint = first;
  if (hint > end) hint = end;
  if (hint < end && before(hint)) {
    lo = hint + 1;
    for (std::uint32_t step = 1; lo < end; step <<= 1) {
      const std::uint32_t probe = end - lo > step ? lo + step - 1 : end - 1;
      if (!before(probe)) {
        hi = probe;
        break;
      }
      lo = probe + 1;
    }
  } else {
    hi = hint;
    for (std::uint32_t step = 1; hi > first; step <<= 1) {
      const std::uint32_t probe = hi - first > step ? hi - step : first;
      if (before(probe)) {
        lo = probe + 1;
        break;
      }
      hi = probe;
    }
  }
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (before(mid))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

}  // namespace pelmor_core::routers::common
