// A warm RAPTOR search allocates nothing: counted with a replacement of the
// global allocation functions that counts only on a thread that asks for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <random>

#include "pelmor_core/routers/raptor/search.hpp"
#include "test_timetables.hpp"

namespace {
thread_local bool g_counting = false;
thread_local std::size_t g_allocations = 0;
}  // namespace

// AddressSanitizer brings its own allocation functions; counting is skipped there.
#if !defined(__SANITIZE_ADDRESS__)
#define PELMOR_COUNTING_ALLOCATOR 1
void* operator new(std::size_t n) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

using namespace pelmor_test;
using pelmor_core::routers::raptor::search::Search;

struct Counting {
  Counting() {
    g_allocations = 0;
    g_counting = true;
  }
  ~Counting() { g_counting = false; }
};

TEST(RaptorAllocation, WarmSearchRunsAndResetsWithoutAllocating) {
#if !defined(PELMOR_COUNTING_ALLOCATOR)
  GTEST_SKIP() << "allocation counting is unavailable under AddressSanitizer";
#endif
  {
    Counting c;  // the counter sees allocations
    void* volatile p = ::operator new(8);
    ::operator delete(p);
    EXPECT_EQ(g_allocations, 1u);
  }
  for (bool shortcut : {false, true}) {
    RandomOptions o;
    o.stops = 150;
    o.patterns = 80;
    o.trips_per_pattern = 12;
    o.footpaths = 200;
    o.no_chains = false;
    o.zero_seconds_allowed = true;  // ties, so the key scratch is exercised
    const RandomNetwork net = random_network(shortcut ? 7 : 8, o);
    Transfers tr = footpaths(net.stop_count, net.edges);
    tr.shortcuts = shortcut;
    std::vector<Request> requests;
    for (std::uint32_t s = 0; s < net.stop_count; s += 3)
      requests.push_back(request({{StopIdx(s), 0}, {StopIdx((s * 7) % net.stop_count), 30}}, hms(6, 0) + s * 97, 7,
                                 {true, true, true}, {true, false, true}));

    Search search(net.timetable, tr, requests[0]);
    // Warm up: every request once, also several departures without reset.
    for (const Request& rq : requests) {
      search.reset(rq);
      for (std::uint32_t m = 10; m-- > 0;) search.run(rq.departure + 60 * m);
    }
    std::size_t reached = 0;
    {
      Counting c;
      for (const Request& rq : requests) {
        search.reset(rq);
        for (std::uint32_t m = 10; m-- > 0;) search.run(rq.departure + 60 * m);
        for (std::uint32_t v : search.best_arrivals()) reached += v != INF;
      }
      EXPECT_EQ(g_allocations, 0u) << "shortcut " << shortcut;
    }
    EXPECT_GT(reached, requests.size() * 10);
  }
}

}  // namespace
