#pragma once
// Small hand-made networks with one factor per trip, random multi-criteria
// test networks (FIFO timetables with previous-day
// trips and footpaths, per-trip factors that may be zero or NaN, per-pattern
// cumulative distances, and where asked positions that forbid boarding or
// alighting) and a brute-force reference: every trip boardable from every
// label is ridden to every later stop where riders may alight, keeping per
// stop only the exact (arrival, grams) Pareto labels, with no buckets and no
// trip choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "pelmor_core/geometry.hpp"
#include "pelmor_core/journey.hpp"
#include "pelmor_core/routers/mc/policy.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"
#include "routers/common/restricted_copies.hpp"
#include "routers/tbtr/fifo_networks.hpp"

namespace pelmor_test {

using pelmor_core::geometry::TripDistances;
using pelmor_core::geometry::TripGeometry;
using pelmor_core::routers::tbtr::view::DayView;

struct McNetwork {
  FifoNetwork net;
  TripGeometry distances;
  std::vector<double> factors;  // per timetable trip
};

inline TripGeometry pattern_distances(const Timetable& tt, std::mt19937_64& rng) {
  std::vector<TripDistances> rows;
  for (const PatternIdx p : tt.patterns()) {
    std::vector<float> cumulative{0.0f};
    for (std::uint32_t i = 1; i < tt.pattern_stop_count(p); ++i)
      cumulative.push_back(cumulative.back() + float(std::uniform_int_distribution<int>(50, 4000)(rng)));
    for (const TripIdx t : tt.trips_of(p)) rows.push_back(TripDistances{t, cumulative});
  }
  auto g = TripGeometry::from_trips(tt, std::move(rows));
  EXPECT_TRUE(g.has_value());
  return std::move(*g);
}

inline std::vector<double> random_factors(const Timetable& tt, std::mt19937_64& rng) {
  std::vector<double> f;
  for (std::uint32_t t = 0; t < tt.trip_count(); ++t) {
    const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
    if (kind == 0)
      f.push_back(0.0);
    else if (kind == 1)
      f.push_back(std::numeric_limits<double>::quiet_NaN());
    else
      f.push_back(std::uniform_real_distribution<double>(5.0, 150.0)(rng));
  }
  return f;
}

// `restricted_percent`: the share of pattern positions that forbid boarding,
// alighting or both (0: none, and the network of the seed as it always was).
inline McNetwork mc_network(std::uint64_t seed, const FifoOptions& o = {}, int restricted_percent = 0) {
  McNetwork m{fifo_network(seed, Walks::NoChains, o), {}, {}};
  if (restricted_percent > 0)
    m.net.timetable = with_random_restrictions(m.net.timetable, seed * 13 + 5, restricted_percent);
  std::mt19937_64 rng(seed * 7 + 1);
  m.distances = pattern_distances(m.net.timetable, rng);
  m.factors = random_factors(m.net.timetable, rng);
  return m;
}

// A random request on the date of `days`: one to three access stops, one or
// two egress stops (often without walking), a departure up to 26:00 and up
// to three transfers.
inline Request random_mc_request(const McNetwork& m, std::mt19937_64& rng, const DayMasks& days) {
  auto uni = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  Request rq;
  rq.access = random_seeds(rng, m.net);
  const std::uint32_t egress = uni(1, 2);
  for (std::uint32_t i = 0; i < egress; ++i)
    rq.egress.push_back({StopIdx(uni(0, m.net.stop_count - 1)), uni(0, 2) == 0 ? 0 : uni(0, 600)});
  rq.departure = uni(0, 26 * 3600);
  rq.max_transfers = static_cast<std::uint8_t>(uni(0, 3));
  rq.services = days.date;
  rq.previous_services = days.previous;
  return rq;
}

inline std::uint32_t saturated(std::uint64_t t) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(t, INF)); }

// A timetable with one service, every trip 1 km between consecutive stops,
// and a factor per trip in the order the trips are given.
struct HandNetwork {
  Timetable tt;
  Transfers tr;
  TripGeometry distances;
  std::vector<double> factors;
  DayView view;

  HandNetwork(std::uint32_t stops, const std::vector<PatternSpec>& patterns, std::vector<double> trip_factors,
          const std::vector<Edge>& edges = {}, std::vector<float> leg_meters = {})
      : tt(build(stops, patterns)), tr(footpaths(stops, edges)) {
    std::vector<TripDistances> rows;
    for (const TripIdx t : tt.trips()) {
      std::vector<float> cumulative{0.0f};
      for (std::uint32_t i = 1; i < tt.trip_stop_times(t).size(); ++i)
        cumulative.push_back(cumulative.back() + (leg_meters.empty() ? 1000.0f : leg_meters[i - 1]));
      rows.push_back(TripDistances{t, cumulative});
    }
    distances = std::move(*TripGeometry::from_trips(tt, std::move(rows)));
    factors.resize(tt.trip_count());
    for (const TripIdx t : tt.trips()) factors[t.value] = trip_factors[tt.trip_source[t]];
    view = DayView::for_date(tt, {true}, {});
  }
  pelmor_core::routers::mc::products::Inputs inputs(double bucket = 1.0) const {
    return {view, tt, tr, distances, factors, bucket};
  }
};

// Bucket comparisons that cost one journey more than a bucket, every ride
// 1 km (factors in g/pkm): stops O 0, A 1, X 2, D 3, W 4, Z 5.  J rides T0
// O -> A (0, 08:00 - 08:02), T1 A -> X (0, 08:03 - 08:10) and T2 X -> D (1,
// 08:15 - 08:25): 1 g at 08:25.  E rides O -> W (24, 08:00 - 08:03) and
// walks on to X by 08:05; G rides O -> D (49, 08:00 - 08:24).  In 25 g
// buckets E's walk into X shadows J's second ride there, and G at D shadows
// what rides on from E (25 g): J's point is met only by G's 49 g.  U rides
// D -> Z at 23:00 with `unused` g/pkm, of no use to anyone.
inline HandNetwork bucket_losses(double unused) {
  return HandNetwork(6,
                     {{{0, 1}, 0, {{at({hms(8, 0), hms(8, 2)})}}},
                      {{1, 2}, 1, {{at({hms(8, 3), hms(8, 10)})}}},
                      {{2, 3}, 2, {{at({hms(8, 15), hms(8, 25)})}}},
                      {{0, 4}, 3, {{at({hms(8, 0), hms(8, 3)})}}},
                      {{0, 3}, 4, {{at({hms(8, 0), hms(8, 24)})}}},
                      {{3, 5}, 5, {{at({hms(23, 0), hms(23, 10)})}}}},
                     {0.0, 0.0, 1.0, 24.0, 49.0, unused}, {Edge{StopIdx(4), StopIdx(2), 120, 120.0}});
}

// The grams of a journey's rides on `f`.
inline double ride_grams(const HandNetwork& f, const pelmor_core::journey::Journey& j) {
  double grams = 0.0;
  for (const auto& leg : j.legs)
    if (const auto* t = std::get_if<pelmor_core::journey::Leg::Transit>(&leg.value))
      grams += f.distances.leg_distance(t->trip, t->board, t->alight) * f.factors[t->trip.value] / 1000.0;
  return grams;
}

// What a search on bucket_losses gives at D at 25 g buckets, (arrival,
// grams), as the query's grams may be negative or not: while they may, the
// labels on the way compare exact grams and J's point is met.
using ArrivalGrams = std::vector<std::pair<std::uint32_t, double>>;

struct SignCase {
  const char* name;
  double unused;  // U's factor
  std::optional<pelmor_core::routers::mc::policy::PolicyLabels> seeds;  // at O and D, for the request's own
  std::optional<double> rental;  // the factor of a merged set without rental edges (McRAPTOR only)
  ArrivalGrams want;
};

inline std::vector<SignCase> sign_cases() {
  using pelmor_core::routers::mc::policy::AccessPoint;
  using pelmor_core::routers::mc::policy::EgressPoint;
  using pelmor_core::routers::mc::policy::PolicyLabels;
  const auto seeds = [](double access, double egress) {
    return PolicyLabels{{AccessPoint{access, 0, 0, false}}, {EgressPoint{3, 0, egress}}};
  };
  const ArrivalGrams bucketed = {{hms(8, 24), 49.0}}, exact = {{hms(8, 24), 49.0}, {hms(8, 25), 1.0}},
                     shifted = {{hms(8, 24), -1.0}, {hms(8, 25), -49.0}};
  return {
      {"non-negative: buckets on the way", 5.0, std::nullopt, std::nullopt, bucketed},
      {"non-negative seeds and rental factor", 5.0, seeds(0.0, 0.0), 1.0, bucketed},
      {"a negative factor, on a trip nobody rides", -5.0, std::nullopt, std::nullopt, exact},
      {"negative access grams", 5.0, seeds(-50.0, 0.0), std::nullopt, shifted},
      {"negative egress grams", 5.0, seeds(0.0, -50.0), std::nullopt, shifted},
      {"a negative rental factor", 5.0, seeds(0.0, 0.0), -1.0, exact},
  };
}

// (arrival, grams with the case's seeds) of each journey.
inline ArrivalGrams sign_case_points(const HandNetwork& f, const SignCase& c,
                                     const std::vector<pelmor_core::journey::Journey>& js) {
  ArrivalGrams out;
  const double seeded = c.seeds ? c.seeds->access[0].grams + c.seeds->egress[0].grams : 0.0;
  for (const auto& j : js) out.push_back({j.arrival, seeded + ride_grams(f, j)});
  return out;
}

inline double q6(double x) { return std::round(x * 1000000.0) / 1000000.0; }

// (arrival, grams, rides), sorted by arrival then grams.
using Point = std::tuple<std::uint32_t, double, std::uint32_t>;

// The exact Pareto points (arrival, grams) at the destination for one
// departure, each with the fewest rides that reach it; only journeys with a
// ride count.  Footpaths are walked one edge deep after a ride.
inline std::vector<Point> reference_frontier(const McNetwork& m, const Request& rq) {
  const Timetable& tt = m.net.timetable;
  struct L {
    std::uint32_t a;
    double g;
  };
  const auto dominated = [](const std::vector<L>& bag, L x) {
    for (const L& e : bag)
      if (e.a <= x.a && e.g <= x.g) return true;
    return false;
  };
  const auto insert = [&](std::vector<L>& bag, L x) {
    if (dominated(bag, x)) return false;
    std::erase_if(bag, [&](const L& e) { return x.a <= e.a && x.g <= e.g; });
    bag.push_back(x);
    return true;
  };
  const std::uint32_t n = tt.stop_count;
  std::vector<std::vector<L>> kept(n), current(n);
  for (const auto& [s, w] : rq.access) {
    const L seed{saturated(std::uint64_t(rq.departure) + w), 0.0};
    insert(current[s.value], seed);
    insert(kept[s.value], seed);
  }
  std::vector<std::pair<L, std::uint32_t>> frontier;  // with rides
  const auto runs = [&](const std::vector<bool>& mask, TripIdx t) {
    const auto svc = tt.trip_tag[t].value;
    return svc < mask.size() && mask[svc];
  };
  for (std::uint32_t r = 1; r <= std::uint32_t(rq.max_transfers) + 1; ++r) {
    std::vector<std::vector<L>> accepted(n);
    for (std::uint32_t s = 0; s < n; ++s) {
      for (const L& label : current[s]) {
        for (const auto& ps : tt.patterns_of(StopIdx(s))) {
          if (!tt.may_board(ps.pattern, ps.position)) continue;
          const auto stops = tt.stops_of(ps.pattern);
          for (const TripIdx t : tt.trips_of(ps.pattern)) {
            const double f = m.factors[t.value];
            if (!std::isfinite(f)) continue;
            const auto dist = m.distances.distances_of(t);
            for (std::uint32_t shift : {0u, 86400u}) {
              if (!runs(shift ? rq.previous_services : rq.services, t)) continue;
              const auto& st = tt.stop_time(ps.pattern, t, ps.position);
              if (st.departure < shift || st.departure - shift < label.a) continue;
              for (std::uint32_t i = ps.position + 1; i < stops.size(); ++i) {
                if (!tt.may_alight(ps.pattern, i)) continue;
                const float metres = dist[i] - dist[ps.position];
                const L x{tt.stop_time(ps.pattern, t, i).arrival - shift, q6(double(metres) / 1000.0 * f + label.g)};
                if (insert(kept[stops[i].value], x)) insert(accepted[stops[i].value], x);
              }
            }
          }
        }
      }
    }
    // Labels kept this round whose insertion was later undone are dropped too.
    for (std::uint32_t s = 0; s < n; ++s)
      std::erase_if(accepted[s], [&](const L& x) {
        return std::none_of(kept[s].begin(), kept[s].end(), [&](const L& e) { return e.a == x.a && e.g == x.g; });
      });
    std::vector<std::tuple<std::uint32_t, L>> walks;
    for (std::uint32_t s = 0; s < n; ++s)
      for (const L& x : accepted[s])
        for (const auto& e : m.net.transfers.from_stop(StopIdx(s)))
          walks.push_back({e.to.value, L{saturated(std::uint64_t(x.a) + e.seconds), x.g}});
    for (const auto& [z, x] : walks)
      if (insert(kept[z], x)) insert(accepted[z], x);
    for (std::uint32_t s = 0; s < n; ++s)
      std::erase_if(accepted[s], [&](const L& x) {
        return std::none_of(kept[s].begin(), kept[s].end(), [&](const L& e) { return e.a == x.a && e.g == x.g; });
      });
    for (const auto& [e, w] : rq.egress)
      for (const L& x : accepted[e.value]) {
        const L y{saturated(std::uint64_t(x.a) + w), x.g};
        bool dom = false;
        for (const auto& [f, rides] : frontier)
          if (f.a <= y.a && f.g <= y.g) dom = true;
        if (dom) continue;
        std::erase_if(frontier, [&](const auto& fr) { return y.a <= fr.first.a && y.g <= fr.first.g; });
        frontier.push_back({y, r});
      }
    current = std::move(accepted);
  }
  std::vector<Point> out;
  for (const auto& [x, rides] : frontier) out.push_back({x.a, x.g, rides});
  std::sort(out.begin(), out.end());
  return out;
}

// A journey's grams as the engine accumulates them: per ride, rounded to the
// microgram after adding the ride's emissions.
inline double journey_grams(const McNetwork& m, const pelmor_core::journey::Journey& j) {
  double g = 0.0;
  for (const auto& leg : j.legs)
    if (const auto* t = std::get_if<pelmor_core::journey::Leg::Transit>(&leg.value)) {
      const auto dist = m.distances.distances_of(t->trip);
      const float metres = dist[t->alight] - dist[t->board];
      g = q6(double(metres) / 1000.0 * m.factors[t->trip.value] + g);
    }
  return g;
}

// A seeded journey's grams: its rides as the engines add them onto the access
// seed's grams, then the egress seed's (the least of the seeds whose stop and
// seconds match the journey's access and egress legs).
inline double seeded_grams(const McNetwork& m, const pelmor_core::routers::mc::policy::PolicyLabels& seeds,
                           const pelmor_core::journey::Journey& j) {
  using pelmor_core::journey::Leg;
  const auto& access = std::get<Leg::Access>(j.legs.front().value);
  const auto& egress = std::get<Leg::Egress>(j.legs.back().value);
  double ga = std::numeric_limits<double>::infinity(), ge = ga;
  for (const auto& a : seeds.access)
    if (a.stop == access.stop.value && a.seconds == access.arrival - access.departure) ga = std::min(ga, a.grams);
  for (const auto& e : seeds.egress)
    if (e.stop == egress.stop.value && e.seconds == egress.arrival - egress.departure) ge = std::min(ge, e.grams);
  double g = ga;
  for (const auto& leg : j.legs)
    if (const auto* t = std::get_if<Leg::Transit>(&leg.value)) {
      const auto dist = m.distances.distances_of(t->trip);
      g = q6(double(dist[t->alight] - dist[t->board]) / 1000.0 * m.factors[t->trip.value] + g);
    }
  return g + ge;
}

inline std::vector<Point> journey_points(const McNetwork& m, const std::vector<pelmor_core::journey::Journey>& js) {
  std::vector<Point> out;
  for (const auto& j : js)
    out.push_back({j.arrival, journey_grams(m, j), static_cast<std::uint32_t>(pelmor_core::journey::ride_count(j))});
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace pelmor_test
