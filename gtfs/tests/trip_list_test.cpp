// The feed's trip list: trips read back with their stop times as given, and
// frequency runs that share one record read as their template shifted.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "pelmor_gtfs/model.hpp"

namespace {

namespace m = pelmor_gtfs::model;

m::Trip named(std::string id) {
  m::Trip t;
  t.trip_id = std::move(id);
  t.service_id = "WK";
  t.headsign = "north";
  return t;
}

TEST(TripList, TripsReadBackAsGiven) {
  const std::vector<m::StopTime> a{{3, 100, std::nullopt, 1, 0.5f}, {4, std::nullopt, std::nullopt, 7, std::nullopt},
                                   {5, std::nullopt, 300, 9, 2.0f}};
  const std::vector<m::StopTime> b{{1, 0, 4294967295u, 2, std::nullopt}};
  m::TripList list;
  list.push_back(named("A"), a);
  list.push_back(named("B"), b);
  list.push_back(named("C"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list.stop_times(0), a);
  EXPECT_EQ(list.stop_times(1), b);
  EXPECT_TRUE(list.stop_times(2).empty());
  std::vector<std::string> ids;
  for (const auto& t : list) ids.push_back(t.trip_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_NE(list.record_of(0), list.record_of(1));
}

TEST(TripList, RunsShareTheirTemplateShifted) {
  const std::vector<m::StopTime> times{{0, 100, 130, 1, std::nullopt}, {1, std::nullopt, std::nullopt, 2, 1.5f},
                                       {2, 400, std::nullopt, 3, std::nullopt}};
  m::TripList list;
  const auto record = list.add_record(named("T"), times);
  EXPECT_TRUE(list.empty());  // a template is no trip of its own
  for (const std::int64_t shift : {std::int64_t{-120}, std::int64_t{0}, std::int64_t{4294966895}}) list.add_run(record, shift);
  ASSERT_EQ(list.size(), 3u);
  for (std::size_t t = 0; t < 3; ++t) {
    EXPECT_EQ(list[t], named("T"));
    EXPECT_EQ(list.record_of(t), record);
  }
  // Below 0 a time is kept at 0; absent times stay absent.
  EXPECT_EQ(list.stop_times(0), (std::vector<m::StopTime>{{0, 0, 10, 1, std::nullopt},
                                                          {1, std::nullopt, std::nullopt, 2, 1.5f},
                                                          {2, 280, std::nullopt, 3, std::nullopt}}));
  EXPECT_EQ(list.stop_times(1), times);
  EXPECT_EQ(list.stop_time(2, 2).arrival, 4294967295u);
  EXPECT_EQ(list.shift_of(2), 4294966895);
}

}  // namespace
