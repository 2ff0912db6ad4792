// A trip-based product that cannot allocate its workspace reports an error
// value instead of aborting; the workspace for 256 rounds is sized up front.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <limits>

#include "fifo_networks.hpp"
#include "pelmor_core/routers/tbtr/engine.hpp"
#include "pelmor_core/routers/tbtr/search.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::routers::tbtr::engine::TbtrEngine;
using pelmor_core::routers::tbtr::engine::TbtrError;
using pelmor_core::routers::tbtr::engine::Workspace;

TEST(TbtrMemory, WorkspaceSizedForEveryRoundUpFront) {
  const FifoNetwork n = fifo_network(4, Walks::Closed);
  auto e = TbtrEngine::for_date(n.timetable, n.transfers, {true, true, true}, {true});
  ASSERT_TRUE(e.has_value());
  const std::size_t cells = e->lines().cell_count;
  EXPECT_EQ(Workspace::bytes_for(*e, 256, true) - Workspace::bytes_for(*e, 1, true),
            255 * (std::size_t(n.stop_count) + cells) * 4);
  EXPECT_EQ(e->window_bytes(255, 60), Workspace::bytes_for(*e, 256, true) + 60 * std::size_t(n.stop_count) * 4);
  Workspace ws;
  ws.prepare(*e, 256, true);
  EXPECT_GE(ws.capacity_bytes(), (std::size_t(n.stop_count) + cells) * 256 * 4);
}

// In a child process whose address space is capped just above its current
// size, a window of the longest length asks for more than it may have.
int exhaust_memory() {
  const FifoNetwork n = fifo_network(4, Walks::Closed);
  auto e = TbtrEngine::for_date(n.timetable, n.transfers, {true, true, true}, {true});
  if (!e) return 2;
  std::size_t pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%zu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  if (pages == 0) return 3;
  const rlimit cap{pages * 4096 + (std::size_t{256} << 20), pages * 4096 + (std::size_t{256} << 20)};
  if (setrlimit(RLIMIT_AS, &cap) != 0) return 4;
  const std::vector<Request> requests = {request({{StopIdx(0), 0}}, 0, 255, {true, true, true}, {true})};
  const std::vector<double> percentiles = {50};
  const auto rows = e->percentile_matrix_with_progress(requests, std::numeric_limits<std::uint32_t>::max(),
                                                       n.stop_count, percentiles, {});
  if (rows.has_value()) return 5;
  return rows.error().kind == TbtrError::Kind::OutOfMemory ? 0 : 6;
}

TEST(TbtrMemory, AllocationFailureIsAnErrorValue) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the cap allows";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(exhaust_memory()), testing::ExitedWithCode(0), "");
}

}  // namespace
