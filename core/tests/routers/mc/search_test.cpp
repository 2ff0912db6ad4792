// The McRAPTOR search on small hand-made timetables: trip choice by factor
// and slack, NaN factors, penalties and bans, bounds, rounding at a bucket
// edge, transfer limits, exclusions, stops where riders may not board or
// alight (also on previous-day trips), passes over several departures,
// exact grams on the way while some grams may be negative, and the slack
// bound that keeps a cleaner journey changing trains late.
#include "pelmor_core/routers/mc/search.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "pelmor_core/routers/mc/journeys.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "mc_networks.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::geometry::TripDistances;
using pelmor_core::geometry::TripGeometry;
using pelmor_core::journey::Journey;
using pelmor_core::routers::mc::products::Inputs;
using pelmor_core::routers::mc::products::profile;
using pelmor_core::routers::mc::products::ProfileOptions;
using pelmor_core::routers::mc::search::Context;
using pelmor_core::routers::mc::search::Search;
using pelmor_core::routers::mc::search::Settings;
using pelmor_core::routers::tbtr::view::DayView;
using pelmor_core::timetable::NO_ALIGHTING;
using pelmor_core::timetable::NO_BOARDING;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

Request pair(std::uint32_t from, std::uint32_t to, std::uint32_t departure, std::uint8_t max_transfers = 7) {
  Request r = request({{StopIdx(from), 0}}, departure, max_transfers);
  r.egress = {{StopIdx(to), 0}};
  return r;
}

std::vector<Journey> journeys(const HandNetwork& f, const Request& r, ProfileOptions options = {},
                              std::vector<std::uint32_t> departures = {}, double bucket = 1.0) {
  if (departures.empty()) departures = {r.departure};
  auto got = profile(f.inputs(bucket), r, departures, options);
  EXPECT_TRUE(got.has_value());
  return got ? *got : std::vector<Journey>{};
}

// One pass of a bare search; the bag of `stop` afterwards (arrival, added, round).
std::vector<std::tuple<std::uint32_t, std::uint32_t, int>> bag_after(const HandNetwork& f, const Request& r,
                                                                     std::uint32_t stop, Settings settings,
                                                                     std::vector<std::uint32_t> bounds = {}) {
  const Context c = Context::build(f.view, f.tt, f.tr, f.distances, f.factors);
  Search s;
  s.start(c, settings);
  s.bounds() = std::move(bounds);
  s.pass(r, r.departure);
  std::vector<std::tuple<std::uint32_t, std::uint32_t, int>> out;
  for (const auto& e : s.bag(StopIdx(stop))) out.push_back({e.arrival, e.added, e.round});
  std::sort(out.begin(), out.end());
  return out;
}

// One line 0 -> 1 -> 2 with three trips leaving stop 0 at 08:00, 08:05 and
// 08:10, ten minutes per leg.
std::vector<PatternSpec> three_trips() {
  return {{{0, 1, 2},
           0,
           {{at({hms(8, 0), hms(8, 10), hms(8, 20)})},
            {at({hms(8, 5), hms(8, 15), hms(8, 25)})},
            {at({hms(8, 10), hms(8, 20), hms(8, 30)})}}}};
}

TEST(McSearch, BoardsTheFirstTripAndEachStrictlyCleanerLaterOne) {
  struct Case {
    const char* name;
    std::vector<double> factors;
    std::uint32_t slack;
    std::vector<std::uint32_t> arrivals_at_2;
  };
  const std::vector<Case> cases = {
      {"later cleaner trips are boarded", {30, 20, 10}, 0, {hms(8, 20), hms(8, 25), hms(8, 30)}},
      {"equal factor: only the earlier", {30, 30, 30}, 0, {hms(8, 20)}},
      {"dirtier later trips are not boarded", {10, 20, 30}, 0, {hms(8, 20)}},
      {"NaN first trip: the next finite one", {NaN, 50, 50}, 0, {hms(8, 25)}},
      {"infinite factors are never ridden", {std::numeric_limits<double>::infinity(), NaN, 5}, 0, {hms(8, 30)}},
      {"slack 299: a dirtier trip 300 s later is not boarded", {10, 20, 30}, 299, {hms(8, 20)}},
      {"slack 301 boards a dirtier trip 300 s after the cleaner one", {10, 20, 30}, 301, {hms(8, 20), hms(8, 25)}},
      {"slack 601 reaches the third", {10, 20, 30}, 601, {hms(8, 20), hms(8, 25), hms(8, 30)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HandNetwork f(3, three_trips(), c.factors);
    // Every boarded trip leaves a one-ride label at stop 2: a cleaner one a
    // lower bucket, a dirtier one within the slack a near-dominated label.
    const Request r = pair(0, 2, hms(7, 55));
    std::vector<std::uint32_t> arrivals;
    for (const auto& [a, added, round] : bag_after(f, r, 2, Settings{1.0, c.slack, {}, nullptr}))
      if (round == 1) arrivals.push_back(a);
    EXPECT_EQ(arrivals, c.arrivals_at_2);
  }
}

TEST(McSearch, PenaltiesAddSecondsAndTheMaximumBans) {
  // Route 0 (0 -> 2 directly, fast) and route 1 (0 -> 1 -> 2, slower).
  const HandNetwork f(3,
                  {{{0, 2}, 0, {{at({hms(8, 0), hms(8, 10)})}}},
                   {{0, 1, 2}, 1, {{at({hms(8, 0), hms(8, 10), hms(8, 30)})}}}},
                  {10, 10});
  const Request r = pair(0, 2, hms(7, 50));
  const std::vector<std::uint32_t> penalty600 = {600, 0};
  EXPECT_EQ(bag_after(f, r, 2, Settings{1e9, 0, penalty600, nullptr}),
            (std::vector<std::tuple<std::uint32_t, std::uint32_t, int>>{{hms(8, 10), 600, 1}}));
  const std::vector<std::uint32_t> ban = {4294967295u, 0};
  EXPECT_EQ(bag_after(f, r, 2, Settings{1e9, 0, ban, nullptr}),
            (std::vector<std::tuple<std::uint32_t, std::uint32_t, int>>{{hms(8, 30), 0, 1}}));
  // 1300 s of penalty make the slower route win on effective arrival (with
  // 1200 the two tie and the lower grams of the direct route win).
  ProfileOptions o;
  const std::vector<std::uint32_t> penalty1300 = {1300, 0};
  o.route_penalties = penalty1300;
  const auto js = journeys(f, r, o, {}, 1e9);
  ASSERT_EQ(js.size(), 1u);
  EXPECT_EQ(js[0].arrival, hms(8, 30));
}

TEST(McSearch, BoundsDropOnlyLaterArrivals) {
  const HandNetwork f(3, three_trips(), {30, 20, 10});
  const Request r = pair(0, 2, hms(7, 55));
  const std::vector<std::uint32_t> bounds = {INF, INF, hms(8, 25)};
  const auto bag = bag_after(f, r, 2, Settings{1.0, 0, {}, nullptr}, bounds);
  ASSERT_EQ(bag.size(), 2u);  // 08:20 and 08:25 (equal to the bound); 08:30 dropped
  EXPECT_EQ(std::get<0>(bag.back()), hms(8, 25));
  const std::vector<std::uint32_t> behind = {hms(7, 50), INF, INF};  // the access stop itself
  EXPECT_TRUE(bag_after(f, r, 2, Settings{1.0, 0, {}, nullptr}, behind).empty());
}

TEST(McSearch, RideGramsAreRoundedBeforeTheirBucket) {
  for (const auto& [factor, bucket] : {std::pair{24.9999996, 1}, std::pair{24.9999994, 0}}) {
    const HandNetwork f(2, {{{0, 1}, 0, {{at({hms(8, 0), hms(8, 10)})}}}}, {factor});
    const Context c = Context::build(f.view, f.tt, f.tr, f.distances, f.factors);
    Search s;
    s.start(c, Settings{25.0, 0, {}, nullptr});
    s.pass(pair(0, 1, hms(7, 0)), hms(7, 0));
    ASSERT_EQ(s.bag(StopIdx(1)).size(), 1u);
    EXPECT_EQ(s.bag(StopIdx(1))[0].bucket, bucket) << factor;
  }
}

TEST(McSearch, TransferLimitsExclusionsAndLegs) {
  // 0 -> 1 by trip A, footpath 1 -> 2, 2 -> 3 by trip B; 0 -> 3 by a slow clean trip C.
  const HandNetwork f(4,
                  {{{0, 1}, 0, {{at({hms(8, 0), hms(8, 10)})}}},
                   {{2, 3}, 1, {{at({hms(8, 20), hms(8, 30)})}}},
                   {{0, 3}, 2, {{at({hms(8, 0), hms(9, 0)})}}}},
                  {10, 10, 1}, {{StopIdx(1), StopIdx(2), 120, 150.0}});
  const auto two = journeys(f, pair(0, 3, hms(7, 50)));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].arrival, hms(8, 30));
  using pelmor_core::journey::Leg;
  std::vector<Leg::Kind> kinds;
  for (const Leg& l : two[0].legs) kinds.push_back(l.kind());
  EXPECT_EQ(kinds, (std::vector<Leg::Kind>{Leg::Kind::Access, Leg::Kind::Transit, Leg::Kind::Transfer,
                                           Leg::Kind::Transit, Leg::Kind::Egress}));
  const auto& walk = std::get<Leg::Transfer>(two[0].legs[2].value);
  EXPECT_EQ(walk.departure, hms(8, 10));
  EXPECT_EQ(walk.arrival, hms(8, 12));
  const auto& egress = std::get<Leg::Egress>(two[0].legs[4].value);
  EXPECT_EQ(egress.departure, egress.arrival);  // the destination is the stop itself

  const auto one = journeys(f, pair(0, 3, hms(7, 50), 0));  // transfer limit 0: one ride
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].arrival, hms(9, 0));

  Request excluded = pair(0, 3, hms(7, 50));
  auto ex = std::make_shared<Exclusions>();
  ex->stops = {false, false, true};  // the footpath's target
  excluded.exclusions = ex;
  EXPECT_EQ(journeys(f, excluded).size(), 1u);
  ex->stops.clear();
  ex->trips.assign(f.tt.trip_count(), false);
  ex->trips[trip_with_source(f.tt, 2).value] = true;  // trip C
  EXPECT_EQ(journeys(f, excluded).size(), 1u);
  ex->trips.clear();
  ex->routes = {true};  // route of trip A
  EXPECT_EQ(journeys(f, excluded).size(), 1u);
}

// Line A: O = 0 08:00 -> X = 1 08:10 -> D = 2 08:20 (1 km a leg, 10 g/km),
// with X restricted; trip B: X 08:15 -> Y = 3 08:25; a footpath X -> Y of
// 60 s; the slow direct trip C: O 08:00 -> Y 09:00.  Every case runs in plain
// mode, with slack (the other boarding and footpath code) and with max_slower
// 0 (the earliest-arrival bounds), all with the same journeys.
TEST(McSearch, TripsAreBoardedAndLeftOnlyWhereThePatternAllows) {
  constexpr std::uint8_t NB = NO_BOARDING, NA = NO_ALIGHTING;
  struct Case {
    const char* what;
    std::uint8_t at_x;
    std::uint32_t from, to;
    std::vector<std::uint32_t> arrivals;
  };
  const std::vector<Case> cases = {
      {"no pickup at X: not boarded there", NB, 1, 2, {}},
      {"no pickup at X: ridden through", NB, 0, 2, {hms(8, 20)}},
      {"no drop-off at X: no arrival there", NA, 0, 1, {}},
      {"no drop-off at X: the next stop is reached", NA, 0, 2, {hms(8, 20)}},
      {"no drop-off at X: neither the change nor the walk to Y", NA, 0, 3, {hms(9, 0)}},
      {"allowed: the walk to Y", 0, 0, 3, {hms(8, 11)}},
      {"neither at X: not boarded there", NB | NA, 1, 2, {}},
      {"neither at X: no arrival there", NB | NA, 0, 1, {}},
      {"neither at X: ridden through", NB | NA, 0, 2, {hms(8, 20)}},
  };
  ProfileOptions slack, bounded;
  slack.slack = 300;
  bounded.max_slower = 0;
  for (const Case& c : cases) {
    const HandNetwork f(4,
                        {{{0, 1, 2}, 0, {{at({hms(8, 0), hms(8, 10), hms(8, 20)})}}, {0, c.at_x, 0}},
                         {{1, 3}, 1, {{at({hms(8, 15), hms(8, 25)})}}},
                         {{0, 3}, 2, {{at({hms(8, 0), hms(9, 0)})}}}},
                        {10, 10, 100}, {{StopIdx(1), StopIdx(3), 60, 75.0}});
    for (const ProfileOptions& o : {ProfileOptions{}, slack, bounded}) {
      std::vector<std::uint32_t> arrivals;
      for (const Journey& j : journeys(f, pair(c.from, c.to, hms(7, 55)), o)) arrivals.push_back(j.arrival);
      EXPECT_EQ(arrivals, c.arrivals) << c.what << (o.slack ? ", slack" : o.max_slower ? ", max_slower" : "");
    }
  }
}

TEST(McSearch, APreviousDayTripIsBoardedAndLeftOnlyWhereThePatternAllows) {
  // O 23:50 -> X 24:10 -> D 24:30 -> Y 24:40 of the previous day, boarded at X
  // at 00:05 on the date.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> restrictions;
    std::uint32_t to;
    std::vector<std::uint32_t> arrivals;
  };
  const std::vector<Case> cases = {
      {"allowed", {}, 2, {hms(0, 30)}},
      {"no pickup at X", {0, NO_BOARDING, 0, 0}, 2, {}},
      {"no drop-off at D", {0, 0, NO_ALIGHTING, 0}, 2, {}},
      {"no drop-off at D: Y is reached", {0, 0, NO_ALIGHTING, 0}, 3, {hms(0, 40)}},
  };
  for (const Case& c : cases) {
    HandNetwork f(4, {{{0, 1, 2, 3}, 0, {{at({hms(23, 50), hms(24, 10), hms(24, 30), hms(24, 40)})}}, c.restrictions}},
                  {10});
    f.view = DayView::for_date(f.tt, {false}, {true});
    std::vector<std::uint32_t> arrivals;
    for (const Journey& j : journeys(f, pair(1, c.to, hms(0, 5)))) arrivals.push_back(j.arrival);
    EXPECT_EQ(arrivals, c.arrivals) << c.what;
  }
}

TEST(McSearch, LaterPassesDominateEarlierDeparturesThatArriveNoEarlier) {
  // Trips at 08:00 and 08:10, both arriving 08:30 (the first waits on the way).
  const HandNetwork f(2,
                  {{{0, 1},
                    0,
                    {{{{hms(8, 0), hms(8, 0)}, {hms(8, 30), hms(8, 30)}}},
                     {{{hms(8, 10), hms(8, 10)}, {hms(8, 30), hms(8, 30)}}}}}},
                  {10, 10});
  const Request r = pair(0, 1, hms(7, 50));
  const auto js = journeys(f, r, {}, {hms(8, 10), hms(8, 0)});
  ASSERT_EQ(js.size(), 1u);
  EXPECT_EQ(js[0].departure, hms(8, 10));
}

TEST(McSearch, SignedGramsCompareExactGramsOnTheWay) {
  using pelmor_core::routers::mc::policy::MergedTransfers;
  for (const SignCase& c : sign_cases()) {
    SCOPED_TRACE(c.name);
    const HandNetwork f = bucket_losses(c.unused);
    Request r = pair(0, 3, hms(7, 59));
    ProfileOptions o;
    std::optional<MergedTransfers> merged;
    if (c.seeds) {
      r.access.clear();
      r.egress.clear();
      o.policy = &*c.seeds;
    }
    if (c.rental) o.merged = &merged.emplace(MergedTransfers{{}, {}, *c.rental});
    EXPECT_EQ(sign_case_points(f, c, journeys(f, r, o, {}, 25.0)), c.want);
  }
}

TEST(McSlackBounds, CleanerJourneyChangingTrainsAtAStopReachedEarlierIsKept) {
  // Fast dirty trip A: 0 09:50 -> 2 11:00.  Dirty trip D reaches X = 1 at
  // 10:00; clean trip B: 0 10:30 -> X 11:02, clean trip C: X 11:02 -> 2 11:04.
  // The fastest arrival is T = 11:00 and X is first reached at 10:00; with
  // max_slower 300 a journey may arrive until 11:05, so the change from B to
  // C at X at 11:02 must survive pruning although it lies past both T and
  // EA[X] + 300 (D then C arrives as late and dirtier than A).
  const HandNetwork f(3,
                  {{{0, 2}, 0, {{at({hms(9, 50), hms(11, 0)})}}},
                   {{0, 1}, 1, {{at({hms(9, 50), hms(10, 0)})}, {at({hms(10, 30), hms(11, 2)})}}},
                   {{1, 2}, 2, {{at({hms(11, 2), hms(11, 4)})}}}},
                  {100, 100, 1, 1});
  const Request r = pair(0, 2, hms(9, 45));
  for (const auto& [slower, expected] : {std::pair{300u, 2u}, std::pair{240u, 2u}, std::pair{239u, 1u}}) {
    ProfileOptions o;
    o.max_slower = slower;
    const auto js = journeys(f, r, o);
    ASSERT_EQ(js.size(), expected) << slower;
    EXPECT_EQ(js[0].arrival, hms(11, 0));
    if (expected == 2) {
      EXPECT_EQ(js[1].arrival, hms(11, 4));
      EXPECT_EQ(std::get<pelmor_core::journey::Leg::Transit>(js[1].legs[1].value).departure, hms(10, 30));
    }
  }
}

}  // namespace
