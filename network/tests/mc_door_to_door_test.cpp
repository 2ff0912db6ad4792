// Which riding journeys of a multi-criteria door-to-door answer the direct
// walk leaves standing, and when the walk-only journey joins them, at the
// edges of the unsigned clock.
#include "pelmor_network/mc_door_to_door.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

namespace mc = pelmor_network::mc_door_to_door;
using pelmor_core::journey::Journey;
using pelmor_core::journey::Leg;
using pelmor_core::streets::search::WalkCell;
using pelmor_core::timetable::StopIdx;
using pelmor_core::timetable::TripIdx;

// The top of the unsigned 32-bit clock; the saturation rows sit just below it.
constexpr std::uint32_t kMax = 4294967295u;

// A journey with a single Transit leg, whose duration is arrival minus departure.
Journey ride(std::uint32_t departure, std::uint32_t arrival) {
  Journey j;
  j.departure = departure;
  j.arrival = arrival;
  j.legs = {Leg::Transit{0, 1, TripIdx(0), StopIdx(0), StopIdx(1), departure, arrival}};
  return j;
}

// One row of walk_cell inputs and results: the found journeys, the direct walk, the time at, the
// optional slack max_slower, whether the walk may be offered, whether it ends up in the cell, and
// the departures of the rides kept, in input order.
struct Case {
  const char* name;
  std::vector<Journey> found;
  std::optional<WalkCell> walk;
  std::uint32_t at;
  std::optional<std::uint32_t> max_slower;
  bool offer;
  bool walk_joins;
  std::vector<std::uint32_t> kept_departures;
};

TEST(McDoorToDoor, TheDirectWalkDropsRidesAndJoinsByMaxSlower) {
  // A 600 s walk. In the rows below, a ride taking 600 s or more is dropped against it, and one
  // taking 599 s stays.
  const WalkCell ten{600, 700.0};
  // max_slower rows: at 0 the walk arrives at 600 and the earliest ride at 400, so 400 + 200 = 600
  // lets the walk join. At 1 the walk arrives at 601, against 400 + 199 = 599, and stays out.
  // Saturating rows: kMax - 10 + 20 clamps to kMax, which kMax - 5 + 10 reaches exactly but kMax -
  // 5 + 0 does not. With no max_slower, an offered walk joins.
  const std::vector<Case> cases{
      {"no walk keeps every ride", {ride(100, 1000), ride(200, 900)}, std::nullopt, 0, 0, true, false, {100, 200}},
      {"a ride as long as the walk goes, one second quicker stays",
       {ride(100, 700), ride(200, 799)},
       ten,
       0,
       std::nullopt,
       true,
       true,
       {200}},
      {"equal points: a 0 s walk drops every ride",
       {ride(100, 100)},
       WalkCell{0, 0.0},
       50,
       std::nullopt,
       true,
       true,
       {}},
      {"max_slower: walking in by the earliest arrival + slack joins",
       {ride(100, 500), ride(90, 400)},
       ten,
       0,
       200,
       true,
       true,
       {100, 90}},
      {"max_slower: one second later leaves the walk out, not the rule",
       {ride(100, 500), ride(90, 400), ride(0, 900)},
       ten,
       1,
       199,
       true,
       false,
       {100, 90}},
      {"max_slower without rides keeps the walk", {}, ten, 0, 0, true, true, {}},
      {"sums saturate: a walk past the clock still meets a saturated bound",
       {ride(kMax - 10, kMax - 5)},
       WalkCell{20, 1.0},
       kMax - 10,
       10,
       true,
       true,
       {kMax - 10}},
      {"sums saturate: without slack the saturated walk is later",
       {ride(kMax - 10, kMax - 5)},
       WalkCell{20, 1.0},
       kMax - 10,
       0,
       true,
       false,
       {kMax - 10}},
      {"an unsnapped pair drops rides but offers no walk",
       {ride(100, 700), ride(200, 300)},
       ten,
       0,
       std::nullopt,
       false,
       false,
       {200}},
  };
  for (const Case& c : cases) {
    // walk_cell both filters the found rides and decides whether the walk joins. With offer false
    // it still filters but adds no walk.
    const mc::McCell cell = mc::walk_cell(c.found, c.walk, c.at, c.max_slower, c.offer);
    EXPECT_EQ(cell.walk.has_value(), c.walk_joins) << c.name;
    if (cell.walk) {
      // A joining walk equals the one passed in.
      EXPECT_EQ(*cell.walk, *c.walk) << c.name;
    }
    std::vector<std::uint32_t> kept;
    // Departures stand for the kept rides, and their order must match the input order.
    for (const Journey& j : cell.kept) kept.push_back(j.departure);
    EXPECT_EQ(kept, c.kept_departures) << c.name;
  }
}

}  // namespace
