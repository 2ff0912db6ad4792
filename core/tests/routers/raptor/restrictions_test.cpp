// The RAPTOR search on hand-made timetables with stops where riders may not
// board or not alight: arrivals, trip lookups, journeys and departure
// candidates.
#include <gtest/gtest.h>

#include <variant>

#include "pelmor_core/journey.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/raptor/search.hpp"
#include "test_timetables.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::journey::Journey;
using pelmor_core::journey::Leg;
using pelmor_core::routers::raptor::Raptor;
using pelmor_core::routers::raptor::matrices::departure_candidates;
using pelmor_core::routers::raptor::search::earliest_active_trip;
using pelmor_core::routers::raptor::search::latest_active_trip;
using pelmor_core::routers::raptor::search::Search;
using pelmor_core::timetable::NO_ALIGHTING;
using pelmor_core::timetable::NO_BOARDING;

constexpr std::uint32_t A = 0, B = 1, C = 2, D = 3, E = 4;
constexpr std::uint8_t NEITHER = NO_BOARDING | NO_ALIGHTING;

// Route 0: A -> B -> C, trips at 07:40 and 08:00 from A, 20 and 30 min on;
// `at_b` flags position B.  Route 1: B -> D at 08:25, 15 min.
Timetable line_through_b(std::uint8_t at_b) {
  return build(5, {{{A, B, C},
                    0,
                    {{at({hms(7, 40), hms(8, 0), hms(8, 10)})}, {at({hms(8, 0), hms(8, 20), hms(8, 30)})}},
                    {0, at_b, 0}},
                   {{B, D}, 1, {{at({hms(8, 25), hms(8, 40)})}}}});
}

// A footpath B -> E of one minute.
Transfers walk_b_to_e(bool shortcuts) {
  Transfers tr = footpaths(5, {Edge{StopIdx(B), StopIdx(E), 60, 50.0}});
  tr.shortcuts = shortcuts;
  return tr;
}

std::vector<std::uint32_t> arrivals_of(const std::vector<std::optional<std::uint32_t>>& row) {
  std::vector<std::uint32_t> out;
  for (auto v : row) out.push_back(v.value_or(INF));
  return out;
}

TEST(RaptorRestrictions, BoardingAndAlightingOnlyWhereAllowed) {
  struct Case {
    const char* name;
    std::uint8_t at_b;
    bool shortcuts;
    std::vector<std::pair<StopIdx, std::uint32_t>> access;  // leaving at 07:50
    std::vector<std::uint32_t> expected;                    // A, B, C, D, E
  };
  const std::vector<std::pair<StopIdx, std::uint32_t>> from_a = {{StopIdx(A), 0}};
  const std::vector<std::pair<StopIdx, std::uint32_t>> from_b = {{StopIdx(B), 0}};
  // At A by 07:50 (the 08:00 trip) and at B by 07:55 (the earlier trip there).
  const std::vector<std::pair<StopIdx, std::uint32_t>> both = {{StopIdx(A), 0}, {StopIdx(B), 300}};
  const std::uint32_t a0 = hms(7, 50), b0 = hms(7, 55);
  const std::vector<Case> cases = {
      {"unrestricted", 0, false, from_a, {a0, hms(8, 20), hms(8, 30), hms(8, 40), hms(8, 21)}},
      {"unrestricted, shortcuts", 0, true, from_a, {a0, hms(8, 20), hms(8, 30), hms(8, 40), hms(8, 21)}},
      // The held trip rides through B and riders may still leave it there.
      {"no pickup at B, from A", NO_BOARDING, false, from_a, {a0, hms(8, 20), hms(8, 30), hms(8, 40), hms(8, 21)}},
      {"no pickup at B, from B", NO_BOARDING, false, from_b, {INF, a0, INF, hms(8, 40), INF}},
      // Unrestricted the rider at B switches to the earlier trip; at a
      // no-pickup B the trip boarded at A rides on.
      {"unrestricted, switch at B", 0, false, both, {a0, b0, hms(8, 10), hms(8, 40), INF}},
      {"no pickup at B, no switch", NO_BOARDING, false, both, {a0, b0, hms(8, 30), hms(8, 40), INF}},
      // No arrival at B: no transfer to route 1, no footpath; C is reached.
      {"no drop-off at B", NO_ALIGHTING, false, from_a, {a0, INF, hms(8, 30), INF, INF}},
      {"no drop-off at B, shortcuts", NO_ALIGHTING, true, from_a, {a0, INF, hms(8, 30), INF, INF}},
      {"no drop-off at B, from B", NO_ALIGHTING, false, from_b, {INF, a0, hms(8, 10), hms(8, 40), INF}},
      {"neither at B, from A", NEITHER, false, from_a, {a0, INF, hms(8, 30), INF, INF}},
      {"neither at B, from B", NEITHER, false, from_b, {INF, a0, INF, hms(8, 40), INF}},
      {"neither at B, both", NEITHER, true, both, {a0, b0, hms(8, 30), hms(8, 40), INF}},
  };
  for (const Case& c : cases) {
    const Timetable tt = line_through_b(c.at_b);
    const auto row = Raptor{}.one_to_all(tt, walk_b_to_e(c.shortcuts), request(c.access, hms(7, 50)));
    EXPECT_EQ(arrivals_of(row), c.expected) << c.name;
  }
}

TEST(RaptorRestrictions, OrderedTripsWalkBackOnlyWhereRidersBoard) {
  // Enough runs (latest departure first) for the pattern's trip order to be
  // checked, so that a switch to an earlier trip walks back instead of
  // searching.
  for (const std::uint8_t at_b : {std::uint8_t(0), NO_BOARDING}) {
    const Timetable tt = line_through_b(at_b);
    const Transfers tr = walk_b_to_e(false);
    const Request rq = request({{StopIdx(A), 0}, {StopIdx(B), 300}}, hms(7, 50));
    Search s(tt, tr, rq);
    for (std::uint32_t d = 40; d-- > 0;) s.run(hms(7, 50) + d);
    EXPECT_EQ(s.best_arrivals()[C], at_b == 0 ? hms(8, 10) : hms(8, 30)) << int(at_b);
  }
}

TEST(RaptorRestrictions, JourneysRideBetweenAllowedPositions) {
  // From A and B to C past a no-pickup B: one ride from A, boarded at 0.
  const Timetable tt = line_through_b(NO_BOARDING);
  Request rq = request({{StopIdx(A), 0}, {StopIdx(B), 300}}, hms(7, 50));
  rq.egress = {{StopIdx(C), 0}};
  const std::vector<Journey> js = Raptor{}.route(tt, walk_b_to_e(false), rq);
  ASSERT_EQ(js.size(), 1u);
  EXPECT_EQ(js[0].arrival, hms(8, 30));
  std::vector<std::pair<std::uint16_t, std::uint16_t>> rides;
  for (const Leg& leg : js[0].legs)
    if (const auto* t = std::get_if<Leg::Transit>(&leg.value)) rides.push_back({t->board, t->alight});
  EXPECT_EQ(rides, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0, 2}}));

  // A no-drop-off B is no destination; C past it is.
  const Timetable no_drop = line_through_b(NO_ALIGHTING);
  Request to_b = request({{StopIdx(A), 0}}, hms(7, 50));
  to_b.egress = {{StopIdx(B), 0}};
  EXPECT_TRUE(Raptor{}.route(no_drop, walk_b_to_e(false), to_b).empty());
  to_b.egress = {{StopIdx(B), 0}, {StopIdx(C), 120}};
  const std::vector<Journey> past = Raptor{}.route(no_drop, walk_b_to_e(false), to_b);
  ASSERT_EQ(past.size(), 1u);
  EXPECT_EQ(past[0].arrival, hms(8, 32));
}

TEST(RaptorRestrictions, PreviousDayTripHonoursTheFlags) {
  // A -> B -> C -> D; riders may not leave at B nor board at C.  Yesterday's
  // trip leaves A at 24:50, today's at 01:30.
  const Timetable tt = build(4, {{{A, B, C, D},
                                  0,
                                  {{at({hms(24, 50), hms(25, 0), hms(25, 10), hms(25, 20)}), 1},
                                   {at({hms(1, 30), hms(1, 40), hms(1, 50), hms(2, 0)}), 0}},
                                  {0, NO_ALIGHTING, NO_BOARDING, 0}}});
  const Transfers tr = Transfers::empty(4);
  struct Case {
    const char* name;
    std::vector<std::pair<StopIdx, std::uint32_t>> access;
    std::uint32_t departure;
    std::vector<std::uint32_t> expected;  // A, B, C, D
  };
  const std::uint32_t d0 = hms(0, 40), d1 = hms(1, 0);
  const std::vector<Case> cases = {
      {"from A", {{StopIdx(A), 0}}, d0, {d0, INF, hms(1, 10), hms(1, 20)}},
      {"from B", {{StopIdx(B), 0}}, d0, {INF, d0, hms(1, 10), hms(1, 20)}},
      {"from C", {{StopIdx(C), 0}}, d0, {INF, INF, d0, INF}},
      // Today's trip is held from A; at C yesterday's would be caught.
      {"from A and C", {{StopIdx(A), 0}, {StopIdx(C), 0}}, d1, {d1, INF, d1, hms(2, 0)}},
  };
  for (const Case& c : cases) {
    const auto row = Raptor{}.one_to_all(tt, tr, request(c.access, c.departure, 3, {true, false}, {false, true}));
    EXPECT_EQ(arrivals_of(row), c.expected) << c.name;
  }
}

TEST(RaptorRestrictions, TripLookupsAndDepartureCandidates) {
  const Timetable tt = line_through_b(NO_BOARDING);
  const PatternIdx p(0);
  const std::vector<bool> services = {true};
  auto id = [](std::optional<TripIdx> t) { return t ? std::int64_t(t->value) : -1; };
  EXPECT_EQ(id(earliest_active_trip(tt, services, nullptr, p, 0, hms(7, 50))), 1);
  EXPECT_EQ(id(earliest_active_trip(tt, services, nullptr, p, 1, hms(7, 50))), -1);
  EXPECT_EQ(id(latest_active_trip(tt, services, nullptr, p, 1, hms(8, 20))), 1);
  const Timetable no_drop = line_through_b(NO_ALIGHTING);
  EXPECT_EQ(id(latest_active_trip(no_drop, services, nullptr, p, 1, hms(8, 20))), -1);
  EXPECT_EQ(id(earliest_active_trip(no_drop, services, nullptr, p, 1, hms(7, 50))), 0);

  // Leaving B within two hours from 07:00: route 1's 08:25 and the window's
  // end, never route 0 where it does not pick up.
  const Request rq = request({{StopIdx(B), 0}}, hms(7, 0));
  EXPECT_EQ(departure_candidates(tt, rq, 7200), (std::vector<std::uint32_t>{hms(8, 59, 59), hms(8, 25)}));
  EXPECT_EQ(departure_candidates(line_through_b(0), rq, 7200),
            (std::vector<std::uint32_t>{hms(8, 59, 59), hms(8, 25), hms(8, 20), hms(8, 0)}));
}

}  // namespace
