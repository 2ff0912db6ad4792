/*
 * Tests for svc::ServiceCalendar and its civil-date helpers. from_feed gives each (feed, service
 * id) its own row, in order of first appearance. Each row can hold a weekly pattern and a sorted
 * list of date exceptions. runs_on, active_on and date_bounds read those rows. parse_date,
 * parse_gtfs_date, format_date, previous_day and weekday_index convert between text, weekdays and
 * std::chrono dates.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pelmor_core/invariant.hpp"
#include "pelmor_gtfs/model.hpp"
#include "pelmor_gtfs/service.hpp"

namespace {

namespace m = pelmor_gtfs::model;
namespace svc = pelmor_gtfs::service;
using std::chrono::year_month_day;

// std::chrono does not reject impossible days here, so every call in these tests passes a real
// date.
year_month_day ymd(int y, unsigned mo, unsigned d) {
  return year_month_day{std::chrono::year{y}, std::chrono::month{mo}, std::chrono::day{d}};
}

// Arguments follow the aggregate's field order: feed, service id, seven weekday flags, then the
// inclusive start and end dates.
m::Calendar calendar(m::FeedIndex feed, std::string id, std::array<bool, 7> days, year_month_day start,
                     year_month_day end) {
  return m::Calendar{feed, std::move(id), days, start, end};
}

// Wraps the pair in an optional so EXPECT_EQ can compare it directly with what date_bounds()
// returns.
std::optional<std::pair<year_month_day, year_month_day>> bounds(year_month_day first, year_month_day last) {
  return std::pair{first, last};
}

// Index 0 is Monday and index 6 is Sunday, the same order weekday_index uses (2024-01-01, a
// Monday, gives 0).
constexpr std::array<bool, 7> kMondays{true, false, false, false, false, false, false};
constexpr std::array<bool, 7> kNoDays{};

// Only feed, trip id and service id are set; from_feed needs nothing more to give the service a
// row.
m::Trip trip(m::FeedIndex feed, std::string id, std::string service) {
  m::Trip t;
  t.feed = feed;
  t.trip_id = std::move(id);
  t.service_id = std::move(service);
  return t;
}

// Both ends of the range are inclusive. The bounds are the record's start and end, not the first
// and last running day: 2024-01-31 is a Wednesday but is still the upper bound.
TEST(ServiceCalendar, WeeklyPatternWithinRange) {
  m::Feed feed;
  feed.calendars.push_back(calendar(0, "WK", kMondays, ymd(2024, 1, 1), ymd(2024, 1, 31)));
  const auto cal = svc::ServiceCalendar::from_feed(feed);
  const auto row = cal.index(0, "WK");
  ASSERT_TRUE(row);
  EXPECT_TRUE(cal.runs_on(*row, ymd(2024, 1, 1)));    // Monday, first day
  EXPECT_TRUE(cal.runs_on(*row, ymd(2024, 1, 8)));    // Monday
  EXPECT_TRUE(cal.runs_on(*row, ymd(2024, 1, 29)));   // last Monday in range
  EXPECT_FALSE(cal.runs_on(*row, ymd(2024, 1, 9)));   // Tuesday
  EXPECT_FALSE(cal.runs_on(*row, ymd(2024, 2, 5)));   // Monday after end
  EXPECT_FALSE(cal.runs_on(*row, ymd(2023, 12, 25)));  // Monday before start
  EXPECT_EQ(cal.date_bounds(), bounds(ymd(2024, 1, 1), ymd(2024, 1, 31)));
}

TEST(ServiceCalendar, ExceptionsAddAndRemove) {
  m::Feed feed;
  feed.calendars.push_back(calendar(0, "WK", kMondays, ymd(2024, 1, 1), ymd(2024, 1, 31)));
  // 2024-03-06 is a Wednesday outside the range, so the added exception alone makes the service
  // run that day.
  feed.calendar_dates.push_back({0, "WK", ymd(2024, 3, 6), m::ServiceException::Added});    // outside range
  feed.calendar_dates.push_back({0, "WK", ymd(2024, 1, 15), m::ServiceException::Removed});  // Monday inside
  // Added then removed on the same date, in that file order: the removal wins.
  feed.calendar_dates.push_back({0, "WK", ymd(2024, 1, 22), m::ServiceException::Added});
  feed.calendar_dates.push_back({0, "WK", ymd(2024, 1, 22), m::ServiceException::Removed});
  // And the other way round on a non-service day.
  feed.calendar_dates.push_back({0, "WK", ymd(2024, 1, 24), m::ServiceException::Removed});
  // 2024-01-24 is a Wednesday, so the pattern alone would not run then; the removal still wins
  // over the later addition.
  feed.calendar_dates.push_back({0, "WK", ymd(2024, 1, 24), m::ServiceException::Added});
  const auto cal = svc::ServiceCalendar::from_feed(feed);
  const auto row = *cal.index(0, "WK");
  EXPECT_TRUE(cal.runs_on(row, ymd(2024, 3, 6)));
  EXPECT_FALSE(cal.runs_on(row, ymd(2024, 1, 15)));
  EXPECT_FALSE(cal.runs_on(row, ymd(2024, 1, 22)));
  EXPECT_FALSE(cal.runs_on(row, ymd(2024, 1, 24)));
  // 2024-01-08 has no exception, so the Monday pattern decides it.
  EXPECT_TRUE(cal.runs_on(row, ymd(2024, 1, 8)));
  // Exceptions are sorted by date, removals first.
  ASSERT_EQ(cal.exceptions[row].size(), 6u);
  // All six records are kept, none merged, in this order: Jan 15, Jan 22 ×2, Jan 24 ×2, Mar 6. At
  // Jan 22 the removal sorts ahead of the addition.
  EXPECT_EQ(cal.exceptions[row][0], svc::ServiceDateException(ymd(2024, 1, 15), false));
  EXPECT_EQ(cal.exceptions[row][1], svc::ServiceDateException(ymd(2024, 1, 22), false));
  EXPECT_EQ(cal.exceptions[row][2], svc::ServiceDateException(ymd(2024, 1, 22), true));
  // An added date widens the bounds; removals never narrow them.
  EXPECT_EQ(cal.date_bounds(), bounds(ymd(2024, 1, 1), ymd(2024, 3, 6)));
}

// A service named only in calendar_dates still gets a row, but that row has no weekly pattern.
TEST(ServiceCalendar, ServiceOnlyInCalendarDatesAndLeapDay) {
  m::Feed feed;
  feed.calendar_dates.push_back({0, "X", ymd(2024, 2, 29), m::ServiceException::Added});
  feed.calendar_dates.push_back({0, "X", ymd(2024, 2, 28), m::ServiceException::Removed});
  const auto cal = svc::ServiceCalendar::from_feed(feed);
  const auto row = *cal.index(0, "X");
  EXPECT_FALSE(cal.patterns[row].has_value());
  EXPECT_TRUE(cal.runs_on(row, ymd(2024, 2, 29)));
  EXPECT_FALSE(cal.runs_on(row, ymd(2024, 2, 28)));
  EXPECT_FALSE(cal.runs_on(row, ymd(2024, 3, 1)));
  // Only the added leap day sets the bounds; the removed Feb 28 does not stretch them downward.
  EXPECT_EQ(cal.date_bounds(), bounds(ymd(2024, 2, 29), ymd(2024, 2, 29)));
}

TEST(ServiceCalendar, WeekdayOfLeapDayAndAcrossYearEnd) {
  // 2024-02-29 is a Thursday; 2024-12-31 a Tuesday; 2025-01-05 a Sunday.
  m::Feed feed;
  // Flag index 3 is Thursday; the SUN record below sets index 6. The check on 2024-12-31 passes
  // only if weekdays stay right across the change of year.
  feed.calendars.push_back(
      calendar(0, "THU", {false, false, false, true, false, false, false}, ymd(2024, 2, 1), ymd(2024, 3, 31)));
  feed.calendars.push_back(
      calendar(0, "SUN", {false, false, false, false, false, false, true}, ymd(2024, 12, 1), ymd(2025, 1, 31)));
  const auto cal = svc::ServiceCalendar::from_feed(feed);
  EXPECT_TRUE(cal.runs_on(*cal.index(0, "THU"), ymd(2024, 2, 29)));
  EXPECT_FALSE(cal.runs_on(*cal.index(0, "THU"), ymd(2024, 3, 1)));
  EXPECT_TRUE(cal.runs_on(*cal.index(0, "SUN"), ymd(2025, 1, 5)));
  EXPECT_FALSE(cal.runs_on(*cal.index(0, "SUN"), ymd(2024, 12, 31)));
}

// B's calendar record comes before A's date record and the GHOST trip, so B is row 0, A row 1 and
// GHOST row 2. B's later date and trip records add no rows.
TEST(ServiceCalendar, RowsFollowFirstAppearanceAndTripOnlyServicesNeverRun) {
  m::Feed feed;
  feed.calendars.push_back(calendar(0, "B", kMondays, ymd(2024, 1, 1), ymd(2024, 1, 31)));
  feed.calendar_dates.push_back({0, "A", ymd(2024, 1, 2), m::ServiceException::Added});
  feed.calendar_dates.push_back({0, "B", ymd(2024, 1, 3), m::ServiceException::Added});
  feed.trips.push_back(trip(0, "t1", "GHOST"));
  feed.trips.push_back(trip(0, "t2", "B"));
  // A second record for B replaces the pattern but keeps the row.
  feed.calendars.push_back(calendar(0, "B", {false, true, false, false, false, false, false}, ymd(2024, 1, 1),
                                    ymd(2024, 1, 31)));
  const auto cal = svc::ServiceCalendar::from_feed(feed);
  EXPECT_EQ(cal.row_count(), 3u);
  EXPECT_EQ(cal.index(0, "B"), 0u);
  EXPECT_EQ(cal.index(0, "A"), 1u);
  EXPECT_EQ(cal.index(0, "GHOST"), 2u);
  // The second B record sets Tuesday only. Jan 8, a Monday, no longer runs and Jan 9, a Tuesday,
  // does, which shows the later record replaced the first.
  EXPECT_FALSE(cal.runs_on(0, ymd(2024, 1, 8)));  // Monday no longer
  EXPECT_TRUE(cal.runs_on(0, ymd(2024, 1, 9)));   // Tuesday now
  // GHOST has no pattern and no exceptions, so it is false on every day of January.
  for (int d = 1; d <= 31; ++d) EXPECT_FALSE(cal.runs_on(2, ymd(2024, 1, static_cast<unsigned>(d))));
}

// Rows are keyed by feed index as well as service id, so feed 0's "S" and feed 1's "S" have
// separate rows.
TEST(ServiceCalendar, SameServiceIdInTwoFeeds) {
  m::Feed feed;
  feed.calendars.push_back(calendar(0, "S", kMondays, ymd(2024, 1, 1), ymd(2024, 1, 31)));
  feed.calendars.push_back(calendar(1, "S", kNoDays, ymd(2024, 1, 1), ymd(2024, 1, 31)));
  feed.calendar_dates.push_back({1, "S", ymd(2024, 1, 9), m::ServiceException::Added});
  const auto cal = svc::ServiceCalendar::from_feed(feed);
  const auto r0 = cal.index(0, "S"), r1 = cal.index(1, "S");
  ASSERT_TRUE(r0 && r1);
  EXPECT_NE(*r0, *r1);
  EXPECT_TRUE(cal.runs_on(*r0, ymd(2024, 1, 8)));
  EXPECT_FALSE(cal.runs_on(*r1, ymd(2024, 1, 8)));
  EXPECT_TRUE(cal.runs_on(*r1, ymd(2024, 1, 9)));
  EXPECT_FALSE(cal.runs_on(*r0, ymd(2024, 1, 9)));
  // Lookups with an unknown feed index, or an id in other letter case, find no row.
  EXPECT_FALSE(cal.index(2, "S"));
  EXPECT_FALSE(cal.index(0, "s"));
  // active_on returns one flag per row in row order. On Tuesday Jan 9 row 0 (Mondays) is off and
  // row 1 (added date) is on.
  EXPECT_EQ(cal.active_on(ymd(2024, 1, 9)), (std::vector<bool>{false, true}));
}

// A start after the end, or no weekday set, gives a pattern that matches no day. Such patterns add
// nothing to date_bounds, and neither does a removal.
TEST(ServiceCalendar, DegeneratePatternsRunNowhereAndGiveNoBounds) {
  m::Feed feed;
  feed.calendars.push_back(calendar(0, "REV", kMondays, ymd(2024, 2, 1), ymd(2024, 1, 1)));
  feed.calendars.push_back(calendar(0, "NONE", kNoDays, ymd(2024, 1, 1), ymd(2024, 12, 31)));
  feed.calendar_dates.push_back({0, "NONE", ymd(2024, 5, 6), m::ServiceException::Removed});
  const auto cal = svc::ServiceCalendar::from_feed(feed);
  // Jan 8 falls after REV's end and Feb 5 before its start, so no Monday can run.
  EXPECT_FALSE(cal.runs_on(*cal.index(0, "REV"), ymd(2024, 1, 8)));
  EXPECT_FALSE(cal.runs_on(*cal.index(0, "REV"), ymd(2024, 2, 5)));
  EXPECT_FALSE(cal.runs_on(*cal.index(0, "NONE"), ymd(2024, 1, 8)));
  EXPECT_FALSE(cal.date_bounds());
  // A default-constructed calendar has no rows and so no bounds.
  EXPECT_FALSE(svc::ServiceCalendar{}.date_bounds());
}

// intern returns the existing row for a key it has seen and appends a row otherwise.
TEST(ServiceCalendar, InternAddsOnceAndRowOutOfRangeIsAnInvariant) {
  svc::ServiceCalendar cal;
  EXPECT_EQ(cal.intern(3, "x"), 0u);
  EXPECT_EQ(cal.intern(3, "y"), 1u);
  EXPECT_EQ(cal.intern(3, "x"), 0u);
  EXPECT_EQ(cal.row_count(), 2u);
  // Row 1 exists but has no pattern and no exceptions, so it never runs. Row 2 is past row_count()
  // and breaks an invariant.
  EXPECT_FALSE(cal.runs_on(1, ymd(2024, 1, 1)));
  EXPECT_THROW((void)cal.runs_on(2, ymd(2024, 1, 1)), pelmor_core::InvariantError);
}

// parse_date accepts only four-digit year, two-digit month and two-digit day joined by '-'. Years
// 0000 to 9999 are allowed.
TEST(CivilDates, QueryDatesAreExactlyYearMonthDay) {
  EXPECT_EQ(svc::parse_date("2024-02-29"), ymd(2024, 2, 29));
  EXPECT_EQ(svc::parse_date("2019-07-01"), ymd(2019, 7, 1));
  EXPECT_EQ(svc::parse_date("0001-01-01"), ymd(1, 1, 1));
  EXPECT_EQ(svc::parse_date("9999-12-31"), ymd(9999, 12, 31));
  const std::string invalid = "input contains invalid characters", short_ = "premature end of input",
                    range = "input is out of range", trailing = "trailing input";
  // The error text depends on where parsing stops. "2024-1-5" meets '-' where the second month
  // digit belongs, so it is invalid. "2024-01-5" ends before the day's second digit, so it is too
  // short. "2024-01-005" reads day "00" and reports the extra "5" as trailing input rather than
  // out of range.
  const std::vector<std::pair<const char*, std::string>> bad{
      // Not a real day.
      {"2023-02-29", range}, {"2024-02-30", range}, {"2024-13-01", range}, {"2024-00-10", range},
      {"2024-01-00", range}, {"2024-04-31", range},
      // Year, month or day of another width.
      {"19-07-01", invalid}, {"02019-07-01", invalid}, {"123456-01-01", invalid}, {"2024-1-5", invalid},
      {"2024-001-01", invalid}, {"2024-01-5", short_}, {"2024-01-005", trailing},
      // Signs, separators, other characters.
      {"-2024-01-01", invalid}, {"+2024-01-01", invalid}, {"-32767-01-01", invalid}, {"2024/01/05", invalid},
      {"20240105", invalid}, {"abcd-01-01", invalid}, {" 2024-01-05", invalid}, {"2024-0a-05", invalid},
      // Too short or too long.
      {"", short_}, {"2024", short_}, {"2024-01", short_}, {"2024-01-", short_}, {"2024-01-05x", trailing},
      {"2024-01-05 ", trailing}, {"2024-01-05T00:00", trailing}};
  for (const auto& [text, reason] : bad) {
    const auto r = svc::parse_date(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), reason) << text;
  }
}

TEST(CivilDates, GtfsDatesFormattingAndPreviousDay) {
  // parse_gtfs_date takes exactly eight digits, YYYYMMDD, and rejects impossible days such as
  // 2023-02-29.
  EXPECT_EQ(svc::parse_gtfs_date("20240229"), ymd(2024, 2, 29));
  EXPECT_EQ(svc::parse_gtfs_date("20230229"), std::nullopt);
  EXPECT_EQ(svc::parse_gtfs_date("2024-02-29"), std::nullopt);
  EXPECT_EQ(svc::parse_gtfs_date("2024022"), std::nullopt);
  EXPECT_EQ(svc::parse_gtfs_date("2024022a"), std::nullopt);

  EXPECT_EQ(svc::format_date(ymd(2024, 3, 1)), "2024-03-01");
  // Years are zero-padded to four digits.
  EXPECT_EQ(svc::format_date(ymd(7, 3, 1)), "0007-03-01");
  EXPECT_EQ(svc::previous_day(ymd(2024, 3, 1)), ymd(2024, 2, 29));
  EXPECT_EQ(svc::previous_day(ymd(2023, 3, 1)), ymd(2023, 2, 28));
  EXPECT_EQ(svc::previous_day(ymd(2024, 1, 1)), ymd(2023, 12, 31));
  // std::chrono::year::min() is year -32767; previous_day has no earlier date to return from its
  // January 1.
  const auto earliest = year_month_day{std::chrono::year::min(), std::chrono::January, std::chrono::day{1}};
  EXPECT_EQ(svc::previous_day(earliest), std::nullopt);
  // The minus sign makes this output unreadable by parse_date, which rejects "-32767-01-01". That
  // is why the round trip below uses only years 0 to 9999.
  EXPECT_EQ(svc::format_date(earliest), "-32767-01-01");
  // Every date a query can name round-trips through text.
  for (const auto d : {ymd(0, 1, 1), ymd(1, 1, 1), ymd(2024, 2, 29), ymd(9999, 12, 31)})
    EXPECT_EQ(svc::parse_date(svc::format_date(d)), d);

  EXPECT_EQ(svc::weekday_index(ymd(2024, 1, 1)), 0u);  // Monday
  EXPECT_EQ(svc::weekday_index(ymd(2024, 1, 7)), 6u);  // Sunday
}

}  // namespace
