// McULTRA shortcuts: the label-set rule, ride grams, the time-by-grams
// witness rule and the boarding and alighting restrictions on a small
// fixture, the central property on random street graphs and timetables, also
// with a fifth of the positions restricted (every (arrival, grams) Pareto
// journey over the full walking closure is found over the shortcuts, per ride
// limit), and determinism across worker counts.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>

#include "pelmor_core/routers/mc/oracle.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"
#include "pelmor_core/routers/ultra/mc_precompute.hpp"
#include "pelmor_core/routers/ultra/mc_search.hpp"
#include "routers/common/restricted_copies.hpp"
#include "routers/tbtr/fifo_networks.hpp"
#include "routers/ultra/random_streets.hpp"
#include "test_timetables.hpp"

namespace pelmor_core::routers::ultra {
void PrintTo(const Shortcut& s, std::ostream* os) {
  *os << "(" << s.from.value << " -> " << s.to.value << ", " << s.seconds << " s, " << s.meters << " m)";
}
}  // namespace pelmor_core::routers::ultra

namespace {

using namespace pelmor_test;
using pelmor_core::geometry::TripDistances;
using pelmor_core::geometry::TripGeometry;
using pelmor_core::routers::mc::oracle::pareto_oracle;
using pelmor_core::routers::mc::oracle::ParetoPoint;
using pelmor_core::routers::mcultra::compute_mcultra_shortcuts;
using pelmor_core::routers::mcultra::offer;
using pelmor_core::routers::mcultra::ride_grams;
using pelmor_core::routers::mcultra::TwoLabel;
using pelmor_core::routers::router::StopOffset;
using pelmor_core::routers::tbtr::view::DayView;
using pelmor_core::routers::ultra::Shortcut;
using pelmor_core::timetable::NO_ALIGHTING;
using pelmor_core::timetable::NO_BOARDING;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// (candidate, arrival, grams) of the labels of one set, in set order.
struct Brief {
  std::uint32_t candidate;
  std::uint32_t arrival;
  double grams;
  friend bool operator==(const Brief&, const Brief&) = default;
};

TEST(McUltraLabels, SetsKeepTheParetoFrontAndANonCandidateWinsExactTies) {
  struct Case {
    const char* what;
    std::vector<Brief> before;
    Brief offered;
    bool kept;
    std::vector<Brief> after;
  };
  const std::vector<Case> cases = {
      {"later but cleaner joins at the end", {{0, 600, 30.0}}, {1, 660, 10.0}, true, {{0, 600, 30.0}, {1, 660, 10.0}}},
      {"later and dirtier is refused", {{1, 600, 10.0}}, {0, 660, 30.0}, false, {{1, 600, 10.0}}},
      {"a candidate never joins an exact tie", {{0, 600, 10.0}}, {1, 600, 10.0}, false, {{0, 600, 10.0}}},
      {"nor beside a candidate tie", {{1, 600, 10.0}}, {1, 600, 10.0}, false, {{1, 600, 10.0}}},
      {"a non-candidate replaces a candidate tie", {{1, 600, 10.0}}, {0, 600, 10.0}, true, {{0, 600, 10.0}}},
      {"but not a non-candidate tie", {{0, 600, 10.0}}, {0, 600, 10.0}, false, {{0, 600, 10.0}}},
      {"a tie in one criterion is still dominance", {{1, 600, 10.0}}, {0, 600, 10.5}, false, {{1, 600, 10.0}}},
      {"a kept label removes all it dominates, the rest keep their order",
       {{0, 500, 50.0}, {1, 600, 20.0}, {0, 700, 5.0}, {0, 650, 20.0}},
       {1, 600, 19.0},
       true,
       {{0, 500, 50.0}, {0, 700, 5.0}, {1, 600, 19.0}}},
  };
  for (const Case& c : cases) {
    std::vector<TwoLabel> set;
    for (const Brief& b : c.before) set.push_back(TwoLabel{b.candidate, 0.0, {}, {}, 0, b.grams, b.arrival});
    const Brief& o = c.offered;
    EXPECT_EQ(offer(set, TwoLabel{o.candidate, 0.0, {}, {}, 0, o.grams, o.arrival}), c.kept) << c.what;
    std::vector<Brief> after;
    for (const TwoLabel& l : set) after.push_back({l.candidate, l.arrival, l.grams});
    EXPECT_EQ(after, c.after) << c.what;
  }
}

TEST(McUltraLabels, RideGramsAreWholeMicrograms) {
  EXPECT_EQ(ride_grams(1234.0f, 50.0), 61.7);
  EXPECT_EQ(ride_grams(1000.0f, 1.0000004), 1.0);
  EXPECT_EQ(ride_grams(1000.0f, 1.0000006), 1.000001);
  EXPECT_EQ(ride_grams(1000.0f, 10.0, 61.7), 71.7);  // the second ride adds to the first, then rounds
}

// ---------------------------------------------------------------------------
// Source b = 0 rides A to x = 1 (2 km at 10 g/km: 20 g), walks 60 s to y = 2
// and rides B to z = 3 at 08:30 (10 km at 5 g/km: 70 g in all).  The witness
// line C leaves b at 08:00 too and runs 10 km to z.

struct Fixture {
  Timetable timetable;
  Transfers walking;
  TripGeometry distances;
  std::vector<double> factors;  // by TripIdx
};

// `witnesses`: (arrival at z, grams per km) of the trips of line C, in order;
// `second`: factors of B's trips (08:12 -> 08:30, 08:14 -> 08:32);
// `restrictions`: of the positions of A, B and C, in that order (none when empty).
Fixture fixture(const std::vector<std::pair<std::uint32_t, double>>& witnesses, std::vector<double> second = {5.0},
                const std::vector<std::vector<std::uint8_t>>& restrictions = {}) {
  std::vector<double> by_source = {10.0};
  std::vector<PatternSpec> patterns = {{{0, 1}, 0, {{at({hms(8, 0), hms(8, 10)})}}}, {{2, 3}, 1, {}}, {{0, 3}, 2, {}}};
  for (std::size_t p = 0; p < restrictions.size(); ++p) patterns[p].restrictions = restrictions[p];
  std::vector<std::uint32_t> second_times = {hms(8, 12), hms(8, 14)};
  for (std::size_t i = 0; i < second.size(); ++i) {
    patterns[1].trips.push_back({at({second_times[i], second_times[i] + 18 * 60})});
    by_source.push_back(second[i]);
  }
  for (std::size_t i = 0; i < witnesses.size(); ++i) {
    patterns[2].trips.push_back({at({hms(8, 0) + std::uint32_t(i) * 60, witnesses[i].first})});
    by_source.push_back(witnesses[i].second);
  }
  Fixture f{build(4, patterns), footpaths(4, {Edge{StopIdx(1), StopIdx(2), 60, 75.0}}), {}, {}};
  const std::vector<std::vector<float>> metres = {{0.0f, 2000.0f}, {0.0f, 10000.0f}, {0.0f, 10000.0f}};
  std::vector<TripDistances> rows;
  f.factors.assign(f.timetable.trip_count(), NaN);
  std::uint32_t source = 0;
  for (std::uint32_t p = 0; p < patterns.size(); ++p)
    for (std::size_t i = 0; i < patterns[p].trips.size(); ++i, ++source) {
      const TripIdx t = trip_with_source(f.timetable, source);
      rows.push_back(TripDistances{t, metres[p]});
      f.factors[t.value] = by_source[source];
    }
  f.distances = *TripGeometry::from_trips(f.timetable, std::move(rows));
  return f;
}

std::vector<Shortcut> shortcuts_of(const Fixture& f) {
  return compute_mcultra_shortcuts(DayView::universal(f.timetable), f.timetable, f.walking, f.distances, f.factors,
                                   0, 4294967294u);
}

TEST(McUltraShortcuts, AWalkIsKeptForItsOwnTradeOff) {
  const std::vector<Shortcut> x_to_y = {Shortcut{StopIdx(1), StopIdx(2), 60, 75.0}};
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, double>> witnesses;
    std::vector<Shortcut> expected;
  };
  const std::vector<Case> cases = {
      {"no witness", {}, x_to_y},
      {"faster but dirtier: the cleaner journey needs its walk", {{hms(8, 20), 10.0}}, x_to_y},
      {"faster and as clean", {{hms(8, 20), 7.0}}, {}},
      {"an exact tie keeps the witness", {{hms(8, 30), 7.0}}, {}},
      {"one second later", {{hms(8, 30, 1), 7.0}}, x_to_y},
      {"later but cleaner", {{hms(8, 40), 6.0}}, x_to_y},
      {"a later, cleaner trip of the witness line is ridden too", {{hms(8, 20), 10.0}, {hms(8, 25), 6.0}}, {}},
      {"a witness trip without a factor is never ridden", {{hms(8, 20), NaN}}, x_to_y},
  };
  for (const Case& c : cases) EXPECT_EQ(shortcuts_of(fixture(c.witnesses)), c.expected) << c.what;
}

TEST(McUltraShortcuts, AWalkNeedsNoForbiddenBoardingOrAlightingAndAWitnessNone) {
  const std::vector<Shortcut> x_to_y = {Shortcut{StopIdx(1), StopIdx(2), 60, 75.0}};
  constexpr std::uint8_t NB = NO_BOARDING, NA = NO_ALIGHTING;
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, double>> witnesses;
    std::vector<std::vector<std::uint8_t>> restrictions;  // A, B, C
    std::vector<Shortcut> expected;
  };
  const std::vector<Case> cases = {
      {"no drop-off at x", {}, {{0, NA}}, {}},
      {"no pickup at y", {}, {{}, {NB, 0}}, {}},
      {"no drop-off at z", {}, {{}, {0, NA}}, {}},
      {"pickup at x and drop-off at y do not matter", {}, {{0, NB}, {NA, 0}}, x_to_y},
      {"a faster, as clean witness that may not be boarded at b", {{hms(8, 20), 7.0}}, {{}, {}, {NB, 0}}, x_to_y},
      {"or not left at z", {{hms(8, 20), 7.0}}, {{}, {}, {0, NA}}, x_to_y},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shortcuts_of(fixture(c.witnesses, {5.0}, c.restrictions)), c.expected) << c.what;
}

TEST(McUltraShortcuts, TheSecondRideSkipsTripsWithoutAFactor) {
  // B's first trip has no factor: the candidate rides the 08:14 trip to z at
  // 08:32, which a witness at 08:31 with the same grams beats.
  EXPECT_EQ(shortcuts_of(fixture({{hms(8, 31), 7.0}}, {NaN, 5.0})), std::vector<Shortcut>{});
  EXPECT_EQ(shortcuts_of(fixture({{hms(8, 33), 7.0}}, {NaN, 5.0})),
            (std::vector<Shortcut>{Shortcut{StopIdx(1), StopIdx(2), 60, 75.0}}));
  // With no factor on either trip of B there is no second ride at all.
  EXPECT_TRUE(shortcuts_of(fixture({}, {NaN, NaN})).empty());
}

// ---------------------------------------------------------------------------
// Random street graphs with random timetables, distances and factors.

struct McCase {
  FifoNetwork net;
  Street street;
  TripGeometry distances;
  std::vector<double> factors;
  Transfers walking;
};

// `restricted`: the percent of pattern positions that forbid boarding,
// alighting or both (0: none).
McCase mc_case(std::uint64_t seed, const FifoOptions& o, double side, double radius, int restricted = 0) {
  McCase c;
  c.net = fifo_network(seed, Walks::NoChains, o);
  if (restricted > 0) c.net.timetable = with_random_restrictions(c.net.timetable, seed * 13 + 5, restricted);
  std::mt19937_64 rng(seed * 7919);
  c.street = random_street(rng, o.stops, side, radius, o.tick);
  c.walking = footpaths(o.stops, c.street.edges);
  const Timetable& tt = c.net.timetable;
  // A few factor levels, some trips without one; hops of whole or odd metres.
  const std::vector<double> levels = {NaN, 0.0, 12.5, 30.0, 41.3, 60.0, 95.0};
  std::vector<TripDistances> rows;
  c.factors.assign(tt.trip_count(), NaN);
  for (const TripIdx t : tt.trips()) {
    c.factors[t.value] = levels[std::uniform_int_distribution<std::size_t>(0, levels.size() - 1)(rng)];
    std::vector<float> cumulative = {0.0f};
    const std::size_t stops = tt.stops_of(tt.trip_pattern[t]).size();
    while (cumulative.size() < stops)
      cumulative.push_back(cumulative.back() + float(std::uniform_int_distribution<int>(200, 4000)(rng)));
    rows.push_back(TripDistances{t, cumulative});
  }
  c.distances = *TripGeometry::from_trips(tt, std::move(rows));
  return c;
}

std::vector<Shortcut> mcultra_of(const McCase& c) {
  return compute_mcultra_shortcuts(DayView::universal(c.net.timetable), c.net.timetable, c.walking, c.distances,
                                   c.factors, 0, 4294967294u);
}

// The frontier of the oracle's journeys and the walk straight to the
// destination (0 grams), as (arrival, grams) pairs.
std::vector<std::pair<std::uint32_t, double>> frontier(std::vector<ParetoPoint> points, std::uint32_t walk_arrival) {
  std::vector<std::pair<std::uint32_t, double>> out;
  for (const ParetoPoint& p : points)
    if (p.arrival < walk_arrival) out.push_back({p.arrival, p.grams});
  if (walk_arrival != INF) out.push_back({walk_arrival, 0.0});
  return out;
}

TEST(McUltraShortcuts, EveryParetoJourneyOverTheWalkingClosureIsFoundOverTheShortcuts) {
  for (const int restricted : {0, 20}) {
    // A journey that needs a forbidden boarding or alighting changes the
    // shortcuts of few queries: the restricted timetables get more seeds.
    const std::uint64_t seeds = restricted ? 100 : 40;
    std::size_t shortcut_edges = 0, closure_edges = 0, transfer_points = 0, points = 0;
    for (const std::uint32_t tick : {1u, 60u}) {
      for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
        FifoOptions o;
        o.footpaths = 0;
        o.tick = tick;
        o.services = 1;
        o.stops = 24;
        o.patterns = 20;
        o.trips_per_pattern = 24;
        const McCase c = mc_case(seed, o, 6000.0, 1000.0, restricted);
        const std::vector<Shortcut> shortcuts = mcultra_of(c);
        std::vector<Edge> edges;
        for (const Shortcut& s : shortcuts) {
          ASSERT_NE(s.from, s.to);
          // A shortcut carries the walk its label took: the shortest, since the
          // same label's walk along a shortest path beats any longer one.
          ASSERT_EQ(s.seconds, c.street.d[s.from.value][s.to.value]) << "seed " << seed;
          edges.push_back(Edge{s.from, s.to, s.seconds, s.meters});
        }
        const Transfers over_shortcuts = footpaths(o.stops, edges);
        const Transfers closure = closure_of(c.street);
        shortcut_edges += shortcuts.size();
        closure_edges += closure.size();
        const DayView view = DayView::universal(c.net.timetable);
        std::mt19937_64 rng(seed * 104729 + tick);
        for (int q = 0; q < 6; ++q) {
          const auto stop = [&] { return std::uniform_int_distribution<std::uint32_t>(0, o.stops - 1)(rng); };
          const std::uint32_t origin = stop(), destination = stop();
          const std::uint32_t departure = std::uniform_int_distribution<std::uint32_t>(0, 26 * 3600)(rng) / tick * tick;
          std::vector<StopOffset> access, egress;
          for (std::uint32_t s = 0; s < o.stops; ++s) {
            if (c.street.d[origin][s] != INF) access.push_back({StopIdx(s), c.street.d[origin][s]});
            if (c.street.d[s][destination] != INF) egress.push_back({StopIdx(s), c.street.d[s][destination]});
          }
          const std::uint32_t walk = c.street.d[origin][destination];
          const std::uint32_t walk_arrival = walk == INF ? INF : departure + walk;
          std::vector<std::pair<std::uint32_t, double>> fewer_rides;
          for (const std::uint8_t transfers : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{4}}) {
            const auto want = frontier(pareto_oracle(view, c.net.timetable, closure, c.distances, c.factors, departure,
                                                     access, egress, transfers),
                                       walk_arrival);
            const auto got = frontier(pareto_oracle(view, c.net.timetable, over_shortcuts, c.distances, c.factors,
                                                    departure, access, egress, transfers),
                                      walk_arrival);
            ASSERT_EQ(got, want) << "restricted " << restricted << " tick " << tick << " seed " << seed << " query "
                                 << q << " transfers " << int(transfers);
            if (transfers == 0) fewer_rides = want;
            if (transfers == 4) {
              points += want.size();
              for (const auto& p : want)
                transfer_points += std::find(fewer_rides.begin(), fewer_rides.end(), p) == fewer_rides.end();
            }
          }
        }
      }
    }
    // The fixtures are not trivial: many Pareto points need a transfer, and
    // the shortcuts leave out a good share of the closure's edges.
    EXPECT_GT(transfer_points, points / 5) << "restricted " << restricted;
    EXPECT_LT(shortcut_edges * 4, closure_edges * 3) << "restricted " << restricted;
  }
}

TEST(McUltraShortcuts, SameSetForEveryWorkerCountAndRun) {
  FifoOptions o;
  o.stops = 120;
  o.patterns = 50;
  o.trips_per_pattern = 30;
  o.footpaths = 0;
  o.tick = 60;
  const McCase c = mc_case(77, o, 6000.0, 700.0);
  const DayView view = DayView::universal(c.net.timetable);
  const auto in_arena = [&](int threads) {
    tbb::task_arena arena(threads);
    std::vector<Shortcut> out;
    arena.execute([&] {
      out = compute_mcultra_shortcuts(view, c.net.timetable, c.walking, c.distances, c.factors, 0, 4294967294u);
    });
    return out;
  };
  const std::vector<Shortcut> one = in_arena(1);
  ASSERT_GT(one.size(), 20u);
  EXPECT_TRUE(std::is_sorted(one.begin(), one.end(), [](const Shortcut& a, const Shortcut& b) {
    return std::pair(a.from.value, a.to.value) < std::pair(b.from.value, b.to.value);
  }));
  EXPECT_EQ(std::adjacent_find(one.begin(), one.end(),
                               [](const Shortcut& a, const Shortcut& b) { return a.from == b.from && a.to == b.to; }),
            one.end());
  EXPECT_EQ(in_arena(8), one);
  EXPECT_EQ(in_arena(8), one);
}

}  // namespace
