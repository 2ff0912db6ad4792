/*
 * Tests tt::build_timetable, which turns a model feed into a core timetable plus its service
 * calendar. Trips that cannot be routed are quarantined and the build goes on. Trips whose blank
 * times were filled are listed as interpolated. Fixture builds feeds by stop and route position,
 * and times_of_source finds a built trip by its index in feed.trips. Trips are grouped into
 * patterns by route and stop order, and each trip is tagged with its calendar row.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "pelmor_core/invariant.hpp"
#include "pelmor_gtfs/limits.hpp"
#include "pelmor_gtfs/timetable.hpp"
#include "read_fixtures.hpp"

namespace {

namespace m = pelmor_gtfs::model;
namespace tt = pelmor_gtfs::timetable;
namespace core = pelmor_core::timetable;
using Kind = pelmor_gtfs::Error::Kind;
using OptTime = std::optional<std::uint32_t>;

m::Stop stop(m::FeedIndex feed, std::string id) {
  m::Stop s;
  s.feed = feed;
  s.stop_id = std::move(id);
  return s;
}

m::Route route(m::FeedIndex feed, std::string id) {
  m::Route r;
  r.feed = feed;
  r.route_id = std::move(id);
  return r;
}

struct Fixture {
  m::Feed feed;

  // Stops are named S0, S1… and routes R0, R1…, all in feed 0; the indexes given to add refer to
  // these positions.
  explicit Fixture(std::uint32_t stops = 6, std::uint32_t routes = 2) {
    for (std::uint32_t i = 0; i < stops; ++i) feed.stops.push_back(stop(0, "S" + std::to_string(i)));
    for (std::uint32_t i = 0; i < routes; ++i) feed.routes.push_back(route(0, "R" + std::to_string(i)));
    feed.feed_count = 1;
  }

  // Adds a trip; `times` holds (stop, arrival, departure) per stop time.
  std::uint32_t add(std::string id, std::uint32_t route, std::vector<std::tuple<std::uint32_t, OptTime, OptTime>> times,
                    std::string service = "WK") {
    m::Trip t;
    t.trip_id = std::move(id);
    t.route = route;
    t.service_id = std::move(service);
    // Stop sequences count up from 1 in the order the tuples are given.
    std::uint32_t seq = 1;
    std::vector<m::StopTime> stop_times;
    for (auto& [stop, arr, dep] : times) stop_times.push_back(m::StopTime{stop, arr, dep, seq++, std::nullopt});
    feed.trips.push_back(std::move(t), stop_times);
    // The returned position is the trip's source index, the number used by quarantine records and
    // trip_source.
    return static_cast<std::uint32_t>(feed.trips.size() - 1);
  }
};

// Scans by source index because quarantined trips are absent and the built order need not match
// the feed's. A trip that was dropped records a failure and returns nothing.
std::vector<core::StopTime> times_of_source(const core::Timetable& t, std::uint32_t source) {
  for (std::uint32_t i = 0; i < t.trip_count(); ++i)
    if (t.trip_source[core::TripIdx(i)] == source) {
      auto span = t.trip_stop_times(core::TripIdx{i});
      return {span.begin(), span.end()};
    }
  ADD_FAILURE() << "no timetable trip with source " << source;
  return {};
}

// Trip T has 90 s from A's departure 28800 to D's arrival 28890, spread over three steps, so B
// gets 28830 and C 28860. A stop with one side blank takes the other side's time. U needs no
// filling, so only sources 0 and 2 are listed.
TEST(TimetableBuild, InterpolatesBlankTimesBetweenAnchors) {
  Fixture f;
  // A departs 08:00:00, B and C blank, D arrives 28890.
  f.add("T", 0, {{0, std::nullopt, 28800}, {1, {}, {}}, {2, {}, {}}, {3, 28890, 28900}});
  // Departure-only and arrival-only stops; no interpolation needed.
  f.add("U", 1, {{0, std::nullopt, 100}, {1, 200, std::nullopt}, {2, 300, 310}});
  // Floors: anchor departs 100, next arrives 101, two blanks.
  f.add("V", 1, {{3, 90, 100}, {4, {}, {}}, {5, {}, {}}, {0, 101, 101}});
  const auto built = tt::build_timetable(f.feed);
  ASSERT_TRUE(built) << built.error().message();
  EXPECT_TRUE(built->quarantined.empty());
  EXPECT_EQ(built->interpolated, (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(times_of_source(built->timetable, 0),
            (std::vector<core::StopTime>{{28800, 28800}, {28830, 28830}, {28860, 28860}, {28890, 28900}}));
  EXPECT_EQ(times_of_source(built->timetable, 1), (std::vector<core::StopTime>{{100, 100}, {200, 200}, {300, 310}}));
  // The gap from departure 100 to arrival 101 is 1 s over three steps. Each blank gets 100 +
  // floor(1×k/3), which is 100 for k = 1 and k = 2.
  EXPECT_EQ(times_of_source(built->timetable, 2),
            (std::vector<core::StopTime>{{90, 100}, {100, 100}, {100, 100}, {101, 101}}));
}

TEST(TimetableBuild, InterpolationWithBackwardsAnchorsUsesZeroGap) {
  // {} is an untimed record. The first two blanks sit between departure 500 and a later arrival of
  // 400; the gap counts as zero, so both take 500. The last blank takes 400 + 600/2 = 700.
  std::vector<tt::StopTimeRecord> r{{true, 0, 500}, {}, {}, {true, 400, 400}, {}, {true, 1000, 1000}};
  tt::interpolate(r);
  EXPECT_EQ(r, (std::vector<tt::StopTimeRecord>{
                   {true, 0, 500}, {true, 500, 500}, {true, 500, 500}, {true, 400, 400}, {true, 700, 700},
                   {true, 1000, 1000}}));
  // Huge gaps do not overflow the 32-bit product.
  std::vector<tt::StopTimeRecord> big{{true, 0, 0}, {}, {}, {true, 4294967295u, 4294967295u}};
  tt::interpolate(big);
  // 4294967295 × 2 does not fit in 32 bits, yet the result 2863311530 is exact, so the product is
  // formed wider before dividing by 3.
  EXPECT_EQ(big[1].arrival, 1431655765u);
  EXPECT_EQ(big[2].arrival, 2863311530u);
  // Anchors must be timed at both ends.
  std::vector<tt::StopTimeRecord> bad{{true, 0, 0}, {}};
  // The trailing blank has no timed record after it to interpolate toward.
  EXPECT_THROW(tt::interpolate(bad), pelmor_core::InvariantError);
}

// Quarantine records follow source order. Trip 5, "ok", is the only trip left.
TEST(TimetableBuild, QuarantinesUnroutableTripsAndGoesOn) {
  Fixture f;
  f.add("one", 0, {{0, 10, 10}});                                        // 0: one stop time
  f.add("none", 0, {});                                                  // 1: none
  f.add("blank_first", 0, {{0, {}, {}}, {1, 20, 20}, {2, 30, 30}});     // 2
  f.add("blank_last", 0, {{0, 10, 10}, {1, 20, 20}, {2, {}, {}}});      // 3
  f.add("back", 0, {{0, 100, 100}, {1, 200, 200}, {2, 150, 150}});      // 4: backwards at position 2
  f.add("ok", 0, {{0, 100, 100}, {1, 200, 200}, {2, 300, 300}});        // 5
  // 6: filled, then still backwards: both interpolated and quarantined.
  f.add("filled_back", 1, {{0, 500, 500}, {1, {}, {}}, {2, 400, 400}, {3, 300, 300}});
  const auto built = tt::build_timetable(f.feed);
  ASSERT_TRUE(built) << built.error().message();
  const auto& q = built->quarantined;
  ASSERT_EQ(q.size(), 6u);
  EXPECT_EQ(q[0].trip, 0u);
  EXPECT_EQ(q[0].error, pelmor_gtfs::Error::too_few_stop_times("one", 1));
  EXPECT_EQ(q[1].error, pelmor_gtfs::Error::too_few_stop_times("none", 0));
  EXPECT_EQ(q[1].error.message(), "trip 'none' has 0 stop time(s); a trip needs at least two");
  EXPECT_EQ(q[2].error, pelmor_gtfs::Error::missing_stop_time("blank_first"));
  EXPECT_EQ(q[3].error, pelmor_gtfs::Error::missing_stop_time("blank_last"));
  EXPECT_EQ(q[4].trip, 4u);
  EXPECT_EQ(q[4].error.kind, Kind::Timetable);
  ASSERT_TRUE(q[4].error.timetable);
  // Position 2 counts from zero: the third stop time, 150, comes after 200.
  EXPECT_EQ(*q[4].error.timetable, core::TimetableError::non_increasing(4, 2));
  EXPECT_EQ(q[4].error.timetable->message(), "trip (source 4) has stop times going backwards at position 2");
  // filled_back first gets 500 for its blank (the gap down to 400 counts as zero). The times still
  // go backwards, so it is listed as interpolated and is quarantined too.
  EXPECT_EQ(q[5].trip, 6u);
  EXPECT_EQ(built->interpolated, (std::vector<std::uint32_t>{6}));
  // Only "ok" made it; the pattern of route 1 lost its only trip and is gone.
  ASSERT_EQ(built->timetable.trip_count(), 1u);
  EXPECT_EQ(built->timetable.trip_source[core::TripIdx(0)], 5u);
  EXPECT_EQ(built->timetable.pattern_count(), 1u);
  // pattern_tag holds the route index; route 0's pattern is the only one left.
  EXPECT_EQ(built->timetable.pattern_tag[core::PatternIdx(0)].value, 0u);
}

TEST(TimetableBuild, PatternsKeyedByRouteAndStopSequence) {
  Fixture f;
  f.add("a", 0, {{0, 10, 10}, {1, 20, 20}});
  f.add("b", 0, {{0, 30, 30}, {1, 40, 40}});
  f.add("c", 1, {{0, 50, 50}, {1, 60, 60}});  // same stops, other route
  f.add("d", 0, {{1, 10, 10}, {0, 20, 20}});  // same route, other order
  f.add("e", 0, {{0, 10, 10}, {1, 20, 20}, {2, 30, 30}});  // prefix differs in length
  const auto built = tt::build_timetable(f.feed);
  ASSERT_TRUE(built);
  const auto& t = built->timetable;
  // a and b share one pattern; c (route 1), d (reversed stops) and e (one more stop) each get
  // their own, giving four patterns from five trips.
  EXPECT_EQ(t.pattern_count(), 4u);
  EXPECT_EQ(t.trip_count(), 5u);
  // "a" and "b" share a pattern, "c" does not.
  std::vector<core::PatternIdx> pattern_of(5);
  // Indexed by source so the comparisons below do not depend on the order of trips in the
  // timetable.
  for (std::uint32_t i = 0; i < t.trip_count(); ++i) pattern_of[t.trip_source[core::TripIdx(i)]] = t.trip_pattern[core::TripIdx(i)];
  EXPECT_EQ(pattern_of[0], pattern_of[1]);
  EXPECT_NE(pattern_of[0], pattern_of[2]);
  EXPECT_NE(pattern_of[0], pattern_of[3]);
  EXPECT_NE(pattern_of[0], pattern_of[4]);
  EXPECT_EQ(t.pattern_tag[pattern_of[2]].value, 1u);
  EXPECT_EQ(t.pattern_tag[pattern_of[0]].value, 0u);
}

TEST(TimetableBuild, TripTagsAreServiceRows) {
  Fixture f;
  // CAL gets row 0 from the calendar record. TRIPONLY is named only by trip "a", so it gets row 1.
  // Feed 1's CAL gets row 2.
  f.feed.calendars.push_back(m::Calendar{0, "CAL", {}, {}, {}});
  f.add("a", 0, {{0, 10, 10}, {1, 20, 20}}, "TRIPONLY");
  f.add("b", 0, {{0, 30, 30}, {1, 40, 40}}, "CAL");
  // Same service id in a second feed gets its own row.
  f.feed.stops.push_back(stop(1, "S0"));
  f.feed.routes.push_back(route(1, "R0"));
  m::Trip other;
  other.feed = 1;
  other.trip_id = "a";
  // Route 2 is the feed-1 route appended above, and stop 6 is the feed-1 stop appended after
  // Fixture's six.
  other.route = 2;
  other.service_id = "CAL";
  const std::vector<m::StopTime> other_times{m::StopTime{6, 1, 1, 1, {}}, m::StopTime{6, 2, 2, 2, {}}};
  f.feed.trips.push_back(other, other_times);
  // Raised to 2 because this trip and its stop and route belong to feed 1.
  f.feed.feed_count = 2;
  const auto built = tt::build_timetable(f.feed);
  ASSERT_TRUE(built);
  const auto& t = built->timetable;
  const auto& cal = built->calendar;
  ASSERT_EQ(t.trip_count(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const auto& trip = f.feed.trips[t.trip_source[core::TripIdx(i)]];
    EXPECT_EQ(t.trip_tag[core::TripIdx(i)].value, *cal.index(trip.feed, trip.service_id));
  }
  EXPECT_EQ(cal.index(0, "CAL"), 0u);
  EXPECT_EQ(cal.index(0, "TRIPONLY"), 1u);
  EXPECT_EQ(cal.index(1, "CAL"), 2u);
}

TEST(TimetableBuild, EmptyFeedAndBuilderErrors) {
  Fixture f;
  f.feed.calendars.push_back(m::Calendar{0, "CAL", {}, {}, {}});
  // With no trips the calendar is still built, so its one row remains.
  const auto empty = tt::build_timetable(f.feed);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->timetable.trip_count(), 0u);
  EXPECT_EQ(empty->timetable.pattern_count(), 0u);
  EXPECT_EQ(empty->calendar.row_count(), 1u);
  EXPECT_TRUE(empty->quarantined.empty());
  EXPECT_TRUE(empty->interpolated.empty());

  // A stop index beyond the stops fails the whole build.
  f.add("x", 0, {{0, 1, 1}, {99, 2, 2}});
  const auto bad = tt::build_timetable(f.feed);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, Kind::Timetable);
  EXPECT_EQ(bad.error().message(), "could not assemble timetable: stop index 99 is out of range (6 stops)");
}

TEST(TimetableBuild, QuarantinesStopTimesAtTheUnreachedMark) {
  constexpr std::uint32_t kMark = 4294967295u;  // 1193046:28:15
  Fixture f;
  // Per the message below, this value marks an unreached stop. A stop time equal to it, on either
  // the arrival or the departure side, quarantines the trip.
  f.add("arrives_at_mark", 0, {{0, 100, 100}, {1, kMark, std::nullopt}});
  // The blank is filled before the mark is checked, so this trip is listed as interpolated (source
  // 1) and also quarantined.
  f.add("departs_at_mark", 0, {{0, std::nullopt, kMark}, {1, {}, {}}, {2, kMark, kMark}});
  f.add("one_below", 0, {{0, 100, 100}, {1, kMark - 1, kMark - 1}});
  f.add("first_at_mark", 1, {{0, kMark, kMark}, {1, kMark, kMark}});
  const auto built = tt::build_timetable(f.feed);
  ASSERT_TRUE(built) << built.error().message();
  ASSERT_EQ(built->quarantined.size(), 3u);
  EXPECT_EQ(built->quarantined[0], (tt::QuarantinedTrip{pelmor_gtfs::Error::unreached_stop_time("arrives_at_mark"), 0}));
  EXPECT_EQ(built->quarantined[1], (tt::QuarantinedTrip{pelmor_gtfs::Error::unreached_stop_time("departs_at_mark"), 1}));
  EXPECT_EQ(built->quarantined[2], (tt::QuarantinedTrip{pelmor_gtfs::Error::unreached_stop_time("first_at_mark"), 3}));
  EXPECT_EQ(built->quarantined[0].error.message(),
            "trip 'arrives_at_mark' has a stop time at 4294967295 s, the time that marks an unreached stop");
  EXPECT_EQ(built->interpolated, (std::vector<std::uint32_t>{1}));
  // One second earlier is an ordinary time.
  ASSERT_EQ(built->timetable.trip_count(), 1u);
  EXPECT_EQ(times_of_source(built->timetable, 2), (std::vector<core::StopTime>{{100, 100}, {kMark - 1, kMark - 1}}));
}

// Writes a one-route feed whose trip "LONG" calls at `long_stops` stops and
// whose trip "SHORT" calls at the first two.
std::string long_trip_feed(const pelmor_gtfs::testing::TempDir& tmp, std::size_t long_stops) {
  std::string stops = "stop_id,stop_name,stop_lat,stop_lon\n";
  std::string times = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n";
  for (std::size_t i = 0; i < long_stops; ++i) {
    stops += fmt::format("S{},,0,0\n", i);
    // For i = 61, t = 3661 formats as 01:01:01.
    const std::size_t t = 3600 + i;
    const auto hms = fmt::format("{:02}:{:02}:{:02}", t / 3600, t / 60 % 60, t % 60);
    times += fmt::format("LONG,{},{},S{},{}\n", hms, hms, i, i + 1);
  }
  times += "SHORT,07:00:00,07:00:00,S0,1\nSHORT,07:05:00,07:05:00,S1,2\n";
  return pelmor_gtfs::testing::write_dir(
      tmp, "long",
      {{"agency.txt", "agency_name,agency_url,agency_timezone\nA,http://a.example,UTC\n"},
       {"stops.txt", stops},
       {"routes.txt", "route_id,route_type\nR,3\n"},
       {"trips.txt", "route_id,service_id,trip_id\nR,WK,LONG\nR,WK,SHORT\n"},
       {"stop_times.txt", times},
       {"calendar.txt",
        "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
        "WK,1,1,1,1,1,1,1,20240101,20241231\n"}});
}

TEST(TimetableBuild, QuarantinesTripsLongerThanPatternPositionsReach) {
  pelmor_gtfs::testing::TempDir tmp;
  const auto feed = pelmor_gtfs::testing::read_one(long_trip_feed(tmp, 70000));
  ASSERT_TRUE(feed) << feed.error().message();
  ASSERT_EQ(feed->trips.size(), 2u);
  ASSERT_EQ(feed->trips[0].trip_id, "LONG");
  const auto built = tt::build_timetable(*feed);
  ASSERT_TRUE(built) << built.error().message();
  ASSERT_EQ(built->quarantined.size(), 1u);
  EXPECT_EQ(built->quarantined[0],
            (tt::QuarantinedTrip{pelmor_gtfs::Error::too_many_stop_times("LONG", 70000, 65535), 0}));
  EXPECT_EQ(built->quarantined[0].error.message(), "trip 'LONG' has 70000 stop times; a trip may have at most 65535");
  ASSERT_EQ(built->timetable.trip_count(), 1u);
  EXPECT_EQ(built->timetable.trip_source[core::TripIdx(0)], 1u);
  // SHORT's 07:00:00 and 07:05:00 are 25200 s and 25500 s.
  EXPECT_EQ(times_of_source(built->timetable, 1), (std::vector<core::StopTime>{{25200, 25200}, {25500, 25500}}));
}

TEST(TimetableBuild, KeepsATripOfExactlyTheLongestLength) {
  // One stop per stop time plus one spare, so one_more can call a further stop index.
  Fixture f(static_cast<std::uint32_t>(pelmor_gtfs::kMaxTripStopTimes + 1));
  std::vector<std::tuple<std::uint32_t, OptTime, OptTime>> times;
  // Times equal the index, so they rise strictly and length is the only thing tested.
  for (std::uint32_t i = 0; i < pelmor_gtfs::kMaxTripStopTimes; ++i) times.emplace_back(i, i, i);
  f.add("longest", 0, times);
  times.emplace_back(static_cast<std::uint32_t>(pelmor_gtfs::kMaxTripStopTimes), 70000, 70000);
  f.add("one_more", 0, times);
  const auto built = tt::build_timetable(f.feed);
  ASSERT_TRUE(built) << built.error().message();
  ASSERT_EQ(built->quarantined.size(), 1u);
  EXPECT_EQ(built->quarantined[0].trip, 1u);
  EXPECT_EQ(built->quarantined[0].error.kind, Kind::TooManyStopTimes);
  ASSERT_EQ(built->timetable.trip_count(), 1u);
  EXPECT_EQ(built->timetable.trip_stop_times(core::TripIdx{0}).size(), pelmor_gtfs::kMaxTripStopTimes);
}

TEST(TimetableBuild, SaysWhenNoServiceRunsOnAnyDate) {
  using std::chrono::day;
  using std::chrono::month;
  using std::chrono::year;
  // Weekday flag index 0 is Monday, as in the calendars above.
  const auto date = [](int y, unsigned m, unsigned d) { return m::Date{year{y}, month{m}, day{d}}; };
  const auto weekdays = [](std::initializer_list<int> on) {
    std::array<bool, 7> days{};
    for (int d : on) days[static_cast<std::size_t>(d)] = true;
    return days;
  };
  // silent is true when the build should not warn that no service runs.
  struct Case {
    const char* name;
    std::vector<m::Calendar> calendars;
    std::vector<m::CalendarDate> dates;
    bool silent;
  };
  // 2024-01-02 is a Tuesday.
  const std::vector<Case> cases{
      {"no calendar rows", {}, {}, false},
      {"every weekday for a year", {{0, "WK", weekdays({0, 1, 2, 3, 4}), date(2024, 1, 1), date(2024, 12, 31)}}, {}, true},
      {"another service runs, the trips' does not",
       {{0, "OTHER", weekdays({0}), date(2024, 1, 1), date(2024, 12, 31)}}, {}, false},
      {"no weekday set", {{0, "WK", weekdays({}), date(2024, 1, 1), date(2024, 12, 31)}}, {}, false},
      {"start after end", {{0, "WK", weekdays({0, 1}), date(2024, 2, 1), date(2024, 1, 1)}}, {}, false},
      {"Mondays in a Tuesday-to-Wednesday range", {{0, "WK", weekdays({0}), date(2024, 1, 2), date(2024, 1, 3)}}, {}, false},
      {"a Sunday at the end of the range", {{0, "WK", weekdays({6}), date(2024, 1, 2), date(2024, 1, 7)}}, {}, true},
      {"only Monday removed", {{0, "WK", weekdays({0}), date(2024, 1, 1), date(2024, 1, 7)}},
       {{0, "WK", date(2024, 1, 1), m::ServiceException::Removed}}, false},
      {"two Mondays, one removed", {{0, "WK", weekdays({0}), date(2024, 1, 1), date(2024, 1, 8)}},
       {{0, "WK", date(2024, 1, 1), m::ServiceException::Removed}}, true},
      {"one date added", {}, {{0, "WK", date(2024, 5, 1), m::ServiceException::Added}}, true},
      {"one date added and removed", {},
       {{0, "WK", date(2024, 5, 1), m::ServiceException::Added},
        {0, "WK", date(2024, 5, 1), m::ServiceException::Removed}}, false},
  };
  // Each case gives trip "a" service WK, so only WK's running days count: in "another service
  // runs" OTHER runs every Monday yet the warning still fires.
  for (const auto& c : cases) {
    Fixture f;
    f.feed.calendars = c.calendars;
    f.feed.calendar_dates = c.dates;
    f.add("a", 0, {{0, 10, 10}, {1, 20, 20}});
    const auto built = tt::build_timetable(f.feed);
    ASSERT_TRUE(built) << c.name;
    // Among the 2024 cases, Jan 7 is the Sunday inside Jan 2–7. In "two Mondays, one removed", Jan
    // 8 still runs after Jan 1 is removed.
    EXPECT_EQ(tt::no_service_runs(*built), !c.silent) << c.name;
  }
  // Nothing to ride at all is not worth the warning.
  Fixture empty;
  EXPECT_FALSE(tt::no_service_runs(*tt::build_timetable(empty.feed)));
}

}  // namespace
