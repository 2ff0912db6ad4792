/*
 * Checks the lenient recovery of the reader: when a table fails the strict read, rows that cannot
 * be deserialized are dropped by key, and anything that depends on them goes too. The tests write
 * edited copies of small_feed to a temporary directory, read them with read_source, and inspect
 * the DroppedRows and BlankDefaults notes next to the surviving trips, stops and routes. The
 * LenientRows tests call lenient_rows directly on CSV text to check when it declines to repair,
 * how it finds the key column, and how it counts lines, bytes and blank defaults.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fmt/format.h>

#include "pelmor_gtfs/error.hpp"
#include "pelmor_gtfs/read/lenient.hpp"
#include "pelmor_gtfs/read/read.hpp"
#include "read_fixtures.hpp"

using namespace pelmor_gtfs;
using namespace pelmor_gtfs::read;
using pelmor_gtfs::testing::Files;
using pelmor_gtfs::testing::read_source;
using pelmor_gtfs::testing::ReadOutcome;
using pelmor_gtfs::testing::small_feed;
using pelmor_gtfs::testing::TempDir;
using pelmor_gtfs::testing::write_dir;

namespace {

// The temporary directory exists only for the read and is removed on return, after read_source has
// built the outcome.
ReadOutcome read_files(const Files& files) {
  TempDir tmp;
  return read_source(write_dir(tmp, "feed", files));
}

// A read that succeeded by dropping rows of `file` alone.
void expect_one_drop(const ReadOutcome& out, std::string_view file) {
  // Failed assertions here end only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop the test too.
  ASSERT_TRUE(out.parsed.has_value()) << error_chain(out.parsed.error());
  ASSERT_EQ(out.dropped.size(), 1u);
  EXPECT_EQ(out.dropped[0].file, file);
}

std::vector<std::string> trip_ids(const ParsedSource& p) {
  std::vector<std::string> out;
  for (const auto& t : p.feed.trips) out.push_back(t.trip.trip_id);
  // Sorted so that comparisons do not depend on the order the reader keeps trips in.
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t stop_time_count(const ParsedSource& p) {
  std::size_t n = 0;
  // Sums stop times over all surviving trips, which shows whether a dropped trip took its good
  // rows with it.
  for (const auto& t : p.feed.trips) n += t.stop_times.size();
  return n;
}

// An empty list passed as the second argument of lenient_rows in the direct tests.
const std::vector<std::string_view> kNone;

}  // namespace

TEST(LenientRecovery, BadStopTimeAfterMultiLineFieldIsDroppedWithItsLineAndTrip) {
  Files f = small_feed();
  // 50 filler rows of trip T2 spread over two stops, a headsign spanning three
  // lines, then the bad row: its record number and line differ by two.
  std::string st = "trip_id,arrival_time,departure_time,stop_id,stop_sequence,stop_headsign\n";
  st += "T1,08:00:00,08:00:00,S1,1,\"to\nthe\nnorth\"\n";  // lines 2-4
  for (int i = 0; i < 52; ++i) st += fmt::format("T2,09:{:02}:00,09:{:02}:00,S{},{},\n", i, i, 2 + i % 2, 10 + i);
  // lines 5..56 hold the filler; line 57 is the bad row.
  const std::size_t bad_byte = st.size();
  // The arrival time has a one-digit minute, which the time parser refuses.
  st += "T1,8:7:00,08:10:00,S2,2,\n";
  st += "T3,10:00:00,10:00:00,S1,1,\nT3,10:20:00,10:20:00,S3,2,\n";
  f["stop_times.txt"] = st;
  const auto out = read_files(f);
  ASSERT_NO_FATAL_FAILURE(expect_one_drop(out, "stop_times.txt"));
  const auto& note = out.dropped[0];
  EXPECT_EQ(note.rows, 1u);
  EXPECT_EQ(note.first_line, 57u);
  EXPECT_EQ(note.first_error,
            fmt::format("CSV deserialize error: record 54 (line: 57, byte: {}): field 1: invalid time '8:7:00' for "
                        "`arrival_time`; expected H:MM:SS",
                        bad_byte));
  EXPECT_EQ(note.dropped_trips, 1u);
  EXPECT_EQ(note.lost_services, 0u);
  EXPECT_EQ(trip_ids(*out.parsed), (std::vector<std::string>{"T2", "T3"}));  // T1 gone with its good row too
  // 52 filler rows of T2 plus the two rows of T3 give 54; T1's first row is gone with the trip.
  EXPECT_EQ(stop_time_count(*out.parsed), 54u);
  EXPECT_TRUE(out.blanks.empty());
}

TEST(LenientRecovery, DroppedStopTimeOfUnknownTripCountsNoTrip) {
  Files f = small_feed();
  // The row fails on its arrival time before its trip is looked up, so the unknown trip id does
  // not make the whole read fail.
  f["stop_times.txt"] += "GHOST,xx,08:00:00,S1,1\n";
  const auto out = read_files(f);
  ASSERT_NO_FATAL_FAILURE(expect_one_drop(out, "stop_times.txt"));
  EXPECT_EQ(out.dropped[0].dropped_trips, 0u);
  EXPECT_EQ(trip_ids(*out.parsed), (std::vector<std::string>{"T1", "T2", "T3"}));
}

TEST(LenientRecovery, DroppedStopRemovesTripsThroughItAndClearsParentReferences) {
  Files f = small_feed();
  f["stops.txt"] =
      "stop_id,stop_name,stop_lat,stop_lon,parent_station\n"
      "P,Station,north,2.0,\n"  // dropped: bad latitude
      "S1,One,48.1,2.1,P\n"
      "S2,Two,48.2,2.2,\n"
      "S3,Three,48.3,2.3,P\n";
  const auto out = read_files(f);
  ASSERT_NO_FATAL_FAILURE(expect_one_drop(out, "stops.txt"));
  EXPECT_EQ(out.dropped[0].first_line, 2u);
  EXPECT_EQ(out.dropped[0].dropped_trips, 0u);  // no stop time uses P
  // P was dropped, so the parent references of S1 and S3 that named it are cleared rather than
  // failing the read.
  for (const auto& s : out.parsed->feed.stops) EXPECT_FALSE(s.parent_station.has_value()) << s.stop_id;
  EXPECT_EQ(out.parsed->feed.stops.size(), 3u);

  // Dropping S1 takes T1 and T3 (both stop there), routes untouched.
  f["stops.txt"] =
      "stop_id,stop_name,stop_lat,stop_lon,parent_station\n"
      "P,Station,48.0,2.0,\n"
      "S1,One,48.1,east,P\n"
      "S2,Two,48.2,2.2,\n"
      "S3,Three,48.3,2.3,\n";
  const auto out2 = read_files(f);
  ASSERT_TRUE(out2.parsed.has_value());
  EXPECT_EQ(out2.dropped[0].dropped_trips, 2u);
  EXPECT_EQ(trip_ids(*out2.parsed), (std::vector<std::string>{"T2"}));
  // Routes are not pruned when they lose their trips: R2 has no trip left here, as its only trip
  // T3 went with S1, yet both routes remain.
  EXPECT_EQ(out2.parsed->feed.routes.size(), 2u);
}

TEST(LenientRecovery, DroppedRouteRemovesItsTripsAndColourColumnsAreNotRead) {
  Files f = small_feed();
  // R1: bad route_type (dropped). R2: a refused colour only; colours are left
  // out of the re-read, so R2 survives without colours.
  f["routes.txt"] =
      "route_id,agency_id,route_color,route_short_name,route_type,route_text_color\n"
      "R1,A,FF0000,1,bus,FFFFFF\n"
      "R2,A,#00FF00,2,700,000000\n";
  const auto out = read_files(f);
  ASSERT_NO_FATAL_FAILURE(expect_one_drop(out, "routes.txt"));
  // R1 had T1 and T2.
  EXPECT_EQ(out.dropped[0].dropped_trips, 2u);
  // Field 3 of the row without its colour columns is route_type.
  EXPECT_NE(out.dropped[0].first_error.find("field 3: invalid route type 'bus'"), std::string::npos)
      << out.dropped[0].first_error;
  ASSERT_EQ(out.parsed->feed.routes.size(), 1u);
  EXPECT_EQ(out.parsed->feed.routes[0].route_id, "R2");
  EXPECT_FALSE(out.parsed->feed.routes[0].route_color.has_value());
  EXPECT_EQ(trip_ids(*out.parsed), (std::vector<std::string>{"T3"}));
}

TEST(LenientRecovery, TwoRowsOfOneTripOneBadBothGo) {
  Files f = small_feed();
  // Trip T2 is listed twice and the second listing has a bad direction_id.
  f["trips.txt"] = "route_id,service_id,trip_id,direction_id\nR1,WK,T1,0\nR1,WK,T2,1\nR2,WK,T3,0\nR1,WK,T2,north\n";
  const auto out = read_files(f);
  ASSERT_NO_FATAL_FAILURE(expect_one_drop(out, "trips.txt"));
  EXPECT_EQ(out.dropped[0].dropped_trips, 1u);
  EXPECT_EQ(trip_ids(*out.parsed), (std::vector<std::string>{"T1", "T3"}));
  // T1 and T3 keep two stop times each; T2's stop times went with it.
  EXPECT_EQ(stop_time_count(*out.parsed), 4u);
}

TEST(LenientRecovery, DroppedCalendarRowKeepsTripsAndCountsServices) {
  Files f = small_feed();
  // The start date has dashes, so the row fails; no trip uses HOL, so the trips are untouched.
  f["calendar.txt"] += "HOL,1,1,1,1,1,1,1,2024-01-01,20241231\n";
  const auto out = read_files(f);
  ASSERT_NO_FATAL_FAILURE(expect_one_drop(out, "calendar.txt"));
  EXPECT_EQ(out.dropped[0].lost_services, 1u);
  EXPECT_EQ(out.dropped[0].dropped_trips, 0u);
  EXPECT_EQ(out.parsed->feed.trips.size(), 3u);
}

TEST(LenientRecovery, AgencyRowsWithOtherFieldCountsAreDroppedLikeAnyOther) {
  Files f = small_feed();
  // A row with three fields under a four-column header is dropped like any row that fails to
  // parse.
  f["agency.txt"] += "B,,http://b.example\n";  // short and missing the name
  const auto out = read_files(f);
  ASSERT_NO_FATAL_FAILURE(expect_one_drop(out, "agency.txt"));
  EXPECT_EQ(out.parsed->feed.agencies.size(), 1u);
}

TEST(LenientRecovery, UnrepairableTablesKeepTheStrictError) {
  struct Case {
    const char* what;
    std::string stops;
  };
  const std::string head = "stop_id,stop_name,stop_lat,stop_lon,parent_station\n";
  // Each case is a fault that row dropping cannot repair: a row with no key, a row with more
  // fields than the header, a table with no good row, and bytes that are not UTF-8; the strict CSV
  // error is returned and no note recorded.
  const std::vector<Case> cases{
      {"empty key", head + "S1,One,48.1,2.1,\nS2,Two,48.2,2.2,\nS3,Three,48.3,2.3,\n,Bad,x,2,\n"},
      {"extra field", head + "S1,One,48.1,2.1,\nS2,Two,48.2,2.2,\nS3,Three,48.3,2.3,\nS4,Bad,x,2,,more\n"},
      {"every row fails", head + "S1,One,x,2.1,\nS2,Two,y,2.2,\n"},
      {"invalid utf-8", head + "S1,One,x,2.1,\nS2,Two,48.2,2.2,\nS3,Thr\xff" "ee,48.3,2.3,\n"},
  };
  for (const auto& c : cases) {
    Files f = small_feed();
    f["stops.txt"] = c.stops;
    const auto out = read_files(f);
    ASSERT_FALSE(out.parsed.has_value()) << c.what;
    ASSERT_TRUE(out.parsed.error().parser.has_value());
    EXPECT_EQ(out.parsed.error().parser->kind, ParserError::Kind::Csv) << c.what;
    EXPECT_EQ(out.parsed.error().parser->file, "stops.txt") << c.what;
    EXPECT_TRUE(out.dropped.empty()) << c.what;
  }
}

TEST(LenientRows, NotRepairedWhenNothingIsWrongOrOnlyAHeader) {
  // Returns nullopt when every row parses, when there is only a header, for empty text, and when
  // the header has no key column.
  EXPECT_FALSE(lenient_rows<StopRecord>("stop_id\nS1\nS2\n", kNone, "stop_id").has_value());
  EXPECT_FALSE(lenient_rows<StopRecord>("stop_id,stop_lat\n", kNone, "stop_id").has_value());
  EXPECT_FALSE(lenient_rows<StopRecord>("", kNone, "stop_id").has_value());
  EXPECT_FALSE(lenient_rows<StopRecord>("id,stop_lat\nS1,1\nS2,x\n", kNone, "stop_id").has_value());  // no key column
}

TEST(LenientRows, SpacedHeaderAndByteOrderMarkStillGiveTheKey) {
  // The byte-order mark and the spaces around header names and fields are stripped, so " stop_id "
  // still gives the key and " 1.5 " parses as 1.5.
  const auto r = lenient_rows<StopRecord>("\xEF\xBB\xBF stop_id , stop_lat \nS1, 1.5 \nS2,x\n", kNone, "stop_id");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->rows.size(), 1u);
  EXPECT_EQ(r->rows[0].stop_lat, 1.5);
  ASSERT_EQ(r->recovery.dropped.size(), 1u);
  EXPECT_EQ(r->recovery.dropped[0].key, "S2");
  EXPECT_EQ(r->recovery.dropped[0].line, 3u);
  // Byte offsets count after the byte-order mark.
  EXPECT_NE(r->recovery.dropped[0].error.find("record 2 (line: 3, byte: 30)"), std::string::npos)
      << r->recovery.dropped[0].error;
  EXPECT_EQ(keys(r->recovery), (std::unordered_set<std::string>{"S2"}));
  // keys on no recovery gives an empty set rather than failing.
  EXPECT_TRUE(keys(std::nullopt).empty());
}

TEST(LenientRows, BlankDefaultsAreCountedAndTwentyDropsDescribeTheFirst) {
  // Both copies of stop_name are read; a row whose one copy is blank still parses and counts as a
  // blank default.
  std::string text = "stop_id,stop_name,stop_name,stop_lat\nS0,,Zero,1\n";  // duplicate column, one copy blank
  // S1 to S20 each have a non-numeric stop_lat and are dropped.
  for (int i = 1; i <= 20; ++i) text += fmt::format("S{},A,B,bad{}\n", i, i);
  text += "S21,One,,2\n";
  const auto r = lenient_rows<StopRecord>(text, kNone, "stop_id");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->rows.size(), 2u);
  // S0 and S21 each have one blank copy of stop_name, giving two rows and two blank defaults.
  EXPECT_EQ(r->recovery.blank_defaults, 2u);
  ASSERT_EQ(r->recovery.dropped.size(), 20u);
  EXPECT_EQ(r->recovery.dropped[0].line, 3u);
}

TEST(LenientRecovery, NotesFollowTableOrderWithBlankDefaultsFirst) {
  Files f = small_feed();
  // P, S1 and S2 each have one blank stop_name copy; S3 has a bad stop_lon and is dropped, so only
  // three rows count as blank defaults.
  f["stops.txt"] =
      "stop_id,stop_name,stop_name,stop_lat,stop_lon\n"
      "P,,Station,48.0,2.0\nS1,One,,48.1,2.1\nS2,Two,,48.2,2.2\nS3,Three,,48.3,x\n";
  // Exception type 9 fails to parse, dropping the second WK row.
  f["calendar_dates.txt"] = "service_id,date,exception_type\nWK,20240101,2\nWK,20240102,9\n";
  f["agency.txt"] += "B,Other,http://b.example,\n";  // blank timezone: dropped
  const auto out = read_files(f);
  ASSERT_TRUE(out.parsed.has_value()) << error_chain(out.parsed.error());
  std::vector<std::string> order;
  for (const auto& d : out.dropped) order.push_back(d.file);
  // Notes come in table read order, agency before stops before calendar_dates, regardless of the
  // order the faults appear in the feed.
  EXPECT_EQ(order, (std::vector<std::string>{"agency.txt", "stops.txt", "calendar_dates.txt"}));
  ASSERT_EQ(out.blanks.size(), 1u);
  EXPECT_EQ(out.blanks[0].file, "stops.txt");
  EXPECT_EQ(out.blanks[0].rows, 3u);
  EXPECT_EQ(out.dropped[1].dropped_trips, 2u);  // S3 carried T2 and T3
  EXPECT_EQ(out.dropped[2].lost_services, 1u);
}
