// The memory a call may hold: physical memory under the process's limits.
#include "pelmor_core/memory/budget.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

namespace pelmor_core::memory {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(MemoryBudget, ControlGroupLimitTexts) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> limit;
  } cases[] = {
      {"max\n", std::nullopt},
      {"8589934592\n", 8589934592u},
      {"9223372036854771712\n", 9223372036854771712u},
      {"0", 0u},
      {"", std::nullopt},
      {"12x\n", std::nullopt},
      {"-1\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_memory_limit(c.text), c.limit) << c.text;
}

TEST(MemoryBudget, SaturatesInsteadOfWrapping) {
  EXPECT_EQ(saturating_product(std::uint64_t{1} << 32, std::uint64_t{1} << 31), std::uint64_t{1} << 63);
  EXPECT_EQ(saturating_product(std::uint64_t{1} << 32, std::uint64_t{1} << 32), kMax);
  EXPECT_EQ(saturating_product(kMax, 0), 0u);
  EXPECT_EQ(saturating_sum(kMax - 1, 1), kMax);
  EXPECT_EQ(saturating_sum(kMax, 1), kMax);
}

TEST(MemoryBudget, NeverAboveThePhysicalMemory) {
  EXPECT_GT(physical_memory(), 0u);
  EXPECT_LE(memory_budget(), physical_memory());
}

// In a child process: an address-space limit below the physical memory
// becomes the budget, and is read afresh on the next call.
int capped_budget() {
  const std::uint64_t cap = std::min<std::uint64_t>(physical_memory() / 2, std::uint64_t{1} << 40);
  const rlimit limit{cap, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 2;
  return memory_budget() == cap ? 0 : 3;
}

TEST(MemoryBudget, AnAddressSpaceLimitLowersIt) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the cap allows";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(capped_budget()), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pelmor_core::memory
