// The memory window queries need, checked against what the process can hold.
#include "pelmor_network/queries/window_memory.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstdint>
#include <limits>

namespace pelmor_network::queries {
namespace {

namespace matrices = pelmor_core::routers::raptor::matrices;
using matrices::WindowRow;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(WindowMemory, RefusedOnlyPastTheBudgetWithTheBytesNamed) {
  const WindowMemory need{60, 1000, 3, 500};
  EXPECT_EQ(need.total(), 3500u);
  EXPECT_TRUE(check_window_memory(need, 3500).has_value());
  const auto refused = check_window_memory(need, 3499);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            (QueryError{ErrorKind::Memory,
                        "a window of 60 minute marks needs 3500 bytes (1000 per worker on 3 workers and 500 for the "
                        "result), more than the 3499 bytes this process can still hold; narrow it or use fewer "
                        "workers"}));
}

TEST(WindowMemory, AbsurdFiguresSaturateInsteadOfWrapping) {
  // 2^62 x 4 wraps to 0 in plain arithmetic.
  EXPECT_EQ((WindowMemory{1, std::uint64_t{1} << 62, 4, 0}.total()), kMax);
  EXPECT_EQ((WindowMemory{1, 0, 0, kMax}.total()), kMax);
  EXPECT_FALSE(check_window_memory(WindowMemory{1, std::uint64_t{1} << 62, 4, 0}, kMax - 1).has_value());
  const WindowMemory huge = departure_window_memory(4294967295u, std::size_t{1} << 40, std::size_t{1} << 40,
                                                    WindowRow::Points, 0, 1, kMax);
  EXPECT_EQ(huge.total(), kMax);
}

// Runs `f` on a pool of `width` threads.
template <class F>
auto on_pool(int width, F&& f) {
  tbb::task_arena arena(width);
  return arena.execute(f);
}

TEST(WindowMemory, CountsOnlyTheWorkersThatRun) {
  const auto per_worker = [](std::size_t requests) {
    return on_pool(4, [&] {
      return departure_window_memory(3600, 100, 100, WindowRow::Stops, 0, requests, requests * 100).workers;
    });
  };
  EXPECT_EQ(per_worker(0), 0u);
  EXPECT_EQ(per_worker(1), 1u);
  EXPECT_EQ(per_worker(3), 3u);
  EXPECT_EQ(per_worker(50), 4u);
  EXPECT_EQ(on_pool(2, [] { return arrival_window_memory(60, 9, 9).workers; }), 2u);
}

TEST(WindowMemory, AnHourOnAGeneratedCityFitsWhereTheResultDoes) {
  // 60 marks on 322,304 stops, one percentile, eight origins on eight workers.
  constexpr std::size_t stops = 322304;
  const WindowMemory hour = on_pool(8, [] {
    return departure_window_memory(3600, stops, stops, WindowRow::Stops, 0, 8, 8 * stops);
  });
  EXPECT_EQ(hour.marks, 60u);
  // The samples' arrivals dominate: 60 x 322,304 x 4 bytes, plus per mark a
  // record and an allocation header, the sorted marks, the floor and the row.
  const std::uint64_t arrivals = 60ull * stops * 4;
  EXPECT_GE(hour.per_worker, arrivals + 2ull * stops * 4);
  EXPECT_LE(hour.per_worker, arrivals + 2ull * stops * 4 + 60 * 64 + 60 * 4);
  EXPECT_EQ(hour.shared, 8ull * stops * 4);
  EXPECT_EQ(hour.workers, 8u);
  EXPECT_TRUE(check_window_memory(hour, std::uint64_t{1} << 30).has_value());
  // A year of marks on the same city is more than half a terabyte per worker.
  const WindowMemory year = on_pool(8, [] {
    return departure_window_memory(365 * 86400, stops, stops, WindowRow::Stops, 0, 8, 8 * stops);
  });
  EXPECT_GT(year.per_worker, std::uint64_t{1} << 39);
  EXPECT_FALSE(check_window_memory(year, std::uint64_t{1} << 42).has_value());
}

TEST(WindowMemory, PointsAlsoHoldTheArrivalsStopMajor) {
  const WindowMemory stops = departure_window_memory(3600, 1000, 10, WindowRow::Stops, 0, 1, 10);
  const WindowMemory points = departure_window_memory(3600, 1000, 10, WindowRow::Points, 0, 1, 10);
  EXPECT_EQ(points.per_worker - stops.per_worker, 60u * 1000 * 4 + 60 * 4);
  // The search's workspace is counted per worker, the result once.
  const WindowMemory searched = on_pool(3, [] {
    return departure_window_memory(3600, 1000, 10, WindowRow::Stops, 12345, 5, 50);
  });
  EXPECT_EQ(searched.per_worker, stops.per_worker + 12345);
  EXPECT_EQ(searched.total(), 3 * searched.per_worker + 200);
}

TEST(WindowMemory, ArrivalWindowsHoldTheirMarksOnceAndADurationPerMarkPerWorker) {
  const WindowMemory need = on_pool(4, [] { return arrival_window_memory(71582789, 10, 6); });
  EXPECT_EQ(need.per_worker, 71582789ull * 4);
  EXPECT_EQ(need.shared, 71582789ull * 4 + 24);
  EXPECT_EQ(need.total(), 5 * 71582789ull * 4 + 24);
}

}  // namespace
}  // namespace pelmor_network::queries
