#pragma once
// Small timetables for router tests: a terse builder, a random generator and
// two brute-force earliest-arrival references (a connection scan and an
// exhaustive round-by-round relaxation) that share no code with the routers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_test {

using pelmor_core::routers::router::Exclusions;
using pelmor_core::routers::router::Request;
using pelmor_core::timetable::PatternIdx;
using pelmor_core::timetable::StopIdx;
using pelmor_core::timetable::StopTime;
using pelmor_core::timetable::Timetable;
using pelmor_core::timetable::TimetableBuilder;
using pelmor_core::timetable::TripIdx;
using pelmor_core::transfers::Edge;
using pelmor_core::transfers::Transfers;

inline constexpr std::uint32_t INF = 4294967295u;

inline std::uint32_t hms(std::uint32_t h, std::uint32_t m, std::uint32_t s = 0) { return h * 3600 + m * 60 + s; }

struct TripSpec {
  std::vector<StopTime> times;
  std::uint32_t service = 0;
  std::uint32_t source = 0;
};

struct PatternSpec {
  std::vector<std::uint32_t> stops;
  std::uint32_t route = 0;
  std::vector<TripSpec> trips;
  // Per position NO_BOARDING / NO_ALIGHTING flags; empty allows everything.
  std::vector<std::uint8_t> restrictions = {};
};

// Times with no dwell: arrival == departure at every stop.
inline std::vector<StopTime> at(std::initializer_list<std::uint32_t> times) {
  std::vector<StopTime> out;
  for (std::uint32_t t : times) out.push_back(StopTime{t, t});
  return out;
}

inline Timetable build(std::uint32_t stop_count, const std::vector<PatternSpec>& patterns) {
  TimetableBuilder b(stop_count);
  std::uint32_t source = 0;
  for (const PatternSpec& p : patterns) {
    std::vector<StopIdx> stops;
    for (auto s : p.stops) stops.push_back(StopIdx(s));
    auto pat = b.add_pattern(stops, p.route, p.restrictions);
    EXPECT_TRUE(pat.has_value());
    for (const TripSpec& t : p.trips) {
      auto r = b.add_trip(*pat, t.times, t.source ? t.source : source, t.service);
      EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
      ++source;
    }
  }
  return std::move(b).finish();
}

inline Transfers footpaths(std::uint32_t stop_count, const std::vector<Edge>& edges) {
  auto t = Transfers::from_edges(stop_count, edges);
  EXPECT_TRUE(t.has_value());
  return std::move(*t);
}

inline Request request(std::vector<std::pair<StopIdx, std::uint32_t>> access, std::uint32_t departure,
                       std::uint8_t max_transfers = 7, std::vector<bool> services = {true},
                       std::vector<bool> previous = {}) {
  Request r;
  r.access = std::move(access);
  r.departure = departure;
  r.max_transfers = max_transfers;
  r.services = std::move(services);
  r.previous_services = std::move(previous);
  return r;
}

// The trip index the timetable gave the trip added with `source`.
inline TripIdx trip_with_source(const Timetable& tt, std::uint32_t source) {
  for (std::uint32_t t = 0; t < tt.trip_count(); ++t)
    if (tt.trip_source[TripIdx(t)] == source) return TripIdx(t);
  ADD_FAILURE() << "no trip with source " << source;
  return TripIdx(0);
}

// ---------------------------------------------------------------------------
// Random timetables

struct RandomNetwork {
  Timetable timetable;
  std::vector<Edge> edges;
  std::uint32_t stop_count = 0;
  std::uint32_t service_count = 0;
  std::uint32_t route_count = 0;
  // Stops that may start a journey (never footpath sources when the network
  // is built without footpath chains).
  std::vector<std::uint32_t> origins;
};

struct RandomOptions {
  std::uint32_t stops = 30;
  std::uint32_t patterns = 12;
  std::uint32_t trips_per_pattern = 6;
  std::uint32_t services = 3;
  std::uint32_t routes = 5;
  std::uint32_t footpaths = 25;
  // Footpaths leave only "source" stops, which are never footpath targets nor
  // origins, so no stop reached on foot is walked on from.
  bool no_chains = true;
  bool zero_seconds_allowed = false;
  // Percent of pattern positions that forbid boarding or alighting (or both);
  // 0 draws nothing, so that the other draws of a seed stay as they were.
  int restricted_percent = 0;
};

// Random NO_BOARDING / NO_ALIGHTING flags, each position restricted with
// `percent` chance (one, the other or both alike).
inline std::vector<std::uint8_t> random_restrictions(std::mt19937_64& rng, std::size_t n, int percent) {
  std::vector<std::uint8_t> out(n, 0);
  if (percent <= 0) return out;
  for (auto& r : out) {
    if (std::uniform_int_distribution<int>(0, 99)(rng) >= percent) continue;
    r = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 3)(rng));
  }
  return out;
}

// The stops of a random pattern: two to eight of them, never the same stop
// twice in a row (no zero-length hop at one stop).
inline std::vector<StopIdx> random_pattern_stops(std::mt19937_64& rng, std::uint32_t stop_count) {
  auto uni = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
  const std::uint32_t len = uni(2, std::min<std::uint32_t>(8, stop_count));
  std::vector<StopIdx> stops;
  while (stops.size() < len) {
    const std::uint32_t s = uni(0, stop_count - 1);
    if (!stops.empty() && stops.back().value == s) continue;
    stops.push_back(StopIdx(s));
  }
  return stops;
}

inline RandomNetwork random_network(std::uint64_t seed, const RandomOptions& o = {}) {
  std::mt19937_64 rng(seed);
  auto uni = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
  RandomNetwork net;
  net.stop_count = o.stops;
  net.service_count = o.services;
  net.route_count = o.routes;
  // A third of the stops are footpath sources.
  std::vector<bool> is_source(o.stops, false);
  for (std::uint32_t s = 0; s < o.stops; ++s) is_source[s] = o.no_chains && uni(0, 2) == 0;
  for (std::uint32_t s = 0; s < o.stops; ++s)
    if (!is_source[s]) net.origins.push_back(s);
  if (net.origins.empty()) {
    is_source[0] = false;
    net.origins.push_back(0);
  }

  TimetableBuilder b(o.stops);
  std::uint32_t source = 0;
  for (std::uint32_t p = 0; p < o.patterns; ++p) {
    const std::vector<StopIdx> stops = random_pattern_stops(rng, o.stops);
    const auto len = static_cast<std::uint32_t>(stops.size());
    const std::uint32_t route = uni(0, o.routes - 1);
    const auto restrictions = o.restricted_percent > 0 ? random_restrictions(rng, len, o.restricted_percent)
                                                       : std::vector<std::uint8_t>{};
    auto pat = b.add_pattern(stops, route, restrictions);
    for (std::uint32_t t = 0; t < o.trips_per_pattern; ++t) {
      std::uint32_t clock = uni(0, 30 * 3600);
      std::vector<StopTime> times;
      for (std::uint32_t i = 0; i < len; ++i) {
        if (i > 0) clock += uni(1, 900);  // positive ride time
        const std::uint32_t arr = clock;
        clock += uni(0, 2) == 0 ? uni(0, 120) : 0;  // dwell
        times.push_back(StopTime{arr, clock});
      }
      EXPECT_TRUE(b.add_trip(*pat, times, source++, uni(0, o.services - 1)).has_value());
    }
  }
  net.timetable = std::move(b).finish();

  for (std::uint32_t e = 0; e < o.footpaths; ++e) {
    const std::uint32_t from = uni(0, o.stops - 1), to = uni(0, o.stops - 1);
    if (from == to) continue;
    if (o.no_chains && (!is_source[from] || is_source[to])) continue;
    const std::uint32_t secs = o.zero_seconds_allowed ? uni(0, 600) : uni(1, 600);
    net.edges.push_back(Edge{StopIdx(from), StopIdx(to), secs, double(secs)});
  }
  return net;
}

inline std::vector<bool> random_mask(std::mt19937_64& rng, std::size_t n, int percent_true) {
  std::vector<bool> m(n);
  for (std::size_t i = 0; i < n; ++i) m[i] = std::uniform_int_distribution<int>(0, 99)(rng) < percent_true;
  return m;
}

// Between one and `most` egress stops, each with a walk of up to `walk` s.
inline void add_random_egress(Request& rq, std::mt19937_64& rng, std::uint32_t stops, std::uint32_t most,
                              std::uint32_t walk) {
  auto u = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
  const std::uint32_t count = u(1, most);
  for (std::uint32_t e = 0; e < count; ++e) rq.egress.push_back({StopIdx(u(0, stops - 1)), u(0, walk)});
}

struct ExcludedPercent {
  int stops, trips, routes;
};

// Random stops, trips and routes excluded, each with its percent.
inline std::shared_ptr<Exclusions> random_exclusions(std::mt19937_64& rng, std::size_t stops, std::size_t trips,
                                                     std::size_t routes, ExcludedPercent percent) {
  auto ex = std::make_shared<Exclusions>();
  ex->stops = random_mask(rng, stops, percent.stops);
  ex->trips = random_mask(rng, trips, percent.trips);
  ex->routes = random_mask(rng, routes, percent.routes);
  return ex;
}

// ---------------------------------------------------------------------------
// References

struct TripRun {
  std::uint32_t trip;
  std::uint32_t shift;  // 0 today, 86400 previous day
};

inline bool masked(const std::vector<bool>& m, std::size_t i) { return i < m.size() && m[i]; }

// Trip instances usable by a request (services and exclusions applied).
inline std::vector<TripRun> usable_runs(const Timetable& tt, const Request& rq) {
  std::vector<TripRun> out;
  const Exclusions* ex = rq.exclusions.get();
  const bool any_previous = std::find(rq.previous_services.begin(), rq.previous_services.end(), true) !=
                            rq.previous_services.end();
  for (std::uint32_t t = 0; t < tt.trip_count(); ++t) {
    if (ex && (masked(ex->trips, t) || masked(ex->routes, tt.pattern_tag[tt.trip_pattern[TripIdx(t)]].value))) continue;
    if (masked(rq.services, tt.trip_tag[TripIdx(t)].value)) out.push_back({t, 0});
    if (any_previous && masked(rq.previous_services, tt.trip_tag[TripIdx(t)].value)) out.push_back({t, 86400});
  }
  return out;
}

inline bool stop_excluded(const Request& rq, std::uint32_t s) {
  return rq.exclusions && masked(rq.exclusions->stops, s);
}

// Earliest arrival by a plain connection scan with an unlimited number of
// rides.  Footpaths are walked only directly after alighting: with
// `relax_every_alighting` false only from a stop the alighting improved
// (footpaths of plain sets), with true from every alighting (shortcut sets).
inline std::vector<std::uint32_t> connection_scan(const Timetable& tt, const Transfers& tr, const Request& rq,
                                                  bool relax_every_alighting) {
  struct Connection {
    std::uint32_t dep, arr, from, to, run;
    bool board, alight;  // whether the rider may board at `from`, alight at `to`
  };
  const auto runs = usable_runs(tt, rq);
  std::vector<Connection> cs;
  for (std::uint32_t r = 0; r < runs.size(); ++r) {
    const TripIdx trip(runs[r].trip);
    const auto times = tt.trip_stop_times(trip);
    const auto pattern = tt.trip_pattern[trip];
    const auto stops = tt.stops_of(pattern);
    for (std::uint32_t i = 0; i + 1 < times.size(); ++i) {
      if (times[i].departure < runs[r].shift) continue;  // boarded before its own day started
      cs.push_back({times[i].departure - runs[r].shift, times[i + 1].arrival - runs[r].shift, stops[i].value,
                    stops[i + 1].value, r, tt.may_board(pattern, i), tt.may_alight(pattern, i + 1)});
    }
  }
  std::stable_sort(cs.begin(), cs.end(), [](const Connection& a, const Connection& b) { return a.dep < b.dep; });
  std::vector<std::uint32_t> ea(tt.stop_count, INF);
  for (auto [s, o] : rq.access) {
    if (stop_excluded(rq, s.value)) continue;
    const std::uint64_t a = std::uint64_t(rq.departure) + o;
    if (a < INF) ea[s.value] = std::min<std::uint32_t>(ea[s.value], static_cast<std::uint32_t>(a));
  }
  std::vector<bool> on(runs.size(), false);
  for (const Connection& c : cs) {
    if (!on[c.run] && (!c.board || !(ea[c.from] <= c.dep))) continue;
    on[c.run] = true;
    if (stop_excluded(rq, c.to) || !c.alight) continue;
    const bool improved = c.arr < ea[c.to];
    if (improved) ea[c.to] = c.arr;
    if (!improved && !relax_every_alighting) continue;
    for (const auto& e : tr.from_stop(StopIdx(c.to))) {
      if (stop_excluded(rq, e.to.value)) continue;
      const std::uint64_t a = std::uint64_t(c.arr) + e.seconds;
      if (a < INF) ea[e.to.value] = std::min<std::uint32_t>(ea[e.to.value], static_cast<std::uint32_t>(a));
    }
  }
  return ea;
}

// Best arrival with at most k rides, for k = 0 .. rounds - 1, by exhaustive
// relaxation of every trip in every round (footpaths after the rides of a
// round, from every stop alighted at in it, or with `improved_only` from the
// stops its rides improved).
inline std::vector<std::vector<std::uint32_t>> round_reference(const Timetable& tt, const Transfers& tr,
                                                               const Request& rq, std::size_t rounds,
                                                               bool improved_only = false) {
  const auto runs = usable_runs(tt, rq);
  std::vector<std::vector<std::uint32_t>> best(rounds, std::vector<std::uint32_t>(tt.stop_count, INF));
  for (auto [s, o] : rq.access) {
    if (stop_excluded(rq, s.value)) continue;
    const std::uint64_t a = std::uint64_t(rq.departure) + o;
    if (a < INF) best[0][s.value] = std::min<std::uint32_t>(best[0][s.value], static_cast<std::uint32_t>(a));
  }
  for (std::size_t k = 1; k < rounds; ++k) {
    const auto& prev = best[k - 1];
    std::vector<std::uint32_t> ride(tt.stop_count, INF);
    for (const TripRun& r : runs) {
      const auto times = tt.trip_stop_times(TripIdx(r.trip));
      const auto pattern = tt.trip_pattern[TripIdx(r.trip)];
      const auto stops = tt.stops_of(pattern);
      bool boarded = false;
      for (std::uint32_t i = 0; i < times.size(); ++i) {
        const std::uint32_t s = stops[i].value;
        if (boarded && !stop_excluded(rq, s) && tt.may_alight(pattern, i))
          ride[s] = std::min(ride[s], times[i].arrival - r.shift);
        if (!boarded && i + 1 < times.size() && prev[s] != INF && times[i].departure >= r.shift &&
            prev[s] <= times[i].departure - r.shift && tt.may_board(pattern, i))
          boarded = true;
      }
    }
    best[k] = prev;
    for (std::uint32_t s = 0; s < tt.stop_count; ++s) best[k][s] = std::min(best[k][s], ride[s]);
    for (std::uint32_t s = 0; s < tt.stop_count; ++s) {
      if (ride[s] == INF || (improved_only && !(ride[s] < prev[s]))) continue;
      for (const auto& e : tr.from_stop(StopIdx(s))) {
        if (stop_excluded(rq, e.to.value)) continue;
        const std::uint64_t a = std::uint64_t(ride[s]) + e.seconds;
        if (a < INF) best[k][e.to.value] = std::min<std::uint32_t>(best[k][e.to.value], static_cast<std::uint32_t>(a));
      }
    }
  }
  return best;
}

}  // namespace pelmor_test
