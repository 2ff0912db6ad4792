// Worker slabs: parts made on several threads and streams never overlap, keep
// what was written into them, and are freed from another thread; a stream
// beyond the last is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/memory/slab.hpp"

namespace {

using pelmor_core::InvariantError;
using pelmor_core::memory::kSlabStreams;
using pelmor_core::memory::slab_allocate;
using pelmor_core::memory::slab_free;

struct Part {
  std::uint8_t* data;
  std::size_t bytes;
  std::uint8_t fill;
};

TEST(Slab, PartsFromManyThreadsKeepTheirBytesAndFreeAnywhere) {
  constexpr int kThreads = 4;
  std::vector<std::vector<Part>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      for (int k = 0; k < 3000; ++k) {
        // Mostly slab-sized parts, now and then one too large for a slab.
        const std::size_t bytes = k % 97 == 0 ? 200000 : std::uniform_int_distribution<std::size_t>(1, 5000)(rng);
        const std::size_t stream = std::size_t(k % 3);
        auto* p = static_cast<std::uint8_t*>(slab_allocate(bytes, stream));
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
        const auto fill = static_cast<std::uint8_t>(t * 64 + k);
        std::memset(p, fill, bytes);
        made[t].push_back({p, bytes, fill});
      }
    });
  for (auto& th : threads) th.join();  // the threads' current slabs are released as they end
  for (const auto& parts : made)
    for (const Part& p : parts) {
      for (std::size_t i = 0; i < p.bytes; i += 61) ASSERT_EQ(p.data[i], p.fill);
      ASSERT_EQ(p.data[p.bytes - 1], p.fill);
      slab_free(p.data, p.bytes);
    }
}

TEST(Slab, StreamsBeyondTheLastAreRefusedWhateverTheSize) {
  for (const std::size_t bytes : {std::size_t{16}, std::size_t{200000}}) {
    void* last = slab_allocate(bytes, kSlabStreams - 1);
    std::memset(last, 1, bytes);
    slab_free(last, bytes);
    for (const std::size_t stream : {kSlabStreams, kSlabStreams + 1, static_cast<std::size_t>(-1)})
      EXPECT_THROW(slab_allocate(bytes, stream), InvariantError) << bytes << " bytes, stream " << stream;
  }
}

}  // namespace
