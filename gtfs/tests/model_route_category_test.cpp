/*
 * Checks three small model helpers. RouteCategory::from_code maps a basic or extended route type
 * code to a Kind and a canonical code that reads back as the same category. tri_state reads 1 as
 * true, 2 as false and any other value as absent. report_text renders each kind of note after the
 * feed name given as its second argument.
 */
#include <gtest/gtest.h>

#include <string>

#include "pelmor_gtfs/model.hpp"

namespace {

using pelmor_gtfs::model::RouteCategory;
using Kind = RouteCategory::Kind;

TEST(RouteCategory, MapsBasicAndExtendedCodes) {
  struct Case {
    int code;
    Kind kind;
    int canonical;
  };
  // Basic codes 0 to 7 map to themselves. Extended codes in a known range fold onto a basic code:
  // 715 lies in 700 to 899 and gives Bus with canonical 3. Coach, Air and Taxi instead keep the
  // first code of their range, so 299 gives 200. Codes outside every listed range, negative codes
  // and both int16 extremes are Other and keep their own code.
  const Case cases[] = {
      {0, Kind::Tram, 0},         {900, Kind::Tram, 0},        {999, Kind::Tram, 0},
      {1, Kind::Subway, 1},       {400, Kind::Subway, 1},      {499, Kind::Subway, 1},
      {2, Kind::Rail, 2},         {100, Kind::Rail, 2},        {199, Kind::Rail, 2},
      {3, Kind::Bus, 3},          {700, Kind::Bus, 3},         {715, Kind::Bus, 3},
      {899, Kind::Bus, 3},        {4, Kind::Ferry, 4},         {1000, Kind::Ferry, 4},
      {1099, Kind::Ferry, 4},     {1200, Kind::Ferry, 4},      {1299, Kind::Ferry, 4},
      {5, Kind::CableTram, 5},    {6, Kind::AerialLift, 6},    {1300, Kind::AerialLift, 6},
      {7, Kind::Funicular, 7},    {1400, Kind::Funicular, 7},  {200, Kind::Coach, 200},
      {299, Kind::Coach, 200},    {1100, Kind::Air, 1100},     {1199, Kind::Air, 1100},
      {1500, Kind::Taxi, 1500},   {1599, Kind::Taxi, 1500},    {11, Kind::Other, 11},
      {8, Kind::Other, 8},        {99, Kind::Other, 99},       {300, Kind::Other, 300},
      {399, Kind::Other, 399},    {500, Kind::Other, 500},     {699, Kind::Other, 699},
      {1600, Kind::Other, 1600},  {1700, Kind::Other, 1700},   {-5, Kind::Other, -5},
      {-99, Kind::Other, -99},    {-1, Kind::Other, -1},       {-700, Kind::Other, -700},
      {32767, Kind::Other, 32767}, {-32768, Kind::Other, -32768},
  };
  for (const auto& c : cases) {
    // Every case fits in int16_t, and 32767 and -32768 probe both ends of that range.
    const auto cat = RouteCategory::from_code(static_cast<std::int16_t>(c.code));
    EXPECT_EQ(cat.kind, c.kind) << "code " << c.code;
    // For a folded code such as 1299 the canonical code (4) differs from the input, which is why
    // the round trip below is checked separately.
    EXPECT_EQ(cat.code(), c.canonical) << "code " << c.code;
    // The canonical code reads back as the same case.
    EXPECT_EQ(RouteCategory::from_code(cat.code()), cat) << "code " << c.code;
  }
}

// Only the values 1 and 2 carry a meaning; 0, 3 and a negative value must all come back as nullopt
// rather than false.
TEST(TriState, OneTrueTwoFalseElseAbsent) {
  using pelmor_gtfs::model::tri_state;
  EXPECT_EQ(tri_state(1), std::optional<bool>(true));
  EXPECT_EQ(tri_state(2), std::optional<bool>(false));
  EXPECT_EQ(tri_state(0), std::nullopt);
  EXPECT_EQ(tri_state(3), std::nullopt);
  EXPECT_EQ(tri_state(-1), std::nullopt);
}

TEST(NoteReports, Texts) {
  namespace m = pelmor_gtfs::model;
  EXPECT_EQ(m::report_text(m::SkippedFile{"fare_rules.txt", "bad row", 0, false}, "a.zip"),
            "a.zip: skipped fare_rules.txt (routing does not use it): bad row");
  EXPECT_EQ(m::report_text(m::SkippedFrequency{"T1", "headway_secs is 0", 0}, "a.zip"),
            "a.zip: frequencies.txt, trip T1: headway_secs is 0");
  EXPECT_EQ(m::report_text(m::FrequencyNote{"T1", "note", 0}, "a.zip"), "a.zip: frequencies.txt, trip T1: note");
  // The count 2 is printed as given, followed by the fixed repair wording.
  EXPECT_EQ(m::report_text(m::FrequencyRepair{"T1", 2, 0}, "a.zip"),
            "a.zip: frequencies.txt, trip T1: 2 row(s) with end_time equal to start_time read as one departure each");
  EXPECT_EQ(m::report_text(m::BlankDefaults{"stops.txt", 4, 0}, "d"),
            "d: 4 row(s) of stops.txt with a blank optional field read as its default");

  // The 12 and the 3 appear in the text as the first failing line and the row count. lost_services
  // and dropped_trips, both set below, choose which suffix is added.
  m::DroppedRows dropped{"stop_times.txt", "bad time", 12, 3, 0, 0, 0};
  EXPECT_EQ(m::report_text(dropped, "d"),
            "d: dropped 3 row(s) of stop_times.txt that failed to parse (first at line 12: bad time)");
  // With only lost_services set, the text gains a "service(s) lost a row" suffix after the
  // parenthesis.
  dropped.lost_services = 2;
  EXPECT_EQ(m::report_text(dropped, "d"),
            "d: dropped 3 row(s) of stop_times.txt that failed to parse (first at line 12: bad time); 2 service(s) "
            "lost a row");
  dropped.dropped_trips = 1;  // the trip suffix wins over the service suffix
  EXPECT_EQ(m::report_text(dropped, "d"),
            "d: dropped 3 row(s) of stop_times.txt that failed to parse (first at line 12: bad time) and the 1 "
            "trip(s) they belong to");
}

}  // namespace
