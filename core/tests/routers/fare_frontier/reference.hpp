#pragma once
// The exhaustive reference of the fare frontier tests: small random
// timetables and fare tables, every journey a frontier search admits
// enumerated by depth-first search, priced by the test's own rule and zone
// pricing (sharing no code with the engine), and folded into frontier cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "pelmor_core/fares/tables.hpp"
#include "pelmor_core/routers/fare_frontier.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"
#include "test_timetables.hpp"

namespace pelmor_test::fare_reference {

using pelmor_core::fares::RuleFares;
using pelmor_core::fares::ZoneFares;
using pelmor_core::fares::ZoneProduct;
using pelmor_core::routers::fare_frontier::FrontierRow;
using pelmor_core::routers::router::Request;
using pelmor_core::timetable::PatternIdx;
using pelmor_core::timetable::StopIdx;
using pelmor_core::timetable::StopTime;
using pelmor_core::timetable::Timetable;
using pelmor_core::timetable::TimetableBuilder;
using pelmor_core::timetable::TripIdx;
using pelmor_core::transfers::Edge;
using pelmor_core::transfers::Transfers;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr std::uint32_t kNone = 4294967295u;

// One ride of a journey: route, stops, board time on the query clock.
struct Ride {
  std::uint32_t route = 0;
  std::uint32_t board_stop = 0;
  std::uint32_t alight_stop = 0;
  std::uint32_t board_time = 0;
};

// One finished journey toward a stop.
struct Journey {
  std::uint32_t stop = 0;
  std::uint32_t travel = 0;
  std::vector<Ride> rides;
};

struct Network {
  Timetable timetable;
  Transfers footpaths;
  std::uint32_t stops = 0;
  std::uint32_t routes = 0;
  std::uint32_t departure = 0;  // of the window
};

// Plain footpaths a (1) -> b (2) -> c (3), no a -> c. A cheap route rides
// 0 -> a at 29400 (arriving 29700); a dear route rides 0 -> b at 28800
// (arriving 29000). The later departure's walk a -> b must not walk on to c
// when the earlier departure's pass marks b.
struct TwoWalkFixture {
  Timetable tt = pelmor_test::build(4, {
                                           {{0, 1}, 0, {{pelmor_test::at({29400, 29700})}}},
                                           {{0, 2}, 1, {{pelmor_test::at({28800, 29000})}}},
                                       });
  Transfers footpaths = [] {
    const std::vector<Edge> edges = {Edge{StopIdx(1), StopIdx(2), 60, 72.0}, Edge{StopIdx(2), StopIdx(3), 60, 72.0}};
    return *Transfers::from_edges(4, edges);
  }();
};

// The sampled window of the search tests, from each departure.
inline constexpr std::uint32_t kWindow = 1800;

// A request from `origin` at `departure` on day 0 (its trips) and the
// previous day (the previous-day trips).
inline Request origin_request(std::uint32_t origin, std::uint32_t departure, std::uint8_t max_transfers) {
  Request rq;
  rq.access = {{StopIdx(origin), 0}};
  rq.services = {true, false};
  rq.previous_services = {false, true};
  rq.departure = departure;
  rq.max_transfers = max_transfers;
  return rq;
}

// Every stop as its own target.
inline pelmor_core::routers::fare_frontier::TargetLists every_stop(std::uint32_t stops) {
  pelmor_core::routers::fare_frontier::TargetLists targets(stops);
  for (std::uint32_t s = 0; s < stops; ++s) targets[s] = {{StopIdx(s), 0}};
  return targets;
}

// The reference departures: every minute of the window and its last second,
// or the step samples.
inline std::vector<std::uint32_t> reference_departures(std::uint32_t departure, std::optional<std::uint32_t> step) {
  std::vector<std::uint32_t> out;
  const std::uint32_t every = step ? *step : 60;
  for (std::uint32_t t = 0; t < kWindow; t += every) out.push_back(departure + t);
  if (!step) out.push_back(departure + kWindow - 1);
  return out;
}

// 4 to 8 stops, 2 to 5 routes, one to two patterns per route, trips around
// 08:00 on service 0 (the date) and some near 32:00 on service 1 (the day
// before, riding at their times - 86400), and a few footpaths.
// With `closed`, the footpaths are closed under shortest walks (a walk of
// several footpaths is also one footpath, never shorter), as base footpaths are.
inline Network random_network(std::mt19937_64& rng, bool closed) {
  auto uni = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  Network net;
  net.stops = uni(4, 8);
  net.routes = uni(2, 5);
  net.departure = 8 * 3600;
  TimetableBuilder b(net.stops);
  std::uint32_t source = 0;
  for (std::uint32_t route = 0; route < net.routes; ++route) {
    const std::uint32_t patterns = uni(1, 2);
    for (std::uint32_t p = 0; p < patterns; ++p) {
      const std::uint32_t len = uni(2, std::min<std::uint32_t>(4, net.stops));
      std::vector<StopIdx> stops;
      while (stops.size() < len) {
        const std::uint32_t s = uni(0, net.stops - 1);
        if (std::find(stops.begin(), stops.end(), StopIdx(s)) != stops.end()) continue;
        stops.push_back(StopIdx(s));
      }
      auto pat = b.add_pattern(stops, route);
      EXPECT_TRUE(pat.has_value());
      const std::uint32_t trips = uni(2, 4);
      for (std::uint32_t t = 0; t < trips; ++t) {
        const bool previous = uni(0, 4) == 0;
        std::uint32_t clock = net.departure + uni(0, 40) * 60 + (previous ? 86400 : 0);
        std::vector<StopTime> times;
        for (std::uint32_t i = 0; i < len; ++i) {
          if (i > 0) clock += uni(2, 10) * 60;
          times.push_back(StopTime{clock, clock});
        }
        EXPECT_TRUE(b.add_trip(*pat, times, source++, previous ? 1 : 0).has_value());
      }
    }
  }
  net.timetable = std::move(b).finish();
  std::vector<Edge> edges;
  const std::uint32_t paths = uni(0, 2 * net.stops);
  for (std::uint32_t e = 0; e < paths; ++e) {
    const std::uint32_t from = uni(0, net.stops - 1), to = uni(0, net.stops - 1);
    if (from == to) continue;
    const std::uint32_t secs = uni(1, 12) * 60;
    edges.push_back(Edge{StopIdx(from), StopIdx(to), secs, double(secs) * 1.2});
  }
  if (closed) {
    const std::uint32_t n = net.stops;
    std::vector<std::uint64_t> d(n * n, ~std::uint64_t(0) >> 2);
    for (const Edge& e : edges)
      d[e.from.value * n + e.to.value] = std::min<std::uint64_t>(d[e.from.value * n + e.to.value], e.seconds);
    for (std::uint32_t k = 0; k < n; ++k)
      for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = 0; j < n; ++j) d[i * n + j] = std::min(d[i * n + j], d[i * n + k] + d[k * n + j]);
    edges.clear();
    for (std::uint32_t i = 0; i < n; ++i)
      for (std::uint32_t j = 0; j < n; ++j)
        if (i != j && d[i * n + j] < (~std::uint64_t(0) >> 2)) {
          const auto secs = static_cast<std::uint32_t>(d[i * n + j]);
          edges.push_back(Edge{StopIdx(i), StopIdx(j), secs, double(secs) * 1.2});
        }
  }
  net.footpaths = *Transfers::from_edges(net.stops, edges);
  return net;
}

// Rule tables over 1 to 3 types: some routes unpriced, random pairs (some
// above the base fares, so not monotone), unlimited types, NaN caps.
inline RuleFares random_rules(std::mt19937_64& rng, std::uint32_t routes) {
  auto uni = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  RuleFares r;
  const std::uint32_t types = uni(1, 3);
  for (std::uint32_t route = 0; route < routes; ++route) {
    r.route_type.push_back(uni(0, 7) == 0 ? pelmor_core::fares::kNoFareType : uni(0, types - 1));
    r.route_fare.push_back(double(uni(2, 8)) * 0.5);
  }
  for (std::uint32_t t = 0; t < types; ++t) {
    r.unlimited_transfers.push_back(uni(0, 3) == 0);
    r.allow_same_route.push_back(uni(0, 1) == 1);
  }
  for (std::uint32_t i = 0; i < types * types; ++i)
    r.pair_fare.push_back(uni(0, 3) == 0 ? kNaN : double(uni(2, 14)) * 0.5);
  r.max_discounted_transfers = uni(0, 2);
  r.transfer_allowance = uni(0, 5) == 0 ? kNaN : double(uni(0, 40) * 60);
  r.fare_cap = uni(0, 1) ? kNaN : double(uni(4, 12)) * 0.5;
  return r;
}

// Zone tables over up to 4 zones: some stops without a zone, 1 to 4 products
// with transfer limits 0 to 2 (or unlimited) and whole-second validities.
inline ZoneFares random_zones(std::mt19937_64& rng, std::uint32_t stops, bool infinite_validity = false) {
  auto uni = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  ZoneFares z;
  for (std::uint32_t s = 0; s < stops; ++s) z.stop_zone.push_back(uni(0, 9) == 0 ? kNone : uni(0, 3));
  const std::uint32_t products = uni(1, 4);
  for (std::uint32_t p = 0; p < products; ++p) {
    ZoneProduct product;
    product.price = double(uni(2, 10)) * 0.5;
    product.zones = pelmor_core::fares::ZoneMask(uni(1, 15));
    product.validity = infinite_validity && uni(0, 1) ? kInf : double(uni(1, 60) * 60 + uni(0, 1));
    product.transfer_limit = uni(0, 3) == 3 ? kNone : uni(0, 2);
    z.products.push_back(product);
  }
  return z;
}

// The test's own rule pricing: greedy discounts, pair prices, free rides, cap.
inline double rule_price(const RuleFares& r, const std::vector<Ride>& rides) {
  if (rides.empty()) return 0.0;
  const std::uint32_t types = static_cast<std::uint32_t>(r.unlimited_transfers.size());
  double fare = 0.0, prev_base = 0.0;
  std::uint32_t prev_type = 0, prev_route = 0, last_board = 0, used = 0;
  for (std::size_t i = 0; i < rides.size(); ++i) {
    const Ride& ride = rides[i];
    const std::uint32_t t = r.route_type[ride.route];
    if (t == pelmor_core::fares::kNoFareType) return kNaN;
    const double base = r.route_fare[ride.route];
    if (i == 0) {
      fare = base;
      last_board = ride.board_time;
    } else if (t == prev_type && r.unlimited_transfers[t]) {
      // free: nothing charged, the allowance clock stays
    } else {
      const double pair = r.pair_fare[prev_type * types + t];
      const bool same_route_ok = !(t == prev_type && !r.allow_same_route[t]) || ride.route != prev_route;
      const double gap = double(ride.board_time) - double(last_board);
      const bool discount =
          used < r.max_discounted_transfers && !std::isnan(pair) && r.transfer_allowance >= gap && same_route_ok;
      if (discount) {
        fare += pair - prev_base;
        ++used;
      } else {
        fare += base;
      }
      last_board = ride.board_time;
    }
    prev_base = base;
    prev_type = t;
    prev_route = ride.route;
  }
  if (std::isnan(fare)) return kNaN;
  return std::isnan(r.fare_cap) ? fare : std::min(fare, r.fare_cap);
}

// The test's own zone pricing: the cheapest way to split the rides into
// consecutive runs, each run covered by one product.  With
// `unlimited_infinite`, a non-finite validity never expires.
inline double zone_price(const ZoneFares& z, const std::vector<Ride>& rides, bool unlimited_infinite) {
  const std::size_t n = rides.size();
  if (n == 0) return 0.0;
  std::vector<pelmor_core::fares::ZoneMask> sets;
  for (const Ride& ride : rides) {
    const std::uint32_t a = z.stop_zone[ride.board_stop], b = z.stop_zone[ride.alight_stop];
    if (a == kNone || b == kNone) return kNaN;
    sets.push_back((pelmor_core::fares::ZoneMask(1) << a) | (pelmor_core::fares::ZoneMask(1) << b));
  }
  const auto covers = [&](const ZoneProduct& p, std::size_t i, std::size_t e) {
    for (std::size_t j = i; j <= e; ++j) {
      if ((p.zones & sets[j]) != sets[j]) return false;
      if (j == i) continue;
      if (j - i > p.transfer_limit) return false;
      const double gap = double(rides[j].board_time - rides[i].board_time);
      const bool in_time = (unlimited_infinite && !std::isfinite(p.validity)) || gap <= p.validity;
      if (!in_time) return false;
    }
    return true;
  };
  std::function<double(std::size_t)> best = [&](std::size_t i) -> double {
    if (i == n) return 0.0;
    double out = kNaN;
    for (std::size_t e = i; e < n; ++e)
      for (const ZoneProduct& p : z.products) {
        if (!std::isfinite(p.price) || !covers(p, i, e)) continue;
        const double rest = best(e + 1);
        if (std::isnan(rest)) continue;
        const double c = p.price + rest;
        if (std::isnan(out) || c < out) out = c;
      }
    return out;
  };
  return best(0);
}

struct EnumerateOptions {
  std::uint32_t max_transfers = 2;
  std::optional<std::uint32_t> max_duration;
  bool walk_first = false;  // one footpath before the first ride
};

// Every journey from `origin` leaving at `departure`: rides up to
// max_transfers + 1, at most one footpath between rides and after the last
// (and before the first with walk_first), every trip that can be caught,
// within max_duration.  Calls `visit` for each journey end (journeys without
// a ride included).
inline void enumerate(const Network& net, const Request& rq, std::uint32_t origin, std::uint32_t departure,
                      const EnumerateOptions& o, const std::function<void(const Journey&)>& visit) {
  const Timetable& tt = net.timetable;
  const std::uint64_t horizon = o.max_duration ? std::uint64_t(departure) + *o.max_duration : ~std::uint64_t(0);
  std::vector<Ride> rides;
  const auto masked = [](const std::vector<bool>& m, std::uint32_t i) { return i < m.size() && m[i]; };
  // at a stop after a ride (or at the start), may walk once, then board or end.
  std::function<void(std::uint32_t, std::uint32_t, bool)> at_stop;
  std::function<void(std::uint32_t, std::uint32_t)> board_from;
  const auto finish = [&](std::uint32_t stop, std::uint32_t time) {
    if (time > horizon) return;
    visit(Journey{stop, time - departure, rides});
  };
  board_from = [&](std::uint32_t stop, std::uint32_t time) {
    if (rides.size() >= std::size_t(o.max_transfers) + 1) return;
    for (const auto& ps : tt.patterns_of(StopIdx(stop))) {
      const PatternIdx p = ps.pattern;
      const auto stops = tt.stops_of(p);
      if (ps.position + 1 >= stops.size()) continue;
      for (const TripIdx k : tt.trips_of(p)) {
        const std::uint32_t service = tt.trip_tag[k].value;
        for (std::uint32_t shift : {0u, 86400u}) {
          const std::vector<bool>& mask = shift == 0 ? rq.services : rq.previous_services;
          if (!masked(mask, service)) continue;
          const std::uint32_t raw = tt.stop_time(p, k, ps.position).departure;
          if (raw < shift) continue;
          const std::uint32_t dep = raw - shift;
          if (dep < time || dep > horizon) continue;
          for (std::uint32_t j = ps.position + 1; j < stops.size(); ++j) {
            const std::uint32_t arr = tt.stop_time(p, k, j).arrival - shift;
            if (arr > horizon) break;
            rides.push_back(Ride{tt.pattern_tag[p].value, stop, stops[j].value, dep});
            at_stop(stops[j].value, arr, true);
            rides.pop_back();
          }
        }
      }
    }
  };
  at_stop = [&](std::uint32_t stop, std::uint32_t time, bool may_walk) {
    finish(stop, time);
    board_from(stop, time);
    if (!may_walk) return;
    for (const auto& f : net.footpaths.from_stop(StopIdx(stop))) {
      const std::uint32_t there = time + f.seconds;
      if (there > horizon) continue;
      finish(f.to.value, there);
      board_from(f.to.value, there);
    }
  };
  at_stop(origin, departure, o.walk_first);
}

// Per target stop, per cutoff, the reference cell: fastest journey with fare
// within the cutoff + 1e-9, ties to the lower fare, then fewer rides.
using Cells = std::vector<std::vector<std::optional<FrontierRow>>>;

inline void offer(Cells& cells, std::uint32_t target, const std::vector<double>& cutoffs, double fare,
                  std::uint32_t travel, std::uint8_t rides) {
  if (std::isnan(fare)) return;
  for (std::size_t j = 0; j < cutoffs.size(); ++j) {
    if (!(fare <= cutoffs[j] + 1e-9)) continue;
    auto& c = cells[target][j];
    if (!c || travel < c->travel_time || (travel == c->travel_time && fare < c->fare) ||
        (travel == c->travel_time && fare == c->fare && rides < c->rides))
      c = FrontierRow{cutoffs[j], fare, travel, rides};
  }
}

inline std::string describe(const std::optional<FrontierRow>& c) {
  if (!c) return "none";
  return "{cutoff " + std::to_string(c->cutoff) + ", fare " + std::to_string(c->fare) + ", travel " +
         std::to_string(c->travel_time) + ", rides " + std::to_string(int(c->rides)) + "}";
}

}  // namespace pelmor_test::fare_reference
