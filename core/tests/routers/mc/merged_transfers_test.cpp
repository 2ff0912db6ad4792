// McRAPTOR over a merged rental transfer set: the Pareto (arrival, grams)
// journeys against an exhaustive relaxation that charges quantity x factor
// on every rental edge, and a shadowed ride arrival that is walked on but
// reaches no destination itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "mc_networks.hpp"
#include "pelmor_core/routers/mc/policy.hpp"
#include "pelmor_core/routers/mc/products.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::journey::Journey;
using pelmor_core::journey::Leg;
using pelmor_core::routers::mc::policy::AccessPoint;
using pelmor_core::routers::mc::policy::EgressPoint;
using pelmor_core::routers::mc::policy::MergedTransfers;
using pelmor_core::routers::mc::policy::PolicyLabels;
namespace products = pelmor_core::routers::mc::products;

constexpr double FINEST = 1e-7;

struct Merged {
  std::vector<double> quantity;
  std::vector<std::uint8_t> rental;
  MergedTransfers view() const { return {quantity, rental, 0.05}; }
};

struct L {
  std::uint32_t a;
  double g;
};

bool insert(std::vector<L>& bag, L x) {
  for (const L& e : bag)
    if (e.a <= x.a && e.g <= x.g) return false;
  std::erase_if(bag, [&](const L& e) { return x.a <= e.a && x.g <= e.g; });
  bag.push_back(x);
  return true;
}

// Every journey: access, then up to max_transfers + 1 rides, each followed
// by at most one edge of the set, then egress (or access straight to an
// egress at the same stop).  Labels are kept per (stop, rides, just walked)
// as exact Pareto sets, which loses no frontier point.
std::vector<L> exhaustive(const McNetwork& m, const Request& rq, const PolicyLabels& seeds, const MergedTransfers& mt) {
  const Timetable& tt = m.net.timetable;
  const Transfers& tr = m.net.transfers;
  const std::uint32_t n = tt.stop_count;
  std::vector<L> front;
  std::vector<std::vector<L>> from(n);  // labels that may board this round
  for (const AccessPoint& a : seeds.access) {
    const L x{saturated(std::uint64_t(rq.departure) + a.seconds), a.grams};
    insert(from[a.stop], x);
    for (const EgressPoint& e : seeds.egress)
      if (e.stop == a.stop) insert(front, {saturated(std::uint64_t(x.a) + e.seconds), x.g + e.grams});
  }
  const auto runs = [&](const std::vector<bool>& mask, TripIdx t) {
    const auto svc = tt.trip_tag[t].value;
    return svc < mask.size() && mask[svc];
  };
  for (std::uint32_t r = 1; r <= std::uint32_t(rq.max_transfers) + 1; ++r) {
    std::vector<std::vector<L>> rode(n), walked(n);
    for (std::uint32_t s = 0; s < n; ++s)
      for (const L& label : from[s])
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
                insert(rode[stops[i].value],
                       {tt.stop_time(ps.pattern, t, i).arrival - shift, q6(double(metres) / 1000.0 * f + label.g)});
              }
            }
          }
        }
    for (std::uint32_t s = 0; s < n; ++s) {
      const auto edges = tr.from_stop(StopIdx(s));
      for (const L& x : rode[s])
        for (std::size_t k = 0; k < edges.size(); ++k) {
          const std::size_t e = tr.offsets[s] + k;
          const double g = mt.rental[e] ? q6(mt.quantity[e] * mt.factor + x.g) : x.g;
          insert(walked[edges[k].to.value], {saturated(std::uint64_t(x.a) + edges[k].seconds), g});
        }
    }
    std::vector<std::vector<L>> next(n);
    for (std::uint32_t s = 0; s < n; ++s)
      for (const auto* bag : {&rode[s], &walked[s]})
        for (const L& x : *bag) {
          insert(next[s], x);
          for (const EgressPoint& e : seeds.egress)
            if (e.stop == s) insert(front, {saturated(std::uint64_t(x.a) + e.seconds), x.g + e.grams});
        }
    from = std::move(next);
  }
  return front;
}

// A journey's grams as the engine adds them: the access seed, each ride and
// rental edge rounded to the microgram, then the egress seed.
double merged_grams(const McNetwork& m, const PolicyLabels& seeds, const MergedTransfers& mt, const Journey& j) {
  const auto& access = std::get<Leg::Access>(j.legs.front().value);
  const auto& egress = std::get<Leg::Egress>(j.legs.back().value);
  double ga = INFINITY, ge = INFINITY;
  for (const auto& a : seeds.access)
    if (a.stop == access.stop.value && a.seconds == access.arrival - access.departure) ga = std::min(ga, a.grams);
  for (const auto& e : seeds.egress)
    if (e.stop == egress.stop.value && e.seconds == egress.arrival - egress.departure) ge = std::min(ge, e.grams);
  double g = ga;
  for (const auto& leg : j.legs) {
    if (const auto* t = std::get_if<Leg::Transit>(&leg.value)) {
      const auto dist = m.distances.distances_of(t->trip);
      g = q6(double(dist[t->alight] - dist[t->board]) / 1000.0 * m.factors[t->trip.value] + g);
    } else if (const auto* f = std::get_if<Leg::Transfer>(&leg.value)) {
      const auto edges = m.net.transfers.from_stop(f->from);
      for (std::size_t k = 0; k < edges.size(); ++k) {
        const std::size_t e = m.net.transfers.offsets[f->from.value] + k;
        if (edges[k].to == f->to && mt.rental[e]) g = q6(mt.quantity[e] * mt.factor + g);
      }
    }
  }
  return g + ge;
}

TEST(McMergedTransfers, FrontierEqualsExhaustiveRelaxationWithRentalGrams) {
  int points = 0;
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    const McNetwork m = mc_network(seed);
    std::mt19937_64 rng(seed * 31);
    Merged merged;
    for (std::size_t e = 0; e < m.net.transfers.size(); ++e) {
      merged.rental.push_back(rng() % 2);
      merged.quantity.push_back(double(rng() % 3000));
    }
    const MergedTransfers mt = merged.view();
    for (int k = 0; k < 6; ++k) {
      const DayMasks days = random_days(rng, m.net);
      Request rq = random_mc_request(m, rng, days);
      PolicyLabels seeds;
      for (const auto& [s, w] : rq.access)
        seeds.access.push_back(AccessPoint{double(rng() % 40), s.value, w, rng() % 2 == 0});
      for (const auto& [s, w] : rq.egress) seeds.egress.push_back(EgressPoint{s.value, w, double(rng() % 10)});
      rq.access.clear();
      rq.egress.clear();
      const DayView view = DayView::for_date(m.net.timetable, days.date, days.previous);
      const products::Inputs in{view, m.net.timetable, m.net.transfers, m.distances, m.factors, FINEST};
      for (const std::uint32_t slack : {0u, 1u}) {
        products::ProfileOptions options;
        options.slack = slack;
        options.policy = &seeds;
        options.merged = &mt;
        const std::uint32_t d = rq.departure;
        const auto got = products::profile(in, rq, std::span(&d, 1), options);
        ASSERT_TRUE(got.has_value());
        std::vector<L> engine;
        for (const Journey& j : *got) insert(engine, {j.arrival, merged_grams(m, seeds, mt, j)});
        const auto want = exhaustive(m, rq, seeds, mt);
        const std::string what = "seed " + std::to_string(seed) + " case " + std::to_string(k);
        const auto covered = [](const std::vector<L>& in, L x) {
          return std::any_of(in.begin(), in.end(), [&](const L& e) { return e.a <= x.a && e.g < x.g + 1e-6; });
        };
        for (const L& w : want) EXPECT_TRUE(covered(engine, w)) << what << " arrival " << w.a << " grams " << w.g;
        for (const L& g : engine) EXPECT_TRUE(covered(want, g)) << what << " arrival " << g.a << " grams " << g.g;
        points += int(want.size());
      }
    }
  }
  EXPECT_GT(points, 100);
}

// Stops 0 -> 1 -> 2 on T1 (08:05, 08:10, 08:20); 1 -> 3 on T2 at 08:15
// (08:25 at 3).  A vehicle seed at stop 1 (08:09, 0 g) shadows T1's arrival
// there (08:10, 10 g); the rental edge 1 -> 2 from it is still taken, while
// the arrival boards nothing and reaches no destination itself.
TEST(McMergedTransfers, AShadowedArrivalIsWalkedOnButReachesNothingItself) {
  const HandNetwork w(
      4, {{{0, 1, 2}, 0, {{at({hms(8, 5), hms(8, 10), hms(8, 20)})}}}, {{1, 3}, 0, {{at({hms(8, 15), hms(8, 25)})}}}},
      {10.0, 10.0}, {Edge{StopIdx(1), StopIdx(2), 60, 1.0}});
  const std::vector<double> quantity{100.0};
  const std::vector<std::uint8_t> rental{1};
  const MergedTransfers mt{quantity, rental, 0.1};
  PolicyLabels seeds;
  seeds.access = {{0.0, 0, 0, false}, {0.0, 1, 9 * 60, true}};
  seeds.egress = {{2, 0, 0.0}};
  products::ProfileOptions options;
  options.policy = &seeds;
  options.merged = &mt;
  Request rq;
  rq.departure = hms(8, 0);
  rq.max_transfers = 1;
  rq.services = {true};
  const std::uint32_t d = rq.departure;
  const auto got = products::profile(w.inputs(FINEST), rq, std::span(&d, 1), options);
  ASSERT_TRUE(got.has_value());
  // At stop 2 the shadowed ride's rental edge (08:11, 10 + 10 g) besides T1
  // boarded at the seed (08:20, 10 g); the shadowed arrival itself boards
  // nothing (T1 from it would tie the seed's ride).
  std::vector<std::pair<std::uint32_t, std::size_t>> seen;
  for (const Journey& j : *got) seen.push_back({j.arrival, pelmor_core::journey::ride_count(j)});
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, std::size_t>>{{hms(8, 11), 1}, {hms(8, 20), 1}}));
  for (const Journey& j : *got)
    if (j.arrival == hms(8, 11)) {
      ASSERT_EQ(j.legs.size(), 4u);
      EXPECT_EQ(std::get<Leg::Transit>(j.legs[1].value).to, StopIdx(1));
      EXPECT_EQ(std::get<Leg::Transfer>(j.legs[2].value).to, StopIdx(2));
    }
}

}  // namespace
