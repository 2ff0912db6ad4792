// Round search, trip lookups, canonical keys and journeys of the RAPTOR router
// on hand-made timetables.
#include <gtest/gtest.h>

#include <memory>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/journey.hpp"
#include "pelmor_core/routers/path_key.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/raptor/search.hpp"
#include "test_timetables.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::journey::Journey;
using pelmor_core::journey::Leg;
using pelmor_core::routers::path_key::challenger_wins;
using pelmor_core::routers::path_key::PathToken;
using pelmor_core::routers::raptor::Raptor;
using pelmor_core::routers::raptor::search::earliest_active_trip;
using pelmor_core::routers::raptor::search::Label;
using pelmor_core::routers::raptor::search::latest_active_trip;
using pelmor_core::routers::raptor::search::prepare_search;
using pelmor_core::routers::raptor::search::Search;

constexpr std::uint32_t A = 0, B = 1, C = 2, D = 3, E = 4;

// A: 0, B: 1, C: 2, D: 3, E: 4.
// route 0: A -> B -> C every 20 min from 08:00, 10 min per hop.
// route 1: B -> D at 08:15 and 08:35, 15 min.
// route 2: A -> D direct at 08:05, arriving 09:00.
Timetable small_network() {
  return build(5, {
                      {{A, B, C},
                       0,
                       {{at({hms(8, 0), hms(8, 10), hms(8, 20)})},
                        {at({hms(8, 20), hms(8, 30), hms(8, 40)})},
                        {at({hms(8, 40), hms(8, 50), hms(9, 0)})}}},
                      {{B, D}, 1, {{at({hms(8, 15), hms(8, 30)})}, {at({hms(8, 35), hms(8, 50)})}}},
                      {{A, D}, 2, {{at({hms(8, 5), hms(9, 0)})}}},
                  });
}

std::vector<std::uint32_t> arrivals_of(const std::vector<std::optional<std::uint32_t>>& row) {
  std::vector<std::uint32_t> out;
  for (auto v : row) out.push_back(v.value_or(INF));
  return out;
}

std::size_t rides(const Journey& j) { return pelmor_core::journey::ride_count(j); }

TEST(RaptorOneToAll, EarliestArrivalsWithATransfer) {
  const Timetable tt = small_network();
  const Transfers tr = Transfers::empty(5);
  const auto row = Raptor{}.one_to_all(tt, tr, request({{StopIdx(A), 0}}, hms(8, 0)));
  EXPECT_EQ(arrivals_of(row), (std::vector<std::uint32_t>{hms(8, 0), hms(8, 10), hms(8, 20), hms(8, 30), INF}));
  // Access offset: leaving at 08:00 with 120 s of walking misses the 08:00 trip.
  const auto late = Raptor{}.one_to_all(tt, tr, request({{StopIdx(A), 120}}, hms(8, 0)));
  EXPECT_EQ(arrivals_of(late), (std::vector<std::uint32_t>{hms(8, 2), hms(8, 30), hms(8, 40), hms(8, 50), INF}));
}

TEST(RaptorOneToAll, EmptyOrExcludedAccessReachesNothing) {
  const Timetable tt = small_network();
  const Transfers tr = Transfers::empty(5);
  const auto none = Raptor{}.one_to_all(tt, tr, request({}, hms(8, 0)));
  EXPECT_EQ(arrivals_of(none), std::vector<std::uint32_t>(5, INF));

  Request rq = request({{StopIdx(A), 0}}, hms(8, 0));
  auto ex = std::make_shared<Exclusions>();
  ex->stops = {true};  // only stop A, shorter than the stop count
  rq.exclusions = ex;
  EXPECT_EQ(arrivals_of(Raptor{}.one_to_all(tt, tr, rq)), std::vector<std::uint32_t>(5, INF));

  // Overflowing access sums are ignored; a sum of exactly 4294967295 too.
  const Request overflow = request({{StopIdx(A), 10}, {StopIdx(B), 5}}, INF - 5);
  Search s(tt, tr, overflow);
  s.run(INF - 5);
  EXPECT_EQ(s.best_arrivals()[A], INF);
  EXPECT_EQ(s.best_arrivals()[B], INF);
}

TEST(RaptorOneToAll, ExclusionsOfStopsTripsAndRoutes) {
  const Timetable tt = small_network();
  const Transfers tr = footpaths(5, {Edge{StopIdx(C), StopIdx(E), 60, 50.0}});
  struct Case {
    const char* name;
    Exclusions ex;
    std::vector<std::uint32_t> expected;
  };
  const TripIdx first_route0 = trip_with_source(tt, 0);
  std::vector<bool> trips(tt.trip_count(), false);
  trips[first_route0.value] = true;
  const std::vector<Case> cases = {
      {"none", {}, {hms(8, 0), hms(8, 10), hms(8, 20), hms(8, 30), hms(8, 21)}},
      // B is passed through but never alighted at: no transfer to route 1.
      {"stop B", {{false, true}, {}, {}}, {hms(8, 0), INF, hms(8, 20), hms(9, 0), hms(8, 21)}},
      // E is never reached on foot.
      {"stop E", {{false, false, false, false, true}, {}, {}}, {hms(8, 0), hms(8, 10), hms(8, 20), hms(8, 30), INF}},
      // The 08:00 trip is skipped; the 08:20 one is taken.
      {"trip", {{}, trips, {}}, {hms(8, 0), hms(8, 30), hms(8, 40), hms(8, 50), hms(8, 41)}},
      // Route 0 is never boarded, whichever trip.
      {"route 0", {{}, {}, {true}}, {hms(8, 0), INF, INF, hms(9, 0), INF}},
      {"route 1", {{}, {}, {false, true}}, {hms(8, 0), hms(8, 10), hms(8, 20), hms(9, 0), hms(8, 21)}},
  };
  for (const Case& c : cases) {
    Request rq = request({{StopIdx(A), 0}}, hms(8, 0));
    rq.exclusions = std::make_shared<Exclusions>(c.ex);
    EXPECT_EQ(arrivals_of(Raptor{}.one_to_all(tt, tr, rq)), c.expected) << c.name;
  }
}

TEST(RaptorOneToAll, PreviousDayTripsRunAfterMidnightShifted) {
  // One trip at 25:00 -> 25:30 (service 1), one at 02:00 -> 02:30 (service 0).
  const Timetable tt = build(3, {{{0, 1}, 0, {{at({hms(25, 0), hms(25, 30)}), 1}}},
                                 {{0, 2}, 1, {{at({hms(2, 0), hms(2, 30)}), 0}}}});
  const Transfers tr = Transfers::empty(3);
  struct Case {
    std::vector<bool> today, yesterday;
    std::uint32_t departure;
    std::vector<std::uint32_t> expected;
  };
  const std::vector<Case> cases = {
      // Yesterday's service 1 runs: its 25:00 trip is boarded at 01:00.
      {{true, false}, {false, true}, hms(0, 30), {hms(0, 30), hms(1, 30), hms(2, 30)}},
      // Not running yesterday: no previous-day boarding at all.
      {{true, false}, {true, false}, hms(0, 30), {hms(0, 30), INF, hms(2, 30)}},
      // Running today: the trip is the 25:00 one of this service day.
      {{true, true}, {}, hms(0, 30), {hms(0, 30), hms(25, 30), hms(2, 30)}},
      // Both days: the previous-day run is the earlier one.
      {{true, true}, {false, true}, hms(0, 30), {hms(0, 30), hms(1, 30), hms(2, 30)}},
      // After the shifted departure at 01:00 only today's run remains.
      {{true, true}, {false, true}, hms(1, 1), {hms(1, 1), hms(25, 30), hms(2, 30)}},
  };
  for (const Case& c : cases) {
    const auto row = Raptor{}.one_to_all(tt, tr, request({{StopIdx(0), 0}}, c.departure, 3, c.today, c.yesterday));
    EXPECT_EQ(arrivals_of(row), c.expected);
  }
  // A recorded arrival of 4294880896 or later never boards a previous-day trip.
  const Timetable late = build(2, {{{0, 1}, 0, {{at({INF - 10, INF - 5}), 0}}}});
  const auto row = Raptor{}.one_to_all(late, Transfers::empty(2),
                                       request({{StopIdx(0), 0}}, 4294880896u, 3, {false}, {true}));
  EXPECT_EQ(row[1], std::nullopt);
  const auto today = Raptor{}.one_to_all(late, Transfers::empty(2),
                                         request({{StopIdx(0), 0}}, 4294880896u, 3, {true}, {true}));
  EXPECT_EQ(today[1], std::optional<std::uint32_t>(INF - 5));
}

// A line of single-hop routes: reaching stop i takes i rides.
Timetable ride_chain(std::uint32_t hops) {
  std::vector<PatternSpec> ps;
  for (std::uint32_t i = 0; i < hops; ++i) ps.push_back({{i, i + 1}, i, {{at({1000 + 10 * i, 1005 + 10 * i})}}});
  return build(hops + 1, ps);
}

TEST(RaptorOneToAll, TransferLimitCountsRidesWithoutWrapping) {
  const Timetable tt = ride_chain(258);
  const Transfers tr = Transfers::empty(259);
  struct Case {
    std::uint8_t max_transfers;
    std::uint32_t last_reached;
  };
  for (const Case c : {Case{0, 1}, Case{1, 2}, Case{7, 8}, Case{254, 255}, Case{255, 256}}) {
    const Request rq = request({{StopIdx(0), 0}}, 0, c.max_transfers);
    Search s(tt, tr, rq);
    EXPECT_EQ(s.last_round(), std::size_t(c.max_transfers) + 1);
    s.run(0);
    EXPECT_NE(s.best_arrivals()[c.last_reached], INF) << int(c.max_transfers);
    EXPECT_EQ(s.best_arrivals()[c.last_reached + 1], INF) << int(c.max_transfers);
    EXPECT_EQ(s.arrival(c.last_reached, StopIdx(c.last_reached)), 1005 + 10 * (c.last_reached - 1));
  }
}

TEST(RaptorOneToAll, FootpathsAfterTheOnlyRideWithZeroTransfers) {
  const Timetable tt = small_network();
  const Transfers tr = footpaths(5, {Edge{StopIdx(B), StopIdx(E), 30, 20.0}});
  const auto row = Raptor{}.one_to_all(tt, tr, request({{StopIdx(A), 0}}, hms(8, 0), 0));
  EXPECT_EQ(arrivals_of(row), (std::vector<std::uint32_t>{hms(8, 0), hms(8, 10), hms(8, 20), hms(9, 0),
                                                          hms(8, 10, 30)}));
}

TEST(RaptorOneToAll, PlainFootpathsNeverLeaveAccessStopsOrChain) {
  const Timetable tt = small_network();
  // A -> E on foot (an access stop never walks), B -> C -> E (no chaining).
  const Transfers tr = footpaths(5, {Edge{StopIdx(A), StopIdx(E), 10, 1.0}, Edge{StopIdx(B), StopIdx(C), 60, 1.0},
                                     Edge{StopIdx(C), StopIdx(E), 60, 1.0}});
  const auto row = Raptor{}.one_to_all(tt, tr, request({{StopIdx(A), 0}}, hms(8, 0)));
  // C is reached on foot at 08:11 in round 1; E from C's ride arrival (08:20) + 60.
  EXPECT_EQ(arrivals_of(row), (std::vector<std::uint32_t>{hms(8, 0), hms(8, 10), hms(8, 11), hms(8, 30),
                                                          hms(8, 21)}));
}

TEST(RaptorSearch, RidesApartStillReachStopsReachedOnFoot) {
  const Timetable tt = small_network();
  // A at once and C after a minute on foot, towards C's surroundings.
  Request walked = request({{StopIdx(A), 0}, {StopIdx(C), 60}}, hms(8, 0));
  walked.egress = {{StopIdx(C), 30}};
  Request apart = walked;
  apart.rides_apart = true;
  const Transfers tr = footpaths(5, {Edge{StopIdx(C), StopIdx(E), 20, 1.0}});
  // Together, the walk to C bounds every ride there: no journey rides to C,
  // and E (a footpath from C, which an access stop never walks) is unreached.
  EXPECT_EQ(arrivals_of(Raptor{}.one_to_all(tt, tr, walked)),
            (std::vector<std::uint32_t>{hms(8, 0), hms(8, 10), hms(8, 1), hms(8, 30), INF}));
  EXPECT_TRUE(Raptor{}.route(tt, tr, walked).empty());
  // Apart, the earliest arrivals are the rides' alone: A is reached by none,
  // C by the 08:00 trip at 08:20 (walked there at 08:01), E on foot from it.
  EXPECT_EQ(arrivals_of(Raptor{}.one_to_all(tt, tr, apart)),
            (std::vector<std::uint32_t>{INF, hms(8, 10), hms(8, 20), hms(8, 30), hms(8, 20, 20)}));
  const auto journeys = Raptor{}.route(tt, tr, apart);
  ASSERT_EQ(journeys.size(), 1u);
  EXPECT_EQ(journeys[0].arrival, hms(8, 20, 30));
  EXPECT_EQ(rides(journeys[0]), 1u);
  // A later run on the same search keeps the rides apart as well.
  std::optional<Search> slot;
  prepare_search(slot, tt, tr, apart);
  slot->run(hms(8, 30));
  slot->run(hms(8, 0));
  EXPECT_EQ(slot->best_arrivals()[C], hms(8, 20));
  EXPECT_EQ(slot->best_arrivals()[A], INF);
}

TEST(RaptorSearch, ShortcutModeWalksFromEveryAlightingOnly) {
  const Timetable tt = small_network();
  Transfers shortcuts = footpaths(5, {Edge{StopIdx(A), StopIdx(E), 10, 1.0}, Edge{StopIdx(B), StopIdx(C), 60, 1.0},
                                      Edge{StopIdx(C), StopIdx(E), 60, 1.0}});
  shortcuts.shortcuts = true;
  // B is an access stop reached at 08:00; the ride through B at 08:10 does not
  // improve it, yet its shortcut to C is taken from 08:10.
  Request rq = request({{StopIdx(A), 0}, {StopIdx(B), 0}}, hms(8, 0));
  Search s(tt, shortcuts, rq);
  EXPECT_TRUE(s.shortcut_mode());
  s.run(hms(8, 0));
  const auto best = s.best_arrivals();
  EXPECT_EQ(best[E], hms(8, 21));        // from C's ride, not from A on foot
  EXPECT_EQ(best[C], hms(8, 11));        // B's alighting at 08:10 + 60 s
  EXPECT_EQ(s.label(1, StopIdx(C)).kind(), Label::Kind::RideTransfer);
  EXPECT_EQ(s.label(1, StopIdx(C)).from().value, B);
  EXPECT_EQ(s.label(1, StopIdx(E)).kind(), Label::Kind::RideTransfer);

  // The same footpaths as a plain set: B (an access stop) is not improved by
  // the ride, so nothing walks from it.
  const Transfers plain = footpaths(5, {Edge{StopIdx(A), StopIdx(E), 10, 1.0}, Edge{StopIdx(B), StopIdx(C), 60, 1.0},
                                        Edge{StopIdx(C), StopIdx(E), 60, 1.0}});
  const auto row = Raptor{}.one_to_all(tt, plain, rq);
  EXPECT_EQ(row[C], hms(8, 20));
  EXPECT_EQ(row[E], hms(8, 21));

  // Journeys through a shortcut: a transit leg, then the transfer leg.
  Request to_c = rq;
  to_c.access = {{StopIdx(A), 0}};
  to_c.egress = {{StopIdx(C), 0}};
  const auto js = Raptor{}.route(tt, shortcuts, to_c);
  ASSERT_EQ(js.size(), 1u);
  ASSERT_EQ(js[0].legs.size(), 4u);
  EXPECT_EQ(js[0].legs[1].kind(), Leg::Kind::Transit);
  EXPECT_EQ(std::get<Leg::Transit>(js[0].legs[1].value).to.value, B);
  EXPECT_EQ(js[0].legs[2], Leg(Leg::Transfer{StopIdx(B), StopIdx(C), hms(8, 10), hms(8, 11)}));
}

TEST(RaptorSearch, AccessTiesKeepSmallerOffsetThenFirstEntry) {
  const Timetable tt = small_network();
  const Transfers tr = Transfers::empty(5);
  const Request rq = request({{StopIdx(A), 300}, {StopIdx(A), 60}, {StopIdx(A), 60}}, hms(8, 0));
  Search s(tt, tr, rq);
  s.run(hms(8, 0));
  EXPECT_EQ(s.arrival(0, StopIdx(A)), hms(8, 1));
  EXPECT_EQ(s.label(0, StopIdx(A)), Label::access(hms(8, 0), 60));
}

TEST(RaptorSearch, EqualArrivalsAreSettledByKeyNotScanOrder) {
  // Two routes from two access stops reach stop 2 at the same second.
  const Timetable tt = build(3, {{{0, 2}, 0, {{at({hms(8, 0), hms(8, 30)})}}},
                                 {{1, 2}, 1, {{at({hms(8, 5), hms(8, 30)})}}}});
  const Transfers tr = Transfers::empty(3);
  const TripIdx t0 = trip_with_source(tt, 0);
  for (bool swapped : {false, true}) {
    std::vector<std::pair<StopIdx, std::uint32_t>> access = {{StopIdx(0), 0}, {StopIdx(1), 0}};
    if (swapped) std::swap(access[0], access[1]);
    const Request rq = request(access, hms(8, 0));
    Search s(tt, tr, rq);
    s.run(hms(8, 0));
    // Tokens compare ride first: the smaller trip index wins.
    EXPECT_EQ(s.label(1, StopIdx(2)), Label::ride(t0, 0, 0, 1)) << swapped;
  }
  // Across runs the later departure's label stays against an equal arrival.
  const Timetable one = build(2, {{{0, 1}, 0, {{at({hms(8, 20), hms(8, 30)})}}}});
  const Request rq = request({{StopIdx(0), 0}}, hms(8, 10));
  const Transfers none = Transfers::empty(2);
  Search s(one, none, rq);
  s.run(hms(8, 10));
  s.run(hms(8, 0));
  EXPECT_EQ(s.best_arrivals()[1], hms(8, 30));
  const Label& l = s.label(1, StopIdx(1));
  ASSERT_EQ(l.kind(), Label::Kind::Ride);
  EXPECT_EQ(s.label(0, StopIdx(0)), Label::access(hms(8, 0), 0));
  std::vector<PathToken> tokens;
  // The chain of stop 1 now leads to the 08:00 access label (its board stop's
  // round-0 label was improved), but the ride label itself was not replaced.
  EXPECT_EQ(chain_tokens_into(s.labels(), one, StopIdx(1), 1, tokens), hms(8, 0));
  EXPECT_EQ(tokens, (std::vector<PathToken>{PathToken::ride(0, 0, 0, 1), PathToken::access(0, 0)}));
}

TEST(RaptorSearch, LaterDepartureThenEarlierKeepsTheEarlierOfBoth) {
  const Timetable tt = small_network();
  const Transfers tr = Transfers::empty(5);
  const Request rq = request({{StopIdx(A), 0}}, hms(8, 0));
  Search reused(tt, tr, rq);
  reused.run(hms(8, 10));
  const std::vector<std::uint32_t> at_810(reused.best_arrivals().begin(), reused.best_arrivals().end());
  reused.run(hms(8, 0));
  const auto fresh_800 = arrivals_of(Raptor{}.one_to_all(tt, tr, rq));
  for (std::uint32_t s = 0; s < 5; ++s) {
    EXPECT_EQ(reused.best_arrivals()[s], std::min(at_810[s], fresh_800[s])) << s;
    EXPECT_EQ(reused.best_arrivals()[s], fresh_800[s]) << s;
  }
  // Reset makes it fresh again.
  reused.reset(rq);
  EXPECT_EQ(reused.best_arrivals()[B], INF);
  EXPECT_EQ(reused.label(0, StopIdx(A)), Label::unreached());
  reused.run(hms(8, 10));
  EXPECT_EQ(reused.best_arrivals()[B], hms(8, 30));
}

TEST(RaptorSearch, PooledSlotIsRebuiltOnlyForAnotherTransferLimit) {
  const Timetable tt = small_network();
  const Transfers tr = Transfers::empty(5);
  const Request r7 = request({{StopIdx(A), 0}}, hms(8, 0), 7);
  const Request r2 = request({{StopIdx(B), 0}}, hms(8, 0), 2);
  std::optional<Search> slot;
  prepare_search(slot, tt, tr, r7);
  const Search* first = &*slot;
  slot->run(hms(8, 0));
  prepare_search(slot, tt, tr, r7);
  EXPECT_EQ(&*slot, first);
  EXPECT_EQ(slot->best_arrivals()[A], INF);
  prepare_search(slot, tt, tr, r2);
  EXPECT_EQ(slot->last_round(), 3u);
  EXPECT_EQ(&slot->request(), &r2);
}

TEST(RaptorTripLookup, EarliestAndLatestActiveTrips) {
  const Timetable tt = build(2, {{{0, 1},
                                  0,
                                  {{at({100, 200}), 0}, {at({300, 400}), 1}, {at({500, 600}), 0}, {at({700, 800}), 0}}}});
  const PatternIdx p(0);
  const std::vector<bool> both = {true, true}, only0 = {true};
  auto id = [](std::optional<TripIdx> t) { return t ? std::int64_t(t->value) : -1; };
  EXPECT_EQ(id(earliest_active_trip(tt, both, nullptr, p, 0, 150)), 1);
  EXPECT_EQ(id(earliest_active_trip(tt, only0, nullptr, p, 0, 150)), 2);  // service 1 beyond the mask
  EXPECT_EQ(id(earliest_active_trip(tt, both, nullptr, p, 0, 300)), 1);
  EXPECT_EQ(id(earliest_active_trip(tt, both, nullptr, p, 0, 701)), -1);
  Exclusions ex;
  ex.trips = {false, false, true};
  EXPECT_EQ(id(earliest_active_trip(tt, only0, &ex, p, 0, 150)), 3);
  ex.routes = {true};
  EXPECT_EQ(id(earliest_active_trip(tt, both, &ex, p, 0, 0)), -1);
  EXPECT_EQ(id(latest_active_trip(tt, both, &ex, p, 1, 900)), -1);

  EXPECT_EQ(id(latest_active_trip(tt, both, nullptr, p, 1, 450)), 1);
  EXPECT_EQ(id(latest_active_trip(tt, only0, nullptr, p, 1, 450)), 0);
  EXPECT_EQ(id(latest_active_trip(tt, both, nullptr, p, 1, 400)), 1);
  EXPECT_EQ(id(latest_active_trip(tt, both, nullptr, p, 1, 199)), -1);
}

TEST(RaptorPathKey, ChallengerRule) {
  const PathToken t = PathToken::transfer(1, 2, 60);
  const PathToken a = PathToken::access(1, 0);
  const std::vector<PathToken> ta = {t}, tb = {t, a};
  EXPECT_TRUE(challenger_wins(10, {}, 9, tb));
  EXPECT_FALSE(challenger_wins(9, {}, 10, {}));
  EXPECT_TRUE(challenger_wins(5, ta, 5, tb));   // proper prefix
  EXPECT_FALSE(challenger_wins(5, tb, 5, ta));
  EXPECT_FALSE(challenger_wins(5, tb, 5, tb));  // equal sequences keep the incumbent
  // Kind first, whatever the fields.
  EXPECT_LT(PathToken::ride(999, 86400, 9, 9), PathToken::transfer(0, 0, 0));
  EXPECT_LT(PathToken::transfer(999, 999, 999), PathToken::access(0, 0));
  // Rides: trip, day offset, board, alight.
  EXPECT_LT(PathToken::ride(1, 86400, 5, 6), PathToken::ride(2, 0, 0, 1));
  EXPECT_LT(PathToken::ride(1, 0, 5, 6), PathToken::ride(1, 86400, 0, 1));
  EXPECT_LT(PathToken::ride(1, 0, 0, 6), PathToken::ride(1, 0, 1, 1));
  EXPECT_LT(PathToken::ride(1, 0, 1, 1), PathToken::ride(1, 0, 1, 2));
}

TEST(RaptorRoute, ParetoJourneysOverArrivalAndRides) {
  const Timetable tt = small_network();
  const Transfers tr = Transfers::empty(5);
  Request rq = request({{StopIdx(A), 0}}, hms(8, 0));
  rq.egress = {{StopIdx(D), 60}};
  const auto js = Raptor{}.route(tt, tr, rq);
  ASSERT_EQ(js.size(), 2u);
  EXPECT_EQ(rides(js[0]), 1u);
  EXPECT_EQ(js[0].arrival, hms(9, 1));
  EXPECT_EQ(rides(js[1]), 2u);
  EXPECT_EQ(js[1].departure, hms(8, 0));
  EXPECT_EQ(js[1].arrival, hms(8, 31));
  const TripIdx t0 = trip_with_source(tt, 0), t3 = trip_with_source(tt, 3);
  const std::vector<Leg> expected = {
      Leg::Access{StopIdx(A), hms(8, 0), hms(8, 0)},
      Leg::Transit{0, 1, t0, StopIdx(A), StopIdx(B), hms(8, 0), hms(8, 10)},
      Leg::Transit{0, 1, t3, StopIdx(B), StopIdx(D), hms(8, 15), hms(8, 30)},
      Leg::Egress{StopIdx(D), hms(8, 30), hms(8, 31)},
  };
  EXPECT_EQ(js[1].legs, expected);

  // A one-transfer path that is not faster than the direct one is dropped.
  const Timetable slow = build(4, {{{0, 1}, 0, {{at({hms(8, 0), hms(8, 10)})}}},
                                   {{1, 3}, 1, {{at({hms(8, 15), hms(9, 0)})}}},
                                   {{0, 3}, 2, {{at({hms(8, 5), hms(9, 0)})}}}});
  const auto one = Raptor{}.route(slow, Transfers::empty(4), rq);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(rides(one[0]), 1u);
}

TEST(RaptorRoute, EmptyResults) {
  const Timetable tt = small_network();
  const Transfers tr = Transfers::empty(5);
  Request same = request({{StopIdx(A), 0}}, hms(8, 0));
  same.egress = {{StopIdx(A), 0}};
  EXPECT_TRUE(Raptor{}.route(tt, tr, same).empty());  // journeys start at round 1
  Request none = request({}, hms(8, 0));
  none.egress = {{StopIdx(D), 0}};
  EXPECT_TRUE(Raptor{}.route(tt, tr, none).empty());
  Request no_egress = request({{StopIdx(A), 0}}, hms(8, 0));
  EXPECT_TRUE(Raptor{}.route(tt, tr, no_egress).empty());
}

TEST(RaptorRoute, ProfileKeepsLaterDepartureAndFirstEgress) {
  const Timetable tt = small_network();
  const Transfers tr = Transfers::empty(5);
  Request rq = request({{StopIdx(A), 0}}, hms(8, 0));
  // Both egress stops give 08:40 in round 1: C at 08:20 + 20 min, B at 08:10 + 30 min.
  const std::vector<std::uint32_t> departures = {hms(8, 0)};
  rq.egress = {{StopIdx(C), 1200}, {StopIdx(B), 1800}};
  auto js = Search(tt, tr, rq).profile(departures);
  ASSERT_FALSE(js.empty());
  EXPECT_EQ(js[0].legs.back(), Leg(Leg::Egress{StopIdx(C), hms(8, 20), hms(8, 40)}));
  rq.egress = {{StopIdx(B), 1800}, {StopIdx(C), 1200}};
  js = Search(tt, tr, rq).profile(departures);
  ASSERT_FALSE(js.empty());
  EXPECT_EQ(js[0].legs.back(), Leg(Leg::Egress{StopIdx(B), hms(8, 10), hms(8, 40)}));

  // 08:10 then 08:00: the 08:00 departure only catches what 08:10 catches
  // when the 08:00 trip is gone.
  const Timetable later = build(2, {{{0, 1}, 0, {{at({hms(8, 20), hms(8, 30)})}}}});
  Request r2 = request({{StopIdx(0), 0}}, hms(8, 0));
  r2.egress = {{StopIdx(1), 0}};
  const std::vector<std::uint32_t> deps = {hms(8, 10), hms(8, 0)};
  const auto p = Search(later, Transfers::empty(2), r2).profile(deps);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].departure, hms(8, 10));
}

TEST(RaptorRoute, RouteRangeOverAWindow) {
  const Timetable tt = small_network();
  const Transfers tr = Transfers::empty(5);
  Request rq = request({{StopIdx(A), 0}}, hms(8, 0));
  rq.egress = {{StopIdx(C), 0}};
  const auto js = Raptor{}.route_range(tt, tr, rq, 3600);
  // One journey per route-0 trip, sorted by departure.
  ASSERT_EQ(js.size(), 3u);
  EXPECT_EQ(js[0].departure, hms(8, 0));
  EXPECT_EQ(js[1].departure, hms(8, 20));
  EXPECT_EQ(js[2].departure, hms(8, 40));
  EXPECT_EQ(js[2].arrival, hms(9, 0));
  EXPECT_TRUE(Raptor{}.route_range(tt, tr, rq, 0).empty());
  const auto one = Raptor{}.route_range(tt, tr, rq, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].departure, hms(8, 0));
}

}  // namespace

namespace {

// Footpaths installed on a network (or loaded with it) are no longer pristine
// but are still plain footpaths, searched exactly as when freshly built; only
// shortcut sets switch the search to shortcut mode.
TEST(RaptorOneToAll, InstalledFootpathsSearchInPlainMode) {
  const Timetable tt = small_network();
  Transfers installed = footpaths(5, {Edge{StopIdx(A), StopIdx(E), 60, 80.0}, Edge{StopIdx(C), StopIdx(E), 30, 40.0}});
  installed.pristine = false;
  const auto rq = request({{StopIdx(A), 0}}, hms(8, 0));
  Search s(tt, installed, rq);
  EXPECT_FALSE(s.shortcut_mode());
  const auto row = Raptor{}.one_to_all(tt, installed, rq);
  // No walk before the first ride: E is reached from C after the ride.
  EXPECT_EQ(row[E], std::optional<std::uint32_t>(hms(8, 20) + 30));
  installed.pristine = true;
  EXPECT_EQ(Raptor{}.one_to_all(tt, installed, rq), row);
}

}  // namespace
