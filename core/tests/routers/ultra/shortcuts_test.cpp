// ULTRA shortcuts: station groups, the witness rules and the boarding and
// alighting restrictions on small fixtures, and the central property on
// random street graphs and timetables (also with a fifth of the positions
// restricted): door-to-door times over the shortcuts equal those over the
// full walking closure, per ride count; plus determinism across worker
// counts.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "pelmor_core/routers/raptor/search.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"
#include "pelmor_core/routers/ultra/precompute.hpp"
#include "pelmor_core/routers/ultra/stations.hpp"
#include "routers/common/restricted_copies.hpp"
#include "routers/tbtr/fifo_networks.hpp"
#include "routers/ultra/random_streets.hpp"
#include "test_timetables.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::routers::tbtr::view::DayView;
using pelmor_core::routers::ultra::compute_shortcuts;
using pelmor_core::routers::ultra::Shortcut;
using pelmor_core::routers::ultra::stations;
using pelmor_core::timetable::NO_ALIGHTING;
using pelmor_core::timetable::NO_BOARDING;
namespace raptor_search = pelmor_core::routers::raptor::search;

std::vector<std::uint32_t> station_values(const std::vector<Edge>& edges, std::uint32_t n) {
  std::vector<std::uint32_t> out;
  for (const StopIdx s : stations(footpaths(n, edges), n)) out.push_back(s.value);
  return out;
}

TEST(UltraStations, ZeroSecondWalksBothWaysJoinStops) {
  const auto e = [](std::uint32_t a, std::uint32_t b, std::uint32_t s) { return Edge{StopIdx(a), StopIdx(b), s, 0.0}; };
  struct Case {
    const char* what;
    std::vector<Edge> edges;
    std::vector<std::uint32_t> expected;
  };
  const std::vector<Case> cases = {
      {"no edges", {}, {0, 1, 2, 3}},
      {"both ways", {e(3, 1, 0), e(1, 3, 0)}, {0, 1, 2, 1}},
      {"one way only", {e(0, 2, 0)}, {0, 1, 2, 3}},
      {"chain without a direct pair", {e(0, 2, 0), e(2, 0, 0), e(2, 3, 0), e(3, 2, 0)}, {0, 1, 0, 0}},
      {"one second is a walk", {e(0, 1, 1), e(1, 0, 1)}, {0, 1, 2, 3}},
      {"larger pair visited first", {e(3, 2, 0), e(2, 3, 0), e(1, 2, 0), e(2, 1, 0)}, {0, 1, 1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(station_values(c.edges, 4), c.expected) << c.what;
  EXPECT_TRUE(stations(Transfers::empty(0), 0).empty());
}

// Source b = 0 rides A to x = 1, walks 60 s to y = 2 and rides B to z = 3 at
// 08:30.  The witness walks 1000 s from b to w = 4 and rides C to z.
struct WitnessFixture {
  Timetable timetable;
  Transfers walking;
};

WitnessFixture witness_fixture(std::uint32_t witness_arrival) {
  WitnessFixture f{build(5, {{{0, 1}, 0, {{at({hms(8, 0), hms(8, 10)})}}},
                             {{2, 3}, 1, {{at({hms(8, 12), hms(8, 30)})}}},
                             {{4, 3}, 2, {{at({hms(8, 20), witness_arrival})}}}}),
                   {}};
  f.walking = footpaths(5, {Edge{StopIdx(1), StopIdx(2), 60, 75.0}, Edge{StopIdx(2), StopIdx(1), 60, 75.0},
                            Edge{StopIdx(0), StopIdx(4), 1000, 1250.0}, Edge{StopIdx(4), StopIdx(0), 1000, 1250.0}});
  return f;
}

std::vector<Shortcut> shortcuts_of(const WitnessFixture& f, std::uint32_t lo = 0, std::uint32_t hi = 4294967294u) {
  return compute_shortcuts(DayView::universal(f.timetable), f.timetable, f.walking, lo, hi);
}

TEST(UltraShortcuts, OnlyStrictlyEarliestCandidatesEarnTheirWalk) {
  const Shortcut x_to_y{StopIdx(1), StopIdx(2), 60, 75.0};
  // A witness that ties the candidate keeps z: the Part's tie rule.
  for (const auto& [arrival, expected] : std::vector<std::pair<std::uint32_t, std::vector<Shortcut>>>{
           {hms(8, 29), {}}, {hms(8, 30), {}}, {hms(8, 31), {x_to_y}}})
    EXPECT_EQ(shortcuts_of(witness_fixture(arrival)), expected) << arrival;
  // Outside the window of the source's departure nothing is searched.
  EXPECT_TRUE(shortcuts_of(witness_fixture(hms(8, 31)), hms(8, 0) + 1).empty());
  EXPECT_EQ(shortcuts_of(witness_fixture(hms(8, 31)), hms(8, 0), hms(8, 0)), std::vector<Shortcut>{x_to_y});
}

TEST(UltraShortcuts, NoShortcutWithoutAWalkOrWithoutADeparture) {
  // Alighting at x and boarding the next trip at x itself walks nothing.
  const Timetable tt = build(3, {{{0, 1}, 0, {{at({hms(8, 0), hms(8, 10)})}}}, {{1, 2}, 1, {{at({hms(8, 12), hms(8, 30)})}}}});
  const Transfers walking = footpaths(3, {Edge{StopIdx(0), StopIdx(1), 5000, 1.0}});
  EXPECT_TRUE(compute_shortcuts(DayView::universal(tt), tt, walking, 0, 4294967294u).empty());
  const Timetable none = build(0, {});
  EXPECT_TRUE(compute_shortcuts(DayView::universal(none), none, Transfers::empty(0), 0, 4294967294u).empty());
}

// Source b = 0 rides A (b 08:00, x = 1 08:10, x2 = 5 08:11), walks 60 s from
// x or x2 to y = 2 and rides B to z = 3 (08:12 -> 08:30): a shortcut starts
// only where A may be left and ends only where B may be boarded.
TEST(UltraShortcuts, AShortcutNeedsNoForbiddenBoardingOrAlighting) {
  const Shortcut x_to_y{StopIdx(1), StopIdx(2), 60, 75.0}, x2_to_y{StopIdx(5), StopIdx(2), 60, 80.0};
  struct Case {
    const char* what;
    std::vector<std::uint8_t> a, b;  // restrictions of A's and B's positions
    std::vector<Shortcut> expected;
  };
  const std::vector<Case> cases = {
      {"everything allowed", {}, {}, {x_to_y}},
      {"no drop-off at x: A rides on and the walk starts at x2", {0, NO_ALIGHTING, 0}, {}, {x2_to_y}},
      {"no drop-off at x nor x2", {0, NO_ALIGHTING, NO_ALIGHTING}, {}, {}},
      {"no pickup at x changes nothing", {0, NO_BOARDING, 0}, {}, {x_to_y}},
      {"no pickup at b", {NO_BOARDING, 0, 0}, {}, {}},
      {"no pickup at y", {}, {NO_BOARDING, 0}, {}},
      {"no drop-off at z", {}, {0, NO_ALIGHTING}, {}},
  };
  const auto walk = [](std::uint32_t a, std::uint32_t b, double m) { return Edge{StopIdx(a), StopIdx(b), 60, m}; };
  const Transfers walking = footpaths(6, {walk(1, 2, 75.0), walk(2, 1, 75.0), walk(5, 2, 80.0), walk(2, 5, 80.0)});
  for (const Case& c : cases) {
    const Timetable tt = build(6, {{{0, 1, 5}, 0, {{at({hms(8, 0), hms(8, 10), hms(8, 11)})}}, c.a},
                                   {{2, 3}, 1, {{at({hms(8, 12), hms(8, 30)})}}, c.b}});
    EXPECT_EQ(compute_shortcuts(DayView::universal(tt), tt, walking, 0, 4294967294u), c.expected) << c.what;
  }
}

// The precompute walks from the source without bound, the query's first walk
// is bounded: a witness that starts with a walk longer than the query allows
// suppresses a shortcut the bounded query then misses.
TEST(UltraShortcuts, UnboundedWitnessWalksCostBoundedQueriesTheirJourney) {
  const WitnessFixture f = witness_fixture(hms(8, 29));
  auto ultra = footpaths(5, {});
  ultra.shortcuts = true;
  ASSERT_TRUE(shortcuts_of(f).empty());
  const Request bounded = request({{StopIdx(0), 0}}, hms(8, 0), 3);  // w is 1000 s away: out of reach
  raptor_search::Search over_shortcuts(f.timetable, ultra, bounded);
  over_shortcuts.run(bounded.departure);
  const auto closure = round_reference(f.timetable, f.walking, bounded, 4);
  EXPECT_EQ(closure[2][3], hms(8, 30));
  EXPECT_EQ(over_shortcuts.best(2, StopIdx(3)), INF);
  // With the walk to w within reach the witness itself serves z earlier.
  const Request unbounded = request({{StopIdx(0), 0}, {StopIdx(4), 1000}}, hms(8, 0), 3);
  raptor_search::Search again(f.timetable, ultra, unbounded);
  again.run(unbounded.departure);
  EXPECT_EQ(again.best(1, StopIdx(3)), hms(8, 29));
}

// ---------------------------------------------------------------------------
// Random street graphs

// The final walk: each stop takes its best arrival over the stops it is walked to from.
std::vector<std::uint32_t> final_walk(const Street& st, const std::vector<std::uint32_t>& row) {
  std::vector<std::uint32_t> out(row.size(), INF);
  for (std::size_t s = 0; s < row.size(); ++s) {
    if (row[s] == INF) continue;
    for (std::size_t t = 0; t < row.size(); ++t)
      if (st.d[s][t] != INF) out[t] = std::min<std::uint64_t>(out[t], std::uint64_t(row[s]) + st.d[s][t]);
  }
  return out;
}

struct UltraCase {
  FifoNetwork net;
  Street street;
  std::vector<Shortcut> shortcuts;
  Transfers shortcut_set;
};

// `restricted`: the percent of pattern positions that forbid boarding,
// alighting or both (0: none).
UltraCase ultra_case(std::uint64_t seed, const FifoOptions& o, double side, double radius, int restricted = 0) {
  UltraCase c;
  c.net = fifo_network(seed, Walks::NoChains, o);
  if (restricted > 0) c.net.timetable = with_random_restrictions(c.net.timetable, seed * 13 + 5, restricted);
  std::mt19937_64 rng(seed * 6151);
  c.street = random_street(rng, o.stops, side, radius, o.tick);
  const Transfers walking = footpaths(o.stops, c.street.edges);
  c.shortcuts = compute_shortcuts(DayView::universal(c.net.timetable), c.net.timetable, walking, 0, 4294967294u);
  std::vector<Edge> edges;
  for (const Shortcut& s : c.shortcuts) edges.push_back(Edge{s.from, s.to, s.seconds, s.meters});
  c.shortcut_set = footpaths(o.stops, edges);
  c.shortcut_set.shortcuts = true;
  return c;
}

// Door-to-door times per ride count over the shortcuts equal those over the
// walking closure, by RAPTOR over the shortcuts and by the exhaustive
// round-by-round reference over them, on timetables where `restricted`
// percent of the positions forbid boarding, alighting or both.
void door_to_door_equals_the_walking_closure(int restricted) {
  std::size_t shortcut_edges = 0, closure_edges = 0, transfer_cells = 0, cells = 0;
  bool raptor_agrees = true;
  for (const std::uint32_t tick : {1u, 60u}) {
    for (std::uint64_t seed = 1; seed <= 60; ++seed) {
      FifoOptions o;
      o.footpaths = 0;
      o.tick = tick;
      o.services = 1;
      o.trips_per_pattern = 40;
      const UltraCase c = ultra_case(seed, o, 4000.0, 900.0, restricted);
      const Transfers closure = closure_of(c.street);
      shortcut_edges += c.shortcuts.size();
      closure_edges += closure.size();
      for (const Shortcut& s : c.shortcuts) {
        ASSERT_NE(s.from, s.to);
        ASSERT_EQ(s.seconds, c.street.d[s.from.value][s.to.value]) << "seed " << seed;
      }
      std::mt19937_64 rng(seed * 104729 + tick);
      for (int q = 0; q < 8; ++q) {
        const std::uint32_t origin = std::uniform_int_distribution<std::uint32_t>(0, o.stops - 1)(rng);
        const std::uint32_t departure = std::uniform_int_distribution<std::uint32_t>(0, 26 * 3600)(rng) / tick * tick;
        std::vector<std::pair<StopIdx, std::uint32_t>> access;
        for (std::uint32_t s = 0; s < o.stops; ++s)
          if (c.street.d[origin][s] != INF) access.push_back({StopIdx(s), c.street.d[origin][s]});
        const Request rq = request(access, departure, 4, {true});
        raptor_search::Search ultra(c.net.timetable, c.shortcut_set, rq);
        ultra.run(departure);
        const auto reference = round_reference(c.net.timetable, closure, rq, ultra.round_count());
        const auto over_shortcuts = round_reference(c.net.timetable, c.shortcut_set, rq, ultra.round_count());
        for (std::size_t k = 0; k < ultra.round_count(); ++k) {
          std::vector<std::uint32_t> row(o.stops);
          for (std::uint32_t s = 0; s < o.stops; ++s) row[s] = ultra.best(k, StopIdx(s));
          const auto got = final_walk(c.street, row), want = final_walk(c.street, reference[k]);
          const std::string where = "restricted " + std::to_string(restricted) + " tick " + std::to_string(tick) +
                                    " seed " + std::to_string(seed) + " query " + std::to_string(q) + " rides " +
                                    std::to_string(k);
          ASSERT_EQ(final_walk(c.street, over_shortcuts[k]), want) << "reference, " << where;
          if (raptor_agrees) {  // the first disagreement only, the reference checks go on
            EXPECT_EQ(got, want) << "RAPTOR, " << where;
            raptor_agrees = got == want;
          }
          if (k >= 2)
            for (std::uint32_t s = 0; s < o.stops; ++s) {
              ++cells;
              transfer_cells += want[s] < final_walk(c.street, reference[1])[s];
            }
        }
      }
    }
  }
  // The fixtures are not trivial: many cells need a transfer, and the
  // shortcuts are far fewer than the closure's edges.
  EXPECT_GT(transfer_cells, cells / 50);
  EXPECT_LT(shortcut_edges * 3, closure_edges);
}

TEST(UltraShortcuts, DoorToDoorEqualsTheWalkingClosurePerRideCount) { door_to_door_equals_the_walking_closure(0); }

TEST(UltraShortcuts, DoorToDoorEqualsTheWalkingClosureWhereAFifthOfThePositionsAreRestricted) {
  door_to_door_equals_the_walking_closure(20);
}

TEST(UltraShortcuts, SameSetForEveryWorkerCountAndRun) {
  FifoOptions o;
  o.stops = 160;
  o.patterns = 70;
  o.trips_per_pattern = 40;
  o.footpaths = 0;
  o.tick = 60;
  const FifoNetwork net = fifo_network(77, Walks::NoChains, o);
  std::mt19937_64 rng(5);
  const Street street = random_street(rng, o.stops, 6000.0, 700.0, 1);
  const Transfers walking = footpaths(o.stops, street.edges);
  const DayView view = DayView::universal(net.timetable);
  const auto in_arena = [&](int threads) {
    tbb::task_arena arena(threads);
    std::vector<Shortcut> out;
    arena.execute([&] { out = compute_shortcuts(view, net.timetable, walking, 0, 4294967294u); });
    return out;
  };
  const std::vector<Shortcut> one = in_arena(1);
  ASSERT_GT(one.size(), 20u);
  EXPECT_TRUE(std::is_sorted(one.begin(), one.end(), [](const Shortcut& a, const Shortcut& b) {
    return std::pair(a.from.value, a.to.value) < std::pair(b.from.value, b.to.value);
  }));
  EXPECT_EQ(in_arena(8), one);
  EXPECT_EQ(in_arena(8), one);
}

}  // namespace
