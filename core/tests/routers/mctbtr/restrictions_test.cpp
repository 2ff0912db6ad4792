// McTBTR where patterns forbid boarding or alighting: hand fixtures for a
// stop ridden through without pickup, a stop without drop-off, both at once,
// a previous-day trip, a change that would need a forbidden alighting, and a
// looping trip that may not be left or boarded again at its loop.
#include <gtest/gtest.h>

#include "pelmor_core/routers/mctbtr/engine.hpp"
#include "routers/mc/mc_networks.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::routers::mctbtr::engine::McTbtrEngine;
using pelmor_core::timetable::NO_ALIGHTING;
using pelmor_core::timetable::NO_BOARDING;

constexpr std::uint8_t BOTH = NO_BOARDING | NO_ALIGHTING;

// (arrival, rides) of each journey of a frontier.
using Found = std::vector<std::pair<std::uint32_t, std::size_t>>;

struct Case {
  const char* what;
  std::uint32_t stops;
  std::vector<PatternSpec> patterns;
  std::vector<Edge> walks;
  std::vector<bool> date, previous;
  std::vector<std::pair<StopIdx, std::uint32_t>> access, egress;
  std::uint32_t departure;
  Found expected;
};

// Pattern 0-1-2 at 08:00, 08:10, 08:20 with the flags of stop 1.
PatternSpec line_012(std::uint8_t at_1) {
  return {{0, 1, 2}, 0, {{at({hms(8, 0), hms(8, 10), hms(8, 20)}), 0}}, {0, at_1, 0}};
}

// Line 1-3 leaving stop 1 at 08:15, with the flags of stop 1.
PatternSpec line_13(std::uint8_t at_1) { return {{1, 3}, 1, {{at({hms(8, 15), hms(8, 30)}), 0}}, {at_1, 0}}; }

std::vector<Case> cases() {
  const std::vector<bool> today = {true};
  const auto s = [](std::uint32_t x) { return StopIdx(x); };
  return {
      {"no pickup at 1: ridden through from 0", 3, {line_012(NO_BOARDING)}, {}, today, {},
       {{s(0), 0}}, {{s(2), 0}}, hms(7, 55), {{hms(8, 20), 1}}},
      {"no pickup at 1: not boarded there", 3, {line_012(NO_BOARDING)}, {}, today, {},
       {{s(1), 0}}, {{s(2), 0}}, hms(8, 5), {}},
      {"no drop-off at 1: no arrival there", 3, {line_012(NO_ALIGHTING)}, {}, today, {},
       {{s(0), 0}}, {{s(1), 0}}, hms(7, 55), {}},
      {"no drop-off at 1: no walk from there", 4, {line_012(NO_ALIGHTING)}, {{s(1), s(3), 60, 60.0}}, today, {},
       {{s(0), 0}}, {{s(3), 0}}, hms(7, 55), {}},
      {"no drop-off at 1: the next stop reached", 3, {line_012(NO_ALIGHTING)}, {}, today, {},
       {{s(0), 0}}, {{s(2), 30}}, hms(7, 55), {{hms(8, 20) + 30, 1}}},
      {"neither at 1", 3, {line_012(BOTH)}, {}, today, {},
       {{s(0), 0}, {s(1), 0}}, {{s(1), 0}, {s(2), 0}}, hms(7, 55), {{hms(8, 20), 1}}},
      {"previous day: no pickup at 1", 3,
       {{{0, 1, 2}, 0, {{at({hms(23, 50), hms(24, 10), hms(24, 20)}), 0}}, {0, NO_BOARDING, 0}}}, {}, {}, today,
       {{s(1), 0}}, {{s(2), 0}}, hms(0, 5), {}},
      {"previous day: boarded at 1", 3,
       {{{0, 1, 2}, 0, {{at({hms(23, 50), hms(24, 10), hms(24, 20)}), 0}}, {0, NO_ALIGHTING, 0}}}, {}, {}, today,
       {{s(1), 0}}, {{s(2), 0}}, hms(0, 5), {{hms(0, 20), 1}}},
      {"change at a stop without drop-off", 4, {line_012(NO_ALIGHTING), line_13(0)}, {}, today, {},
       {{s(0), 0}}, {{s(3), 0}}, hms(7, 55), {}},
      {"change at a stop without pickup", 4, {line_012(0), line_13(NO_BOARDING)}, {}, today, {},
       {{s(0), 0}}, {{s(3), 0}}, hms(7, 55), {}},
      {"change allowed", 4, {line_012(0), line_13(0)}, {}, today, {},
       {{s(0), 0}}, {{s(3), 0}}, hms(7, 55), {{hms(8, 30), 2}}},
  };
}

TEST(McTbtrRestrictions, FrontiersHonourTheFlags) {
  for (const Case& c : cases()) {
    const HandNetwork n(c.stops, c.patterns, std::vector<double>(4, 100.0), c.walks);
    const McTbtrEngine e = McTbtrEngine::for_date(n.tt, n.tr, n.distances, n.factors, c.date, c.previous);
    Request r = request(c.access, c.departure, 3, c.date, c.previous);
    r.egress = c.egress;
    const std::uint32_t d = c.departure;
    Found found;
    for (const auto& j : e.profile(r, std::span(&d, 1), std::nullopt, 1.0))
      found.emplace_back(j.arrival, pelmor_core::journey::ride_count(j));
    EXPECT_EQ(found, c.expected) << c.what;
  }
}

TEST(McTbtrRestrictions, TransferSetChangesOnlyWhereLeavingAndBoardingAreAllowed) {
  // View trips follow the patterns: 0-1-2 is 0, 1-3 is 1.
  const auto changes_at_1 = [](std::uint8_t a_at_1, std::uint8_t b_at_1) {
    const HandNetwork n(4, {line_012(a_at_1), line_13(b_at_1)}, {100.0, 100.0});
    const McTbtrEngine e = McTbtrEngine::for_date(n.tt, n.tr, n.distances, n.factors, {true}, {});
    return e.transfer_set().from_trip_position(0, 1).size();
  };
  EXPECT_EQ(changes_at_1(0, 0), 1u);
  EXPECT_EQ(changes_at_1(NO_BOARDING, 0), 1u);  // boarding 0-1-2 at 1 is no part of leaving it
  EXPECT_EQ(changes_at_1(NO_ALIGHTING, 0), 0u);
  EXPECT_EQ(changes_at_1(0, NO_BOARDING), 0u);
}

TEST(McTbtrRestrictions, ALoopingTripIsLeftAndBoardedAgainOnlyWhereAllowed) {
  // 0-1-2-1-3 at 100 s steps over 1 km legs: leaving at the first visit of 1
  // and boarding again at the second skips the loop's grams.
  for (const auto& [flags, changes] : std::vector<std::pair<std::vector<std::uint8_t>, std::size_t>>{
           {{}, 2}, {{0, NO_ALIGHTING, 0, 0, 0}, 1}, {{0, 0, 0, NO_BOARDING, 0}, 1}}) {
    const HandNetwork n(4, {{{0, 1, 2, 1, 3}, 0, {{at({100, 200, 300, 400, 500}), 0}}, flags}}, {100.0});
    const McTbtrEngine e = McTbtrEngine::for_date(n.tt, n.tr, n.distances, n.factors, {true}, {});
    EXPECT_EQ(e.transfer_set().from_trip_position(0, 1).size(), changes - 1);
    Request r = request({{StopIdx(0), 0}}, 0, 1);
    r.egress = {{StopIdx(3), 0}};
    const std::uint32_t d = 0;
    const auto got = e.profile(r, std::span(&d, 1), std::nullopt, 1.0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(pelmor_core::journey::ride_count(got[0]), changes);
  }
}

}  // namespace
