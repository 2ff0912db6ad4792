// partition_from: the cut of every small range, searched from every hint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pelmor_core/routers/common/gallop.hpp"

namespace {

using pelmor_core::routers::common::partition_from;

// Exhaustive over starts 0 to 2, range lengths 0 to 39, every cut from first to end, and hints
// from 0 to end + 2, so hints below, inside and past the range are all tried.
TEST(Gallop, FindsThePartitionPointFromEveryHint) {
  for (std::uint32_t first = 0; first < 3; ++first)
    for (std::uint32_t end = first; end < first + 40; ++end)
      for (std::uint32_t cut = first; cut <= end; ++cut) {
        const auto before = [&](std::uint32_t i) {
          // Besides giving i < cut, the predicate checks that no probe leaves [first, end),
          // whatever the hint.
          EXPECT_TRUE(i >= first && i < end) << "probe " << i << " outside [" << first << ", " << end << ")";
          return i < cut;
        };
        for (std::uint32_t hint = 0; hint <= end + 2; ++hint)
          ASSERT_EQ(partition_from(first, end, hint, before), cut)
              << "range [" << first << ", " << end << ") cut " << cut << " hint " << hint;
      }
}

}  // namespace
