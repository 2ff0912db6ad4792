// Route penalties, per-trip values and exclusion masks of a network built from
// public ids.
#include "pelmor_network/masks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "network_fixtures.hpp"

namespace {

using namespace pelmor_test::network;
using namespace pelmor_network;
using pelmor_core::timetable::TripIdx;

// The value a banned route receives in the penalty mask: the largest 32-bit unsigned number.
constexpr std::uint32_t kU32Max = 4294967295u;

std::vector<std::string> ids(std::initializer_list<const char*> v) { return {v.begin(), v.end()}; }

TEST(NetworkMasks, RoutePenaltiesAndBans) {
  auto net = make_network(one_feed());
  // With no bans and no penalties the mask is empty, not a row of zeros per route.
  EXPECT_TRUE(route_penalty_mask(*net, {}, {}).empty());
  const auto banned = ids({"R1", "R9"});
  // R2 is listed twice, and the later 9 wins over 7. "zz" names no route and is ignored.
  const std::vector<std::pair<std::string, std::uint32_t>> penalties = {{"R1", 5}, {"R2", 7}, {"R2", 9}, {"zz", 3}};
  // The mask has one entry per route, in route order. R1 is banned, so kU32Max replaces its
  // penalty 5, while the ban on the unknown R9 has no effect.
  EXPECT_EQ(route_penalty_mask(*net, banned, penalties), (std::vector<std::uint32_t>{kU32Max, 9}));
  EXPECT_EQ(route_penalty_mask(*net, {}, penalties), (std::vector<std::uint32_t>{5, 9}));
  const auto only_unknown = ids({"R9"});
  // A ban list that matches nothing still yields a full mask of zeros, unlike the empty result
  // above.
  EXPECT_EQ(route_penalty_mask(*net, only_unknown, {}), (std::vector<std::uint32_t>{0, 0}));

  auto two = make_network(two_feeds());
  const auto qualified = ids({"0:R1", "R1"});
  // With two feeds, "0:R1" bans feed 0's R1, while a bare "R1", present in both feeds, leaves feed
  // 1's R1 at 0.
  EXPECT_EQ(route_penalty_mask(*two, qualified, {}), (std::vector<std::uint32_t>{kU32Max, 0}));
}

TEST(NetworkMasks, PerTripValuesLastPairWins) {
  auto net = make_network(one_feed());
  // T1 is given 1.0 and then 2.0, and the later pair wins. "nope" resolves to no trip and is
  // skipped.
  const std::vector<std::pair<std::string, double>> values = {{"T1", 1.0}, {"nope", 3.0}, {"T1", 2.0}};
  const auto out = per_trip_values(*net, values);
  // The result has one slot per timetable trip, indexed by TripIdx value.
  ASSERT_EQ(out.size(), net->timetable().trip_count());
  const TripIdx t1 = net->trip_ids.at("T1")[0], t2 = net->trip_ids.at("T2")[0];
  EXPECT_EQ(out[t1.value], 2.0);
  // A trip named in no pair reads NaN, not zero.
  EXPECT_TRUE(std::isnan(out[t2.value]));

  // Every timetable trip listed under an id receives its value.
  net->trip_ids["EXPANDED"] = {t1, t2};
  // trip_ids maps one public id to a list of trips, so this one pair fills both trips.
  const std::vector<std::pair<std::string, double>> expanded = {{"EXPANDED", 4.5}};
  EXPECT_EQ(per_trip_values(*net, expanded), (std::vector<double>{4.5, 4.5}));
  // No pairs at all still gives a vector sized to the two trips.
  EXPECT_EQ(per_trip_values(*net, {}).size(), 2u);
}

TEST(NetworkMasks, AnUnresolvableStopEndsTheExclusionBuild) {
  auto two = make_network(two_feeds());
  const auto shared = ids({"S2", "S1"});
  // Resolution follows list order. S2 exists only in feed 1 and resolves; then S1, present in both
  // feeds, stops the build with a Shared error.
  const auto refused = build_exclusion_masks(*two, {}, {}, shared);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StopIdError::Kind::Shared);
  EXPECT_EQ(refused.error().message(), "stop_id 'S1' occurs in several feeds; qualify it as '<feed_index>:S1'");
  const auto unknown = ids({"nowhere"});
  // An id found in no feed gives a different message.
  EXPECT_EQ(build_exclusion_masks(*two, {}, {}, unknown).error().message(), "unknown stop_id 'nowhere'");
}

}  // namespace
