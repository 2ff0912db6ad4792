// Clock arithmetic of the routers: sums held at the unreached sentinel,
// differences held at zero, and the previous-day limit.
#include <gtest/gtest.h>

#include <cstdint>

#include "pelmor_core/routers/common/time.hpp"

namespace {

using namespace pelmor_core::routers::common;

// Differences stop at 0 (30 − 100 gives 0), and sums stop at UNREACHED: 4000000000 + 4000000000,
// which overflows 32 bits, comes out as UNREACHED instead of wrapping, while UNREACHED − 1 + 0
// stays just below it.
TEST(RouterTime, SaturatingSumsAndDifferences) {
  struct Case {
    std::uint32_t a, b, sum, difference;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {100, 30, 130, 70},
      {30, 100, 130, 0},
      {UNREACHED - 1, 1, UNREACHED, UNREACHED - 2},
      {UNREACHED - 1, 0, UNREACHED - 1, UNREACHED - 1},
      {UNREACHED, 0, UNREACHED, UNREACHED},
      {UNREACHED, UNREACHED, UNREACHED, 0},
      {4000000000u, 4000000000u, UNREACHED, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saturating_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(saturating_sub(c.a, c.b), c.difference) << c.a << " - " << c.b;
  }
}

TEST(RouterTime, PreviousDayLimitIsTheFirstTimeADayCannotBeAddedTo) {
  EXPECT_EQ(PREVIOUS_DAY_LIMIT, 4294880896u);
  // The sum is taken in 64 bits so the check cannot wrap: one second below the limit plus a full
  // day lands exactly on UNREACHED.
  EXPECT_EQ(std::uint64_t(PREVIOUS_DAY_LIMIT - 1) + DAY_SECONDS, std::uint64_t(UNREACHED));
}

}  // namespace
