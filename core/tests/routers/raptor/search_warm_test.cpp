// A search that has served many requests takes shortcuts a fresh one does
// not (trip lookups by walking back over the running trips of patterns whose
// departures ascend, checked once a pattern has been scanned often enough).
// Its results must be those of a fresh search, request for request, whether
// or not the timetable's trips overtake one another.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "pelmor_core/routers/raptor/search.hpp"
#include "test_timetables.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::routers::raptor::search::prepare_search;
using pelmor_core::routers::raptor::search::Search;

// Long patterns served all day at irregular headways by trips of one running
// time profile per pattern (so they never overtake and stay one pattern),
// spread over many services so that most trips of a pattern do not run;
// `restricted` percent of the positions forbid boarding or alighting.
RandomNetwork dense_network(std::uint64_t seed, int restricted = 0) {
  std::mt19937_64 rng(seed);
  auto uni = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
  RandomNetwork net;
  net.stop_count = 40;
  net.service_count = 6;
  net.route_count = 4;
  for (std::uint32_t s = 0; s < net.stop_count; ++s) net.origins.push_back(s);
  TimetableBuilder b(net.stop_count);
  std::uint32_t source = 0;
  for (std::uint32_t p = 0; p < 10; ++p) {
    const std::uint32_t len = uni(4, 10);
    std::vector<StopIdx> stops;
    while (stops.size() < len) {
      const std::uint32_t s = uni(0, net.stop_count - 1);
      if (std::find(stops.begin(), stops.end(), StopIdx(s)) == stops.end()) stops.push_back(StopIdx(s));
    }
    const std::uint32_t route = uni(0, net.route_count - 1);
    const auto pattern = b.add_pattern(stops, route, random_restrictions(rng, len, restricted));
    std::vector<std::uint32_t> hops, dwells;
    for (std::uint32_t i = 0; i < len; ++i) {
      hops.push_back(uni(60, 600));
      dwells.push_back(uni(0, 1) * uni(0, 60));
    }
    std::vector<std::uint32_t> starts;
    for (int t = 0; t < 80; ++t) starts.push_back(uni(0, 27 * 3600));
    std::sort(starts.begin(), starts.end());
    for (std::uint32_t start : starts) {
      std::vector<StopTime> times;
      std::uint32_t clock = start;
      for (std::uint32_t i = 0; i < len; ++i) {
        if (i > 0) clock += hops[i];
        times.push_back(StopTime{clock, clock + dwells[i]});
        clock += dwells[i];
      }
      EXPECT_TRUE(b.add_trip(*pattern, times, source++, uni(0, net.service_count - 1)).has_value());
    }
  }
  net.timetable = std::move(b).finish();
  for (int e = 0; e < 60; ++e) {
    const std::uint32_t from = uni(0, net.stop_count - 1), to = uni(0, net.stop_count - 1);
    if (from != to) net.edges.push_back(Edge{StopIdx(from), StopIdx(to), uni(0, 400), 100.0});
  }
  return net;
}

// Shuffles the stop-time rows of every pattern's trips: the trips then
// overtake one another, which no builder produces.
void shuffle_trip_rows(Timetable& tt, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  for (std::uint32_t p = 0; p < tt.pattern_count(); ++p) {
    const PatternIdx pattern(p);
    const std::size_t n = tt.pattern_stop_count(pattern);
    const std::uint32_t trips = tt.end_trip(pattern).value - tt.first_trip(pattern).value;
    StopTime* block = tt.stop_times.data() + tt.pattern_stop_time_base[pattern];
    for (std::uint32_t a = trips; a > 1; --a) {
      const std::uint32_t b = std::uniform_int_distribution<std::uint32_t>(0, a - 1)(rng);
      std::swap_ranges(block + (a - 1) * n, block + a * n, block + b * n);
    }
  }
}

std::vector<Request> requests_for(const RandomNetwork& net, std::uint64_t seed, std::size_t count) {
  std::mt19937_64 rng(seed);
  auto uni = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
  std::vector<Request> out;
  for (std::size_t i = 0; i < count; ++i) {
    Request r;
    for (std::uint32_t a = uni(1, 2); a-- > 0;) r.access.push_back({StopIdx(uni(0, net.stop_count - 1)), uni(0, 300)});
    r.departure = uni(0, 27 * 3600);
    r.max_transfers = 4;
    // The same few service masks again and again, as a matrix query would.
    std::mt19937_64 masks(i % 3);
    r.services = random_mask(masks, net.service_count, 35);
    r.previous_services = random_mask(masks, net.service_count, 35);
    if (i % 5 == 4) {
      auto ex = std::make_shared<Exclusions>();
      ex->trips = random_mask(masks, net.timetable.trip_count(), 10);
      r.exclusions = ex;
    }
    out.push_back(std::move(r));
  }
  return out;
}

void expect_warm_equals_fresh(const RandomNetwork& net, bool shortcut, std::uint64_t seed) {
  Transfers tr = footpaths(net.stop_count, net.edges);
  tr.shortcuts = shortcut;
  const std::vector<Request> requests = requests_for(net, seed, 240);
  std::optional<Search> warm;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Request& rq = requests[i];
    prepare_search(warm, net.timetable, tr, rq);
    // Two departures without reset, the later first.
    warm->run(rq.departure + 600);
    warm->run(rq.departure);
    Search fresh(net.timetable, tr, rq);
    fresh.run(rq.departure + 600);
    fresh.run(rq.departure);
    for (std::size_t k = 0; k < fresh.round_count(); ++k)
      for (std::uint32_t s = 0; s < net.stop_count; ++s) {
        const StopIdx stop(s);
        ASSERT_EQ(warm->arrival(k, stop), fresh.arrival(k, stop)) << "request " << i << " round " << k << " stop " << s;
        ASSERT_EQ(warm->best(k, stop), fresh.best(k, stop)) << "request " << i << " round " << k << " stop " << s;
        ASSERT_EQ(warm->label(k, stop), fresh.label(k, stop)) << "request " << i << " round " << k << " stop " << s;
      }
  }
}

// A warm search walks back over ordered trips where a fresh one searches;
// with positions that forbid boarding both must skip them alike.
TEST(RaptorWarmSearch, EqualsFreshSearchOnAscendingTrips) {
  for (const int restricted : {0, 20})
    for (bool shortcut : {false, true})
      for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        const RandomNetwork net = dense_network(seed, restricted);
        ASSERT_LT(net.timetable.pattern_count(), 20u);  // long patterns, many trips each
        expect_warm_equals_fresh(net, shortcut, seed * 7);
      }
}

TEST(RaptorWarmSearch, EqualsFreshSearchWhenTripsOvertake) {
  for (const int restricted : {0, 20})
    for (bool shortcut : {false, true})
      for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        RandomNetwork net = dense_network(seed, restricted);
        shuffle_trip_rows(net.timetable, seed);
        expect_warm_equals_fresh(net, shortcut, seed * 11);
      }
}

}  // namespace
