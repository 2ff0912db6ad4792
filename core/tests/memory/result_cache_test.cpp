// The result cache's limit and reuse, and the result buffer's hand-back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "pelmor_core/memory/result_buffer.hpp"
#include "pelmor_core/memory/result_cache.hpp"

namespace {

using pelmor_core::memory::Block;
using pelmor_core::memory::ResultBuffer;
using pelmor_core::memory::ResultCache;

constexpr std::size_t MiB = std::size_t(1) << 20;

TEST(ResultCache, KeepsWithinTheLargestRequestAndDropsTheOldestFirst) {
  ResultCache cache(MiB, 64 * MiB);
  const Block a = cache.acquire(6 * MiB), b = cache.acquire(4 * MiB), c = cache.acquire(2 * MiB);
  EXPECT_EQ(cache.limit_bytes(), 6 * MiB);
  cache.give_back(c);
  cache.give_back(b);
  EXPECT_EQ(cache.held_bytes(), 6 * MiB);
  cache.give_back(a);  // 12 MiB would pass the limit: 2 then 4 MiB go, 6 MiB stays
  EXPECT_EQ(cache.held_bytes(), 6 * MiB);
  // The kept block comes back for a request it fits closely, and only then.
  const Block again = cache.acquire(6 * MiB - 100);
  EXPECT_EQ(again.data, a.data);
  EXPECT_EQ(again.capacity, 6 * MiB);
  EXPECT_EQ(cache.held_bytes(), 0u);
  cache.give_back(again);
  const Block small = cache.acquire(2 * MiB);
  EXPECT_NE(small.data, a.data);
  EXPECT_EQ(cache.held_bytes(), 6 * MiB);
  // Given back last, the small block stays and the older large one goes.
  cache.give_back(small);
  EXPECT_EQ(cache.held_bytes(), 2 * MiB);
  const Block small_again = cache.acquire(2 * MiB - 4096);
  EXPECT_EQ(small_again.data, small.data);
  cache.give_back(small_again);
  EXPECT_LE(cache.held_bytes(), cache.limit_bytes());
  cache.release_all();
  EXPECT_EQ(cache.held_bytes(), 0u);
}

TEST(ResultCache, TheCapBoundsTheLimitAndSmallBlocksAreNeverKept) {
  ResultCache cache(MiB, 4 * MiB);
  const Block big = cache.acquire(8 * MiB);
  EXPECT_EQ(cache.limit_bytes(), 4 * MiB);
  std::memset(big.data, 0xab, 8 * MiB);
  cache.give_back(big);
  EXPECT_EQ(cache.held_bytes(), 0u);
  const Block tiny = cache.acquire(1000);
  ASSERT_NE(tiny.data, nullptr);
  cache.give_back(tiny);
  EXPECT_EQ(cache.held_bytes(), 0u);
  // Under the cap many results of one size never hold more than one.
  for (int i = 0; i < 5; ++i) {
    const Block x = cache.acquire(3 * MiB), y = cache.acquire(3 * MiB);
    cache.give_back(x);
    cache.give_back(y);
    EXPECT_EQ(cache.held_bytes(), 3 * MiB);
  }
}

TEST(ResultCache, AFailedAllocationReleasesWhatIsKept) {
  ResultCache cache(MiB, 64 * MiB);
  cache.give_back(cache.acquire(8 * MiB));
  EXPECT_EQ(cache.held_bytes(), 8 * MiB);
  EXPECT_THROW(cache.acquire(std::size_t(1) << 60), std::bad_alloc);  // past the address space
  EXPECT_EQ(cache.held_bytes(), 0u);
}

TEST(ResultBuffer, GivesItsBlockBackToTheProcessCache) {
  pelmor_core::memory::release_result_cache();
  const std::size_t count = 3 * MiB / sizeof(std::uint32_t);
  const std::uint32_t* first = nullptr;
  {
    auto buffer = ResultBuffer<std::uint32_t>::uninitialised(count);
    ASSERT_EQ(buffer.size(), count);
    for (std::size_t i = 0; i < count; ++i) buffer.data()[i] = static_cast<std::uint32_t>(i);
    first = buffer.data();
    ResultBuffer<std::uint32_t> moved = std::move(buffer);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(moved.span()[count - 1], count - 1);
  }
  EXPECT_GE(pelmor_core::memory::result_cache().held_bytes(), 3 * MiB);
  const auto reused = ResultBuffer<std::uint32_t>::uninitialised(count);
  EXPECT_EQ(reused.data(), first);
  EXPECT_TRUE(ResultBuffer<std::uint32_t>::uninitialised(0).span().empty());
  pelmor_core::memory::release_result_cache();
  EXPECT_EQ(pelmor_core::memory::result_cache().held_bytes(), 0u);
}

}  // namespace
