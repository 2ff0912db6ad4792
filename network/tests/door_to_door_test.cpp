// The choice among riding journeys and the walk-only journey of a
// door-to-door query, forward, arrive-by and over a deadline profile, and the
// walk maps of the two ends.
#include "pelmor_network/door_to_door.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace d2d = pelmor_network::door_to_door;
using pelmor_core::journey::Journey;
using pelmor_core::journey::Leg;
using pelmor_core::timetable::StopIdx;
using pelmor_core::timetable::TripIdx;

// A journey from `departure` to `arrival` with one ride, or none.
Journey journey(std::uint32_t departure, std::uint32_t arrival, bool rides = true) {
  // The single leg repeats the journey's departure and arrival, so journey and leg times agree.
  Journey j;
  j.departure = departure;
  j.arrival = arrival;
  // With rides false the leg is a Transfer instead of a Transit, so ride_count gives zero and
  // describe tags the journey with "/0".
  if (rides)
    j.legs = {Leg::Transit{0, 1, TripIdx(0), StopIdx(0), StopIdx(1), departure, arrival}};
  else
    j.legs = {Leg::Transfer{StopIdx(0), StopIdx(1), departure, arrival}};
  return j;
}

// "J<departure>" per journey (with "/0" when it rides nothing), "W<departure>+<seconds>" per walk.
std::vector<std::string> describe(const std::vector<d2d::Option>& options) {
  std::vector<std::string> out;
  for (const auto& o : options) {
    // An option holds either a WalkOnly or a Journey; anything that is not WalkOnly is read with
    // std::get<Journey>.
    if (const auto* w = std::get_if<d2d::WalkOnly>(&o)) {
      // A walk shows only its departure and its length in seconds, e.g. "W4400+600"; its distance
      // is not printed, so the cases cannot tell two walks apart by it.
      out.push_back(fmt::format("W{}+{}", w->departure, w->seconds));
    } else {
      const auto& j = std::get<Journey>(o);
      out.push_back(fmt::format("J{}{}", j.departure, pelmor_core::journey::ride_count(j) == 0 ? "/0" : ""));
    }
  }
  return out;
}

// One table row. The riding journeys and the walk pairs go to door_to_door_options together, walk
// is the optional direct walk, and expected lists describe() output in order, so each row pins the
// order of the options as well as which ones survive.
struct Case {
  const char* name;
  std::vector<Journey> journeys;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> walks;
  std::optional<d2d::DirectWalk> walk;
  // Three fields: the asked time, then two flags. The rows named arrive-by set the first flag, and
  // the profile rows set both.
  d2d::Asked asked;
  std::vector<std::string> expected;
};

TEST(DoorToDoor, TheDirectWalkCompetesWithRiding) {
  // A 600 s direct walk. Every walk-only entry in the expectations reports these 600 s, whatever
  // its departure.
  const d2d::DirectWalk ten_minutes{600, 700.0};
  // Forward at 1000: the walk arrives at 1600, so a journey arriving at 1600 is dropped, one
  // arriving at 1599 is kept, and the walk is listed first. Arrive-by at 5000: the walk must leave
  // by 4400, so journeys leaving at 4400 or earlier go and the walk follows J4700. A deadline of
  // 300 is under 600 s, so nothing changes. Profile rows keep every journey and put each walk pair
  // before the first journey leaving no later than it, e.g. W4460 before J4420.
  const std::vector<Case> cases{
      {"forward without a walk keeps everything",
       {journey(1000, 2000), journey(1100, 1500)},
       {},
       std::nullopt,
       {1000, false, false},
       {"J1000", "J1100"}},
      {"forward: as long as the walk is dropped, a second shorter kept",
       {journey(1000, 1600), journey(1000, 1599)},
       {},
       ten_minutes,
       {1000, false, false},
       {"W1000+600", "J1000"}},
      {"forward: a kept journey riding nothing suppresses the walk",
       {journey(1000, 1500, false), journey(1000, 1400)},
       {},
       ten_minutes,
       {1000, false, false},
       {"J1000/0", "J1000"}},
      {"forward: a dropped journey riding nothing does not",
       {journey(1000, 1700, false)},
       {},
       ten_minutes,
       {1000, false, false},
       {"W1000+600"}},
      {"forward: the walk alone", {}, {}, d2d::DirectWalk{0, 0.0}, {1000, false, false}, {"W1000+0"}},
      {"arrive-by: leaving no later than the walk must is dropped; the walk takes its place",
       {journey(4700, 5000), journey(4400, 4900), journey(4300, 4500)},
       {},
       ten_minutes,
       {5000, true, false},
       {"J4700", "W4400+600"}},
      {"arrive-by: a deadline earlier than the walk drops nothing and adds no walk",
       {journey(100, 290), journey(0, 250)},
       {},
       ten_minutes,
       {300, true, false},
       {"J100", "J0"}},
      {"arrive-by: a deadline exactly the walk away starts the walk at 0",
       {},
       {},
       ten_minutes,
       {600, true, false},
       {"W0+600"}},
      {"arrive-by: a kept journey riding nothing suppresses the walk",
       {journey(4500, 4900, false)},
       {},
       ten_minutes,
       {5000, true, false},
       {"J4500/0"}},
      {"profile: every journey kept, each walk before the first journey leaving no later",
       {journey(4500, 5050), journey(4420, 4990), journey(4300, 4900)},
       {{4460, 5060}, {4400, 5000}},
       ten_minutes,
       {5000, true, true},
       {"J4500", "W4460+600", "J4420", "W4400+600", "J4300"}},
      {"profile: walks after the last journey follow it",
       {journey(4500, 5050)},
       {{4460, 5060}, {4400, 5000}},
       ten_minutes,
       {5000, true, true},
       {"J4500", "W4460+600", "W4400+600"}},
      {"profile without a direct walk has no walk-only journey",
       {journey(4500, 5050)},
       {{4460, 5060}},
       std::nullopt,
       {5000, true, true},
       {"J4500"}},
  };
  for (const Case& c : cases) {
    // The journeys and walk pairs travel as one braced aggregate, and the row's direct walk and
    // asked settings are passed beside it.
    const auto got = d2d::door_to_door_options({c.journeys, c.walks}, c.walk, c.asked);
    // Comparing the whole described list checks both which options survive and their order, and
    // the row name labels any failure.
    EXPECT_EQ(describe(got), c.expected) << c.name;
  }
}

TEST(DoorToDoor, WalkMapsKeepTheLaterRowOfAStop) {
  // Two access rows reach stop 1. The later row, 12.5, must be the one kept, even though 10.0 is
  // smaller.
  const pelmor_core::streets::WalkedStop access[] = {{10.0, StopIdx(1), 10}, {12.5, StopIdx(1), 13}};
  const pelmor_core::streets::WalkedStop egress[] = {{7.0, StopIdx(2), 7}};
  // Each map is keyed by the stop's index and takes the first field of a row as its value, as the
  // at() checks below show.
  const auto maps = d2d::walk_maps(access, egress);
  EXPECT_EQ(maps.access.size(), 1u);
  EXPECT_EQ(maps.access.at(1), 12.5);
  EXPECT_EQ(maps.egress.at(2), 7.0);
  // Access stops do not leak into the egress map: stop 1 appears only among the access rows.
  EXPECT_FALSE(maps.egress.contains(1));
}

}  // namespace
