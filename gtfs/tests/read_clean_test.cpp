/*
 * Tests the read-side helpers in clean.hpp and records.hpp. without_colour_columns rewrites a
 * routes table without route_color and route_text_color. without_blanks retries a row with its
 * empty fields left out. The field parsers either accept or refuse given time, date, colour and
 * code strings. Each failure case checks only that no value comes back.
 */
#include <gtest/gtest.h>

#include "pelmor_gtfs/read/clean.hpp"
#include "pelmor_gtfs/read/records.hpp"

using namespace pelmor_gtfs::read;

TEST(WithoutColourColumns, DropsBothColourColumnsFromHeaderAndRows) {
  // The output is rewritten rather than copied: CR LF endings become LF, and a field holding a
  // comma stays quoted.
  const auto out = without_colour_columns(
      "route_id,route_short_name,route_color,route_type,route_text_color\r\nR1,\"1, the first\",#FF0000,3,FFF\r\n");
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out, "route_id,route_short_name,route_type\nR1,\"1, the first\",3\n");
}

TEST(WithoutColourColumns, SpacedNameIsAColourColumnButCapitalisedIsNot) {
  // Names are matched after trimming spaces but with case kept, so " route_color " is dropped and
  // Route_Color is kept.
  const auto out = without_colour_columns("route_id, route_color ,Route_Color\nR1,red,blue\n");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "route_id,Route_Color\nR1,blue\n");
}

TEST(WithoutColourColumns, KeepsOtherTablesContentAndDropsTheByteOrderMark) {
  // The byte order mark is removed, but the spaces around names and values are written back
  // unchanged.
  const auto out = without_colour_columns("\xEF\xBB\xBFroute_id , route_type\nR1, 3 \n");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "route_id , route_type\nR1, 3 \n");  // untrimmed, as read
  // Empty input gives empty output, not an error.
  EXPECT_EQ(*without_colour_columns(""), "");
}

TEST(WithoutColourColumns, FailsOnRaggedRowsAndInvalidUtf8) {
  // A row with one field too many fails, and so does the row with one too few below.
  EXPECT_FALSE(without_colour_columns("route_id,route_type\nR1,3,extra\n").has_value());
  EXPECT_FALSE(without_colour_columns("route_id,route_type\nR1\n").has_value());
  // The byte 0xFF makes the row invalid UTF-8.
  EXPECT_FALSE(without_colour_columns("route_id,route_type\nR\xff,3\n").has_value());
  // Only colour columns: nothing could be written for the rows (found by fuzzing).
  EXPECT_FALSE(without_colour_columns("route_color\nFF0000\n").has_value());
}

TEST(WithoutBlanks, RetriesOnlyRowsWithAnEmptyField) {
  // A duplicated column fails the row; when one copy is empty the retry
  // leaves it out and the row converts.
  const std::vector<std::string_view> header{"stop_id", "stop_name", "stop_name"};
  const std::vector<std::string_view> one_blank{"S1", "", "Name"};
  // The strict conversion refuses the row because stop_name appears twice.
  ASSERT_FALSE(deserialize<StopRecord>(header, one_blank).has_value());
  const auto retried = without_blanks<StopRecord>(header, one_blank);
  ASSERT_TRUE(retried.has_value());
  EXPECT_EQ(retried->stop_name, "Name");

  const std::vector<std::string_view> no_blank{"S1", "A", "B"};
  // When no field is blank there is nothing to leave out, so the retry fails just as the strict
  // read does.
  EXPECT_FALSE(without_blanks<StopRecord>(header, no_blank).has_value());
}

TEST(WithoutBlanks, BlankRequiredFieldStillFails) {
  // stop_sequence is blank and required, so leaving it out cannot help; arrival_time "bad" also
  // fails on its own.
  const std::vector<std::string_view> header{"trip_id", "stop_id", "stop_sequence", "arrival_time"};
  const std::vector<std::string_view> row{"T1", "S1", "", "bad"};
  EXPECT_FALSE(deserialize<StopTimeRecord>(header, row).has_value());
  EXPECT_FALSE(without_blanks<StopTimeRecord>(header, row).has_value());
}

TEST(Records, FieldConversions) {
  // The result is seconds: 6*3600 = 21600, 25*3600+30*60+1 = 91801 and 123*3600 = 442800, so hours
  // may pass 24 and have any number of digits.
  EXPECT_EQ(parse_time("6:00:00"), 21600u);
  EXPECT_EQ(parse_time("25:30:01"), 91801u);
  EXPECT_EQ(parse_time("123:00:00"), 442800u);
  // 1193047 hours is 4294969200 seconds, just above the 32-bit maximum of 4294967295, so it is
  // refused. Minutes and seconds need two digits, and trailing spaces are rejected.
  for (const char* bad : {"6:0:00", "06:60:00", "06:00", "-1:00:00", "6:00:00 ", "1193047:00:00", ":00:00", "a:00:00"})
    EXPECT_FALSE(parse_time(bad).has_value()) << bad;
  // Dates are exactly eight digits, checked against the calendar: 2024 is a leap year and 2023 is
  // not.
  EXPECT_TRUE(parse_date("20240229").has_value());
  for (const char* bad : {"20230229", "2024-02-01", "2024021", "202402011", "20241301"})
    EXPECT_FALSE(parse_date(bad).has_value()) << bad;

  const std::vector<std::string_view> h{"route_id", "route_type", "route_color"};
  // Colours are six hex digits in either case, without a '#'.
  EXPECT_EQ(deserialize<RouteRecord>(h, std::vector<std::string_view>{"R", "715", "a0B1c2"})->route_color, 0xA0B1C2u);
  const auto hash = deserialize<RouteRecord>(h, std::vector<std::string_view>{"R", "3", "#FF0000"});
  ASSERT_FALSE(hash.has_value());
  // The error names the column by position, here index 2 for route_color.
  EXPECT_EQ(hash.error().field, 2u);
  // 40000 does not fit route_type, while -5 is kept as it is.
  EXPECT_FALSE(deserialize<RouteRecord>(h, std::vector<std::string_view>{"R", "40000", ""}).has_value());
  EXPECT_EQ(deserialize<RouteRecord>(h, std::vector<std::string_view>{"R", "-5", ""})->route_type, -5);
  // Missing required column: no field position.
  const std::vector<std::string_view> no_type{"route_id"};
  const auto missing = deserialize<RouteRecord>(no_type, std::vector<std::string_view>{"R"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(missing.error().field.has_value());
  EXPECT_EQ(missing.error().problem, "missing field `route_type`");
}

TEST(Records, EnumerationCodesAreKeptAndExceptionTypeIsChecked) {
  const std::vector<std::string_view> h{"trip_id", "route_id", "service_id", "direction_id", "wheelchair_accessible"};
  // The codes 7 and 3 are outside the usual sets but are stored unchecked.
  const auto t = deserialize<TripRecord>(h, std::vector<std::string_view>{"T", "R", "S", "7", "3"});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->direction_id, 7);
  EXPECT_EQ(t->wheelchair_accessible, 3);
  const std::vector<std::string_view> cd{"service_id", "date", "exception_type"};
  // exception_type is checked, so 3 is refused and 2 reads as Removed.
  EXPECT_FALSE(deserialize<CalendarDateRecord>(cd, std::vector<std::string_view>{"S", "20240101", "3"}).has_value());
  EXPECT_EQ(deserialize<CalendarDateRecord>(cd, std::vector<std::string_view>{"S", "20240101", "2"})->exception_type,
            pelmor_gtfs::model::ServiceException::Removed);
}
