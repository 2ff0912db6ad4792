// Per-call worker pools: a requested width is honoured with that many
// distinct threads, also above the core count and for concurrent calls,
// the caller only waits, and the thread library stays silent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>

#include "py.hpp"
#include "embedded.hpp"
#include "workers.hpp"

namespace {

using namespace pelmor_py;
using Clock = std::chrono::steady_clock;

// Threads seen by parallel iterations; each iteration holds its thread until
// `wanted` threads have arrived in total (or a deadline passes), so no thread
// can take two iterations while others are still free to come.
struct Arrivals {
  std::mutex mutex;
  std::set<std::thread::id> threads;
};

void occupy(Arrivals& mine, std::atomic<std::size_t>& arrived, std::size_t wanted, std::size_t iterations) {
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, iterations, 1),
      [&](const tbb::blocked_range<std::size_t>&) {
        {
          std::lock_guard lock(mine.mutex);
          mine.threads.insert(std::this_thread::get_id());
        }
        arrived.fetch_add(1);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (arrived.load() < wanted && Clock::now() < deadline) std::this_thread::yield();
      },
      tbb::simple_partitioner());
}

class Workers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pelmor_test::embedded::start_interpreter(); }
  static std::size_t cores() { return static_cast<std::size_t>(tbb::info::default_concurrency()); }
};

TEST_F(Workers, WidthAboveTheCoreCountRunsOnThatManyThreads) {
  const std::size_t width = cores() + 3;
  Arrivals seen;
  std::atomic<std::size_t> arrived{0};
  testing::internal::CaptureStderr();
  {
    NoGil released;
    const std::size_t reported = workers::with_workers("rows", width, [&] {
      occupy(seen, arrived, width, width);
      return workers::current_width();
    });
    EXPECT_EQ(reported, width);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(seen.threads.size(), width);
  EXPECT_FALSE(seen.threads.contains(std::this_thread::get_id()));
}

TEST_F(Workers, ConcurrentCallsEachGetTheirWholeWidth) {
  // Both pools must be full at the same moment: together they need more
  // threads than either count alone.
  const std::size_t width = cores() + 2;
  Arrivals a, b;
  std::atomic<std::size_t> both{0};
  auto call = [&](Arrivals& mine) { workers::with_workers("rows", width, [&] { occupy(mine, both, 2 * width, width); }); };
  testing::internal::CaptureStderr();
  {
    NoGil released;
    std::thread first(call, std::ref(a)), second(call, std::ref(b));
    first.join();
    second.join();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(a.threads.size(), width);
  EXPECT_EQ(b.threads.size(), width);
}

TEST_F(Workers, CountsBeyondTheLibraryCeilingFallBackToTheProcessWidePool) {
  NoGil released;
  EXPECT_EQ(workers::with_workers("rows", std::size_t(1) << 20, [] { return workers::current_width(); }), cores());
}

}  // namespace
