#pragma once
// Random timetables for the trip-based router's tests: trips of a pattern
// never overtake one another (the order the trip-based lines rely on) nor
// leave a stop at the same second (where RAPTOR keeps the trip it rides even
// when the other arrives earlier further on, and trip-based routing changes to
// the faster one, so the two would differ), times
// run past midnight so that previous-day trips matter, footpaths come in
// three kinds: without chains, metric-closed, and shortcut sets, and patterns
// may forbid boarding or alighting at some positions.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "test_timetables.hpp"

namespace pelmor_test {

enum class Walks : std::uint8_t { NoChains, Closed, Shortcuts };

struct FifoNetwork {
  Timetable timetable;
  Transfers transfers;
  std::uint32_t stop_count = 0;
  std::uint32_t service_count = 0;
  std::vector<std::uint32_t> origins;  // stops a journey may start at
};

struct FifoOptions {
  std::uint32_t stops = 30;
  std::uint32_t patterns = 14;
  std::uint32_t trips_per_pattern = 7;
  std::uint32_t services = 3;
  std::uint32_t footpaths = 25;
  // Every time and duration a multiple of this many seconds (whole minutes
  // make equal arrivals common).
  std::uint32_t tick = 1;
  // Trips start within this many seconds of midnight.
  std::uint32_t horizon = 30 * 3600;
  // Percent of pattern positions that forbid boarding or alighting (or both);
  // 0 draws nothing, so that a seed's other draws stay as they were.
  int restricted_percent = 0;
};

inline FifoNetwork fifo_network(std::uint64_t seed, Walks walks, const FifoOptions& o = {}) {
  std::mt19937_64 rng(seed);
  auto uni = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
  FifoNetwork net;
  net.stop_count = o.stops;
  net.service_count = o.services;
  TimetableBuilder b(o.stops);
  std::uint32_t source = 0;
  for (std::uint32_t p = 0; p < o.patterns; ++p) {
    const std::vector<StopIdx> stops = random_pattern_stops(rng, o.stops);
    const auto len = static_cast<std::uint32_t>(stops.size());
    const std::uint32_t route = uni(0, 4);
    const auto restrictions = o.restricted_percent > 0 ? random_restrictions(rng, len, o.restricted_percent)
                                                       : std::vector<std::uint8_t>{};
    auto pat = b.add_pattern(stops, route, restrictions);
    std::vector<std::uint32_t> starts;
    for (std::uint32_t t = 0; t < o.trips_per_pattern; ++t) starts.push_back(uni(0, o.horizon / o.tick) * o.tick);
    std::sort(starts.begin(), starts.end());
    std::vector<StopTime> prev;
    for (std::uint32_t start : starts) {
      std::uint32_t clock = start;
      std::vector<StopTime> times;
      for (std::uint32_t i = 0; i < len; ++i) {
        if (i > 0) clock += uni(1, 900 / o.tick) * o.tick;
        std::uint32_t arr = clock;
        std::uint32_t dep = arr + (uni(0, 2) == 0 ? uni(0, 120 / o.tick) * o.tick : 0);
        if (!prev.empty()) {  // strictly after the trip before at every stop
          arr = std::max(arr, prev[i].arrival + o.tick);
          dep = std::max({dep, arr, prev[i].departure + o.tick});
        }
        if (i > 0) arr = std::max(arr, times.back().departure), dep = std::max(dep, arr);
        times.push_back(StopTime{arr, dep});
        clock = dep;
      }
      prev = times;
      EXPECT_TRUE(b.add_trip(*pat, times, source++, uni(0, o.services - 1)).has_value());
    }
  }
  net.timetable = std::move(b).finish();

  std::vector<Edge> edges;
  std::vector<bool> walk_source(o.stops, false);
  if (walks == Walks::NoChains)
    for (std::uint32_t s = 0; s < o.stops; ++s) walk_source[s] = uni(0, 2) == 0;
  for (std::uint32_t e = 0; e < o.footpaths; ++e) {
    const std::uint32_t from = uni(0, o.stops - 1), to = uni(0, o.stops - 1);
    if (from == to) continue;
    if (walks == Walks::NoChains && (!walk_source[from] || walk_source[to])) continue;
    const std::uint32_t secs = uni(1, 600 / o.tick) * o.tick;
    edges.push_back(Edge{StopIdx(from), StopIdx(to), secs, double(secs)});
  }
  if (walks == Walks::Closed) {  // every shortest walk as one edge
    const std::uint64_t inf = ~std::uint64_t{0} / 4;
    std::vector<std::uint64_t> d(std::size_t(o.stops) * o.stops, inf);
    for (const Edge& e : edges) {
      auto& c = d[std::size_t(e.from.value) * o.stops + e.to.value];
      c = std::min<std::uint64_t>(c, e.seconds);
    }
    for (std::uint32_t k = 0; k < o.stops; ++k)
      for (std::uint32_t i = 0; i < o.stops; ++i)
        for (std::uint32_t j = 0; j < o.stops; ++j)
          d[i * o.stops + j] = std::min(d[i * o.stops + j], d[i * o.stops + k] + d[k * o.stops + j]);
    edges.clear();
    for (std::uint32_t i = 0; i < o.stops; ++i)
      for (std::uint32_t j = 0; j < o.stops; ++j)
        if (i != j && d[i * o.stops + j] < inf) {
          const auto secs = static_cast<std::uint32_t>(d[i * o.stops + j]);
          edges.push_back(Edge{StopIdx(i), StopIdx(j), secs, double(secs)});
        }
  }
  net.transfers = footpaths(o.stops, edges);
  net.transfers.shortcuts = walks == Walks::Shortcuts;
  for (std::uint32_t s = 0; s < o.stops; ++s)
    if (!walk_source[s]) net.origins.push_back(s);
  if (net.origins.empty()) net.origins.push_back(0);
  return net;
}

// The services of a random date and of the day before.
struct DayMasks {
  std::vector<bool> date;
  std::vector<bool> previous;
};

inline DayMasks random_days(std::mt19937_64& rng, const FifoNetwork& net) {
  DayMasks m;
  m.date = random_mask(rng, net.service_count, 70);
  m.previous = random_mask(rng, std::uniform_int_distribution<int>(0, 3)(rng) ? net.service_count : 0, 60);
  return m;
}

inline std::vector<std::pair<StopIdx, std::uint32_t>> random_seeds(std::mt19937_64& rng, const FifoNetwork& net) {
  auto uni = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
  std::vector<std::pair<StopIdx, std::uint32_t>> seeds;
  const std::uint32_t n = uni(1, 3);
  for (std::uint32_t i = 0; i < n; ++i)
    seeds.push_back({StopIdx(net.origins[uni(0, std::uint32_t(net.origins.size()) - 1)]), uni(0, 3) == 0 ? 0 : uni(0, 600)});
  return seeds;
}

}  // namespace pelmor_test
