// The request fan-out: every request once, one progress call each, workspaces
// owned by the workers and reused across their requests.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <tbb/task_arena.h>

#include "pelmor_core/routers/common/fan_out.hpp"

namespace {

using pelmor_core::routers::common::for_each_request;
using pelmor_core::routers::common::Progress;

// Each construction bumps the shared static counter `made`, so the test can bound how many
// workspaces for_each_request built, while `served` counts the requests that one workspace
// handled.
struct CountedWorkspace {
  static inline std::atomic<int> made{0};
  int served = 0;
  CountedWorkspace() { ++made; }
};

TEST(FanOut, EveryRequestOnceWithProgressAndReusedWorkspaces) {
  constexpr std::size_t count = 2000;
  // The same fan-out runs under a one-thread and a four-thread arena; `made` is static, so it is
  // reset at the start of each pass.
  for (const int threads : {1, 4}) {
    CountedWorkspace::made = 0;
    std::vector<int> visits(count, 0);
    std::atomic<std::size_t> ticks{0};
    const Progress progress = [&] { ++ticks; };
    tbb::task_arena arena(threads);
    arena.execute([&] {
      for_each_request<CountedWorkspace>(count, progress, [&](std::size_t i, CountedWorkspace& w) {
        ++visits[i];
        ++w.served;
      });
    });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(visits[i], 1) << "request " << i;
    EXPECT_EQ(ticks.load(), count);
    // With 2000 requests and at most `threads` workers, the count lying between 1 and `threads`
    // means workspaces are built per worker and reused, not built per request.
    EXPECT_GE(CountedWorkspace::made.load(), 1);
    EXPECT_LE(CountedWorkspace::made.load(), threads);
  }
}

TEST(FanOut, NoRequestsNoCallsAndNoProgressNeeded) {
  bool called = false;
  // With zero requests the body never runs, even with a default-constructed Progress.
  for_each_request<int>(0, Progress{}, [&](std::size_t, int&) { called = true; });
  EXPECT_FALSE(called);
  // An empty progress function is never called.
  std::atomic<int> n{0};
  for_each_request<int>(10, Progress{}, [&](std::size_t, int&) { ++n; });
  EXPECT_EQ(n.load(), 10);
}

}  // namespace
