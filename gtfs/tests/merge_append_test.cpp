/*
 * Tests for the step that appends one source's parsed GTFS records to a model::Feed, and for its
 * helpers describe_window and checked_feed_count. The small builders below fill only the fields a
 * test needs, so each case makes a GtfsFeed in memory and passes it to append_gtfs with a source
 * index, its frequency rows and, optionally, a stop-time budget. The case then reads back the
 * merged stops, routes and trips, the runs made from frequency rows, and the repair and skip notes
 * or the error. Appending two sources to one Feed shows that records sharing ids stay apart and
 * are tagged with their source index.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>
#include <map>

#include <optional>
#include <string>
#include <vector>

#include "pelmor_gtfs/read/merge.hpp"

namespace {

namespace m = pelmor_gtfs::model;
namespace rd = pelmor_gtfs::read;
using pelmor_gtfs::Error;
using OptTime = std::optional<std::uint32_t>;

// Seconds since midnight, e.g. hms(6, 20) = 6*3600 + 20*60 = 22800; hours are not capped, so
// hms(25, 0) is 90000.
constexpr std::uint32_t hms(std::uint32_t h, std::uint32_t mi, std::uint32_t s = 0) { return h * 3600 + mi * 60 + s; }

// Only the id, parent station and raw wheelchair code are set; every other field keeps its
// default.
rd::StopRecord stop(std::string id, std::optional<std::string> parent = {}, std::optional<std::int32_t> wheelchair = {}) {
  rd::StopRecord s;
  s.stop_id = std::move(id);
  s.parent_station = std::move(parent);
  s.wheelchair_boarding = wheelchair;
  return s;
}

// Defaults to route_type 3, which AppendGtfs below reads as the Bus kind.
rd::RouteRecord route(std::string id, std::int16_t type = 3) {
  rd::RouteRecord r;
  r.route_id = std::move(id);
  r.route_type = type;
  return r;
}

// A trip whose stop times visit `stops` at the given (arrival, departure) pairs.
rd::GtfsTrip trip(std::string id, std::string route_id, std::vector<std::pair<OptTime, OptTime>> times,
                  std::vector<std::string> stops = {}, std::string service = "WK") {
  // Stop ids default to S0, S1, ..., matching base_feed's names, so a trip of n times resolves
  // against base_feed(n) or larger. stop_sequence runs 1..n in list order, and a nullopt leaves
  // that time blank.
  rd::GtfsTrip t;
  t.trip.trip_id = id;
  t.trip.route_id = std::move(route_id);
  t.trip.service_id = std::move(service);
  for (std::size_t i = 0; i < times.size(); ++i) {
    rd::StopTimeRecord st;
    st.trip_id = id;
    st.stop_id = i < stops.size() ? stops[i] : fmt::format("S{}", i);
    st.arrival_time = times[i].first;
    st.departure_time = times[i].second;
    st.stop_sequence = static_cast<std::uint32_t>(i + 1);
    t.stop_times.push_back(std::move(st));
  }
  return t;
}

// No checks here, so tests can pass a zero headway or an end before the start and watch
// append_gtfs report it.
rd::FrequencyRow freq(std::string trip_id, std::uint32_t start, std::uint32_t end, std::uint32_t headway) {
  rd::FrequencyRow r;
  r.trip_id = std::move(trip_id);
  r.start_time = start;
  r.end_time = end;
  r.headway_secs = headway;
  return r;
}

// A feed with stops S0..S{n-1} and route R.
rd::GtfsFeed base_feed(std::size_t stops = 3) {
  rd::GtfsFeed g;
  for (std::size_t i = 0; i < stops; ++i) g.stops.push_back(stop(fmt::format("S{}", i)));
  g.routes.push_back(route("R"));
  return g;
}

// One departure per trip, in the feed's trip order; a blank first departure comes out as 999999.
std::vector<std::uint32_t> first_departures(const m::Feed& feed) {
  std::vector<std::uint32_t> out;
  for (std::size_t t = 0; t < feed.trips.size(); ++t)
    out.push_back(feed.trips.stop_time(t, 0).departure.value_or(999999));
  return out;
}

TEST(DescribeWindow, Texts) {
  // Times print as h:mm:ss with an en dash between them; 86400 shows as 24:00:00 rather than
  // wrapping.
  EXPECT_EQ(rd::describe_window(freq("t", hms(6, 0), hms(9, 0), 600)), "row 06:00:00\u201309:00:00 every 600 s");
  EXPECT_EQ(rd::describe_window(freq("t", 86400, 90000, 300)), "row 24:00:00\u201325:00:00 every 300 s");
  // 4294967295 = 1193046*3600 + 28*60 + 15, so the hours field grows past two digits; the end
  // before the start and the zero headway are printed as given.
  EXPECT_EQ(rd::describe_window(freq("t", 4294967295u, 5, 0)), "row 1193046:28:15\u201300:00:05 every 0 s");
}

TEST(FrequencyExpansion, RunsBeforeEndShiftedFromTemplate) {
  auto g = base_feed(2);
  g.trips.push_back(trip("T", "R", {{hms(8, 0), hms(8, 0)}, {hms(8, 10), hms(8, 10)}}));
  m::Feed feed;
  // The window 06:00 to 07:00 every 1200 s starts runs at 06:00, 06:20 and 06:40; 07:00 itself is
  // excluded. Each run departs its first stop at its start time.
  ASSERT_TRUE(rd::append_gtfs(feed, 0, std::move(g), {freq("T", hms(6, 0), hms(7, 0), 1200)}));
  ASSERT_EQ(feed.trips.size(), 3u);
  EXPECT_EQ(first_departures(feed), (std::vector<std::uint32_t>{hms(6, 0), hms(6, 20), hms(6, 40)}));
  for (std::size_t t = 0; t < feed.trips.size(); ++t) {
    EXPECT_EQ(feed.trips[t].trip_id, "T");
    const auto times = feed.trips.stop_times(t);
    // The template's 600 s gap between its stops (08:00 to 08:10) carries over to every run.
    EXPECT_EQ(*times[1].arrival - *times[0].departure, 600u);
    // Every run reads as the template's one record, shifted.
    EXPECT_EQ(feed.trips.record_of(t), feed.trips.record_of(0));
    // Shift = run start minus the template's first departure: 06:00 - 08:00 = -7200, then -6000
    // and -4800.
    EXPECT_EQ(feed.trips.shift_of(t), std::vector<std::int64_t>({-7200, -6000, -4800})[t]);
  }
  EXPECT_TRUE(feed.skipped_frequencies.empty());
  EXPECT_TRUE(feed.frequency_repairs.empty());
  EXPECT_TRUE(feed.frequency_notes.empty());
}

TEST(FrequencyExpansion, EvenWindowAndRepairedRows) {
  auto g = base_feed(2);
  g.trips.push_back(trip("A", "R", {{hms(8, 0), hms(8, 0)}, {hms(8, 10), hms(8, 10)}}));
  g.trips.push_back(trip("B", "R", {{hms(8, 0), hms(8, 0)}, {hms(8, 10), hms(8, 10)}}));
  g.trips.push_back(trip("C", "R", {{hms(8, 0), hms(8, 0)}, {hms(8, 10), hms(8, 10)}}));
  m::Feed feed;
  // B's and C's rows have start equal to end; each still gives one run at that time and is counted
  // in frequency_repairs. The repair's last field is the source index.
  ASSERT_TRUE(rd::append_gtfs(feed, 0, std::move(g),
                              {freq("A", hms(6, 0), hms(7, 0), 600), freq("B", hms(6, 0), hms(6, 0), 600),
                               freq("C", hms(9, 0), hms(9, 0), 60), freq("C", hms(5, 0), hms(5, 0), 60)}));
  // A: 6 runs (07:00:00 excluded); B: one run; C: two runs sorted by time.
  ASSERT_EQ(feed.trips.size(), 9u);
  // C's runs come out in time order (05:00, then 09:00), although its rows were listed the other
  // way round.
  EXPECT_EQ(first_departures(feed),
            (std::vector<std::uint32_t>{hms(6, 0), hms(6, 10), hms(6, 20), hms(6, 30), hms(6, 40), hms(6, 50),
                                        hms(6, 0), hms(5, 0), hms(9, 0)}));
  EXPECT_EQ(feed.frequency_repairs,
            (std::vector<m::FrequencyRepair>{{"B", 1, 0}, {"C", 2, 0}}));
  EXPECT_TRUE(feed.skipped_frequencies.empty());
}

TEST(FrequencyExpansion, RunsStandWhereTheTemplateWould) {
  auto g = base_feed(2);
  g.trips.push_back(trip("Z", "R", {{1, 1}, {2, 2}}));
  g.trips.push_back(trip("M", "R", {{100, 100}, {200, 200}}));
  g.trips.push_back(trip("A", "R", {{1, 1}, {2, 2}}));
  m::Feed feed;
  // Trips are ordered by trip_id, and M's runs at 500 and 750 (1000 excluded) take the template's
  // place between A and Z.
  ASSERT_TRUE(rd::append_gtfs(feed, 0, std::move(g), {freq("M", 500, 1000, 250)}));
  std::vector<std::string> ids;
  for (const auto& t : feed.trips) ids.push_back(t.trip_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "M", "M", "Z"}));
}

TEST(FrequencyExpansion, ClampedAtMidnight) {
  auto g = base_feed(2);
  g.trips.push_back(trip("T", "R", {{hms(7, 58), hms(8, 0)}, {hms(8, 10), hms(8, 10)}}));
  m::Feed feed;
  // The template arrives 120 s before it departs at 08:00. A run departing at 0 would arrive at
  // -120, so that arrival is kept at 0; the second run, departing at 600, arrives at 480 = 00:08.
  ASSERT_TRUE(rd::append_gtfs(feed, 0, std::move(g), {freq("T", 0, hms(0, 20), 600)}));
  ASSERT_EQ(feed.trips.size(), 2u);
  EXPECT_EQ(feed.trips.stop_times(0)[0].arrival, 0u);
  EXPECT_EQ(feed.trips.stop_times(0)[0].departure, 0u);
  EXPECT_EQ(feed.trips.stop_times(1)[0].arrival, hms(0, 8));
  ASSERT_EQ(feed.frequency_notes.size(), 1u);
  EXPECT_EQ(feed.frequency_notes[0].trip_id, "T");
  EXPECT_EQ(feed.frequency_notes[0].text,
            "row 00:00:00\u201300:20:00 every 600 s: 1 run(s) start at midnight; a first-stop arrival before "
            "00:00:00 is kept at 00:00:00");
  // Blank times stay blank in the runs.
  auto g2 = base_feed(3);
  // Only the first departure (100) is set at the first stop; the window 1000 to 1001 every 10 s
  // gives one run, shifted by +900.
  g2.trips.push_back(trip("U", "R", {{{}, 100}, {{}, {}}, {300, {}}}));
  m::Feed feed2;
  ASSERT_TRUE(rd::append_gtfs(feed2, 0, std::move(g2), {freq("U", 1000, 1001, 10)}));
  ASSERT_EQ(feed2.trips.size(), 1u);
  const auto st = feed2.trips.stop_times(0);
  EXPECT_EQ(st[0].arrival, std::nullopt);
  EXPECT_EQ(st[0].departure, 1000u);
  EXPECT_EQ(st[1].arrival, std::nullopt);
  EXPECT_EQ(st[1].departure, std::nullopt);
  // 300 + 900: the third stop's arrival is shifted like any other time.
  EXPECT_EQ(st[2].arrival, 1200u);
}

TEST(FrequencyExpansion, RunsLeavingTheClock) {
  // Close to the 32-bit maximum 4294967295, so a shift of 10000 s or more pushes the second stop
  // past it.
  const std::uint32_t late = 4294960000u;
  auto g = base_feed(2);
  g.trips.push_back(trip("ALL", "R", {{0, 0}, {late, late}}));
  g.trips.push_back(trip("SOME", "R", {{0, 0}, {late, late}}));
  g.trips.push_back(trip("ZNEXT", "R", {{0, 0}, {1, 1}}));
  m::Feed feed;
  // Budget: SOME needs 4 runs x 2 = 8, ZNEXT 1 x 2 = 2.  If ALL's failed row
  // (2 runs) were charged, ZNEXT would not fit.
  const auto r = rd::append_gtfs(
      feed, 0, std::move(g),
      {freq("ALL", 10000, 11000, 500), freq("SOME", 0, 20000, 5000), freq("ZNEXT", 0, 0, 1)}, 10);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(feed.skipped_frequencies.size(), 3u);
  // 10000 s prints as 02:46:40 and 11000 s as 03:03:20.
  EXPECT_EQ(feed.skipped_frequencies[0],
            (m::SkippedFrequency{"ALL",
                                 "row 02:46:40\u201303:03:20 every 500 s: all 2 run(s) would place a stop outside "
                                 "the clock the timetable represents",
                                 0}));
  // Since no row of ALL's made runs, a second note marks the trip itself as left out.
  EXPECT_EQ(feed.skipped_frequencies[1],
            (m::SkippedFrequency{"ALL", "omitted: none of its frequencies.txt rows could be expanded", 0}));
  EXPECT_EQ(feed.skipped_frequencies[2],
            (m::SkippedFrequency{"SOME",
                                 "row 00:00:00\u201305:33:20 every 5000 s: 2 run(s) dropped: a stop would fall "
                                 "outside the clock the timetable represents",
                                 0}));
  std::vector<std::string> ids;
  for (const auto& t : feed.trips) ids.push_back(t.trip_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"SOME", "SOME", "ZNEXT"}));
  // The second SOME run is shifted by 5000, so its last arrival is 4294965000, still within
  // uint32.
  EXPECT_EQ(feed.trips.stop_times(1)[1].arrival, late + 5000);
}

TEST(FrequencyExpansion, UnusableRowsBecomeNotes) {
  auto g = base_feed(2);
  g.trips.push_back(trip("H", "R", {{10, 10}, {20, 20}}));
  g.trips.push_back(trip("N", "R", {{{}, {}}, {20, 20}}));
  g.trips.push_back(trip("R", "R", {{10, 10}, {20, 20}}));
  m::Feed feed;
  // Problems per row: H has a zero headway, N's template has no first time, R's first row ends
  // before it starts, and X and W are not in trips.txt.
  ASSERT_TRUE(rd::append_gtfs(feed, 0, std::move(g),
                              {freq("H", 0, 100, 0), freq("N", 0, 100, 10), freq("R", 200, 100, 10),
                               freq("R", 100, 120, 10), freq("X", 0, 60, 30), freq("W", 0, 0, 1),
                               freq("X", 60, 120, 30)}));
  // Notes come out grouped by trip id in sorted order (W before X), not in row order. The
  // "omitted" note goes only to real trips that got no runs; R is spared by its second row.
  const std::vector<m::SkippedFrequency> expected{
      {"H", "row 00:00:00\u201300:01:40 every 0 s: headway_secs is 0", 0},
      {"H", "omitted: none of its frequencies.txt rows could be expanded", 0},
      {"N", "row 00:00:00\u201300:01:40 every 10 s: the template's first stop has no time", 0},
      {"N", "omitted: none of its frequencies.txt rows could be expanded", 0},
      {"R", "row 00:03:20\u201300:01:40 every 10 s: end_time is not after start_time", 0},
      {"W", "row 00:00:00\u201300:00:00 every 1 s: no such trip in trips.txt", 0},
      {"X", "row 00:00:00\u201300:01:00 every 30 s: no such trip in trips.txt", 0},
      {"X", "row 00:01:00\u201300:02:00 every 30 s: no such trip in trips.txt", 0},
  };
  // R's second row, 100 to 120 every 10 s, gives two runs, while H and N, lacking usable rows, are
  // absent from feed.trips.
  EXPECT_EQ(feed.skipped_frequencies, expected);
  // Only R's second row made runs.
  ASSERT_EQ(feed.trips.size(), 2u);
  EXPECT_EQ(feed.trips[0].trip_id, "R");
  EXPECT_TRUE(feed.frequency_repairs.empty());
}

TEST(FrequencyExpansion, BudgetIsSharedAndCheckedBeforeBuilding) {
  // 100-stop template; budget 10000 stop times.
  rd::GtfsFeed g = base_feed(100);
  std::vector<std::pair<OptTime, OptTime>> times;
  // Each of the 100 stop times is charged per run, so one run costs 100 of the 10000 budget.
  for (std::uint32_t i = 0; i < 100; ++i) times.emplace_back(i, i);
  g.trips.push_back(trip("A", "R", times));
  g.trips.push_back(trip("B", "R", times));

  {  // 101 runs exceed.
    m::Feed feed;
    // g is passed by copy here so that the later blocks can reuse it.
    const auto r = rd::append_gtfs(feed, 0, g, {freq("A", 0, 101, 1)}, 10000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::frequency_expansion_too_large("A", 10000));
  }
  {  // Exactly 100 runs pass and leave nothing for B, even one run.
    m::Feed feed;
    // 100 runs of 100 stops use exactly 10000; B's single run would add 100, and B is named in the
    // error.
    const auto r = rd::append_gtfs(feed, 0, g, {freq("A", 0, 100, 1), freq("B", 0, 0, 1)}, 10000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::frequency_expansion_too_large("B", 10000));
  }
  {  // Without B's row, the budget is exactly used up.
    m::Feed feed;
    ASSERT_TRUE(rd::append_gtfs(feed, 0, g, {freq("A", 0, 100, 1)}, 10000));
    // B, with no frequency row, is appended as a plain trip, and its 100 stop times do not count
    // against this budget.
    EXPECT_EQ(feed.trips.size(), 101u);  // 100 runs of A, then B
  }
  {  // The default budget of 10^8: 10001 runs of a 10000-stop template.
    rd::GtfsFeed big = base_feed(10000);
    std::vector<std::pair<OptTime, OptTime>> many;
    for (std::uint32_t i = 0; i < 10000; ++i) many.emplace_back(i, i);
    big.trips.push_back(trip("BIG", "R", many));
    m::Feed feed;
    // 10001 runs of 10000 stops is 100010000, just over the default of 10^8.
    const auto r = rd::append_gtfs(feed, 0, std::move(big), {freq("BIG", 0, 10001, 1)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "expanding frequencies.txt would create more than 100000000 stop times (reached at trip 'BIG')");
  }
}

TEST(AppendGtfs, StopsRoutesAndTripsSortedAndResolved) {
  rd::GtfsFeed g;
  // Stops are sorted bytewise: uppercase before lowercase, and the UTF-8 bytes of the last id
  // after all ASCII.
  for (const char* id : {"b", "B", "AB", "A", "\xC3\xA9"}) g.stops.push_back(stop(id));
  g.routes.push_back(route("R2", 715));
  g.routes.push_back(route("R1", 1700));
  auto t = trip("T", "R1", {{30, 30}, {10, 10}, {20, 20}}, {"b", "A", "AB"});
  t.stop_times[0].stop_sequence = 9;  // listed first, sorts last
  t.stop_times[1].stop_sequence = 1;
  t.stop_times[2].stop_sequence = 5;
  t.trip.direction_id = 2;  // not a direction the model holds
  t.trip.wheelchair_accessible = 1;
  t.trip.bikes_allowed = 0;
  g.trips.push_back(t);
  m::Feed feed;
  ASSERT_TRUE(rd::append_gtfs(feed, 0, std::move(g), {}));
  std::vector<std::string> ids;
  for (const auto& s : feed.stops) ids.push_back(s.stop_id);
  // The ids are sorted, so A comes before AB, AB before B, and B before b.
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "AB", "B", "b", "\xC3\xA9"}));
  ASSERT_EQ(feed.routes.size(), 2u);
  EXPECT_EQ(feed.routes[0].route_id, "R1");
  // R1 sorts first, and its type 1700 is kept as its code; R2 (715) reads as the Bus kind.
  EXPECT_EQ(feed.routes[0].route_type.code(), 1700);
  EXPECT_EQ(feed.routes[1].route_type.kind, m::RouteCategory::Kind::Bus);
  ASSERT_EQ(feed.trips.size(), 1u);
  const auto& tr = feed.trips[0];
  const auto times = feed.trips.stop_times(0);
  EXPECT_EQ(tr.route, 0u);
  // A direction_id of 2 maps to no direction, a wheelchair code of 1 to true, and a bikes code of
  // 0 to unknown.
  EXPECT_EQ(tr.direction, std::nullopt);
  EXPECT_EQ(tr.wheelchair_accessible, true);
  EXPECT_EQ(tr.bikes_allowed, std::nullopt);
  ASSERT_EQ(times.size(), 3u);
  // Stop times are ordered by stop_sequence (1, 5, 9), not by list order, and each .stop is an
  // index into the sorted feed.stops.
  EXPECT_EQ(feed.stops[times[0].stop].stop_id, "A");
  EXPECT_EQ(feed.stops[times[1].stop].stop_id, "AB");
  EXPECT_EQ(feed.stops[times[2].stop].stop_id, "b");
  EXPECT_EQ(times[2].stop_sequence, 9u);
}

TEST(AppendGtfs, WheelchairBoardingInheritedOneLevel) {
  rd::GtfsFeed g;
  g.stops.push_back(stop("P", {}, 1));
  g.stops.push_back(stop("A", "P"));         // inherits true
  g.stops.push_back(stop("C", "A"));         // parent has no own value: nothing from P
  g.stops.push_back(stop("D", "P", 2));      // own value kept
  g.stops.push_back(stop("E", "NOWHERE"));   // unknown parent ignored
  g.stops.push_back(stop("F", "P", 0));      // 0 is absent, so inherits
  // Q comes after G in the list, so a parent is looked up across the whole table, not only among
  // earlier rows.
  g.stops.push_back(stop("G", "Q", 3));      // 3 is absent; Q has false
  g.stops.push_back(stop("Q", {}, 2));
  m::Feed feed;
  ASSERT_TRUE(rd::append_gtfs(feed, 0, std::move(g), {}));
  std::map<std::string, std::optional<bool>> got;
  for (const auto& s : feed.stops) got[s.stop_id] = s.wheelchair_boarding;
  EXPECT_EQ(got["P"], true);
  EXPECT_EQ(got["A"], true);
  // C's parent A has only an inherited value, and inheritance goes one level, so C stays unknown.
  EXPECT_EQ(got["C"], std::nullopt);
  EXPECT_EQ(got["D"], false);
  EXPECT_EQ(got["E"], std::nullopt);
  EXPECT_EQ(got["F"], true);
  EXPECT_EQ(got["G"], false);
}

TEST(AppendGtfs, BrokenReferencesFail) {
  {
    auto g = base_feed(2);
    g.trips.push_back(trip("T", "NOPE", {}));
    m::Feed feed;
    const auto r = rd::append_gtfs(feed, 0, std::move(g), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::unknown_route("T", "NOPE"));
  }
  {
    auto g = base_feed(2);
    g.trips.push_back(trip("T", "R", {{1, 1}, {2, 2}}, {"S0", "S9"}));
    m::Feed feed;
    const auto r = rd::append_gtfs(feed, 0, std::move(g), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::unknown_stop("T", "S9"));
  }
  // Trips are taken in trip_id order: the first failure in that order wins,
  // whether a broken reference or an expansion beyond the budget.
  const auto first_failure = [](std::string too_large, std::string broken) {
    auto g = base_feed(2);
    g.trips.push_back(trip(broken, "R", {{1, 1}, {2, 2}}, {"S0", "S9"}));
    g.trips.push_back(trip(too_large, "R", {{1, 1}, {2, 2}}));
    m::Feed feed;
    // 100 runs of two stops need 200 stop times against a budget of 10, so the expanding trip
    // always fails if it is reached.
    return rd::append_gtfs(feed, 0, std::move(g), {freq(too_large, 0, 100, 1)}, 10);
  };
  EXPECT_EQ(first_failure("A", "B").error(), Error::frequency_expansion_too_large("A", 10));
  EXPECT_EQ(first_failure("B", "A").error(), Error::unknown_stop("A", "S9"));
}

TEST(AppendGtfs, TwoFeedsSharingIdsStayApart) {
  const auto make = [](std::uint32_t offset) {
    rd::GtfsFeed g = base_feed(2);
    rd::AgencyRecord a;
    a.agency_id = "AG";
    a.agency_name = "Agency";
    a.agency_timezone = "Europe/Paris";
    g.agencies.push_back(a);
    g.trips.push_back(trip("T", "R", {{offset, offset}, {offset + 60, offset + 60}}, {"S1", "S0"}, "SV"));
    rd::CalendarRecord c;
    c.service_id = "SV";
    c.weekdays = {true, true, true, true, true, false, false};
    g.calendars.push_back(c);
    rd::CalendarDateRecord d;
    d.service_id = "SV";
    g.calendar_dates.push_back(d);
    rd::FeedInfoRecord fi;
    fi.feed_publisher_name = "pub";
    g.feed_info.push_back(fi);
    return g;
  };
  m::Feed feed;
  // Each append is tagged with its source index, and the second's records land after the first's.
  ASSERT_TRUE(rd::append_gtfs(feed, 0, make(100), {}));
  ASSERT_TRUE(rd::append_gtfs(feed, 1, make(200), {freq("T", 1000, 1000, 1)}));
  ASSERT_EQ(feed.stops.size(), 4u);
  EXPECT_EQ(feed.stops[0].stop_id, "S0");
  EXPECT_EQ(feed.stops[2].stop_id, "S0");
  EXPECT_EQ(feed.stops[0].feed, 0);
  EXPECT_EQ(feed.stops[2].feed, 1);
  ASSERT_EQ(feed.routes.size(), 2u);
  ASSERT_EQ(feed.trips.size(), 2u);
  EXPECT_EQ(feed.trips[0].feed, 0);
  EXPECT_EQ(feed.trips[0].route, 0u);
  // Trip T starts at S1, which is stop index 1 for source 0 and 3 for source 1, since source 1's
  // S0 and S1 follow at 2 and 3.
  EXPECT_EQ(feed.trips.stop_times(0)[0].stop, 1u);
  EXPECT_EQ(feed.trips[1].feed, 1);
  EXPECT_EQ(feed.trips[1].route, 1u);
  EXPECT_EQ(feed.trips.stop_times(1)[0].stop, 3u);
  EXPECT_EQ(feed.trips.stop_times(1)[0].departure, 1000u);  // the run of feed 1's template
  // Source 1's row with start equal to end becomes one run at 1000 and one repair, tagged with
  // source 1.
  EXPECT_EQ(feed.frequency_repairs, (std::vector<m::FrequencyRepair>{{"T", 1, 1}}));
  ASSERT_EQ(feed.agencies.size(), 2u);
  EXPECT_EQ(feed.agencies[1].feed, 1);
  ASSERT_EQ(feed.calendars.size(), 2u);
  EXPECT_EQ(feed.calendars[1].feed, 1);
  ASSERT_EQ(feed.calendar_dates.size(), 2u);
  EXPECT_EQ(feed.calendar_dates[1].feed, 1);
  ASSERT_EQ(feed.feed_info.size(), 2u);
  EXPECT_EQ(feed.feed_info[1].feed, 1);
}

TEST(AppendGtfs, CalendarDatesGroupedByServiceInDeliveredOrder) {
  rd::GtfsFeed g;
  const auto cd = [](std::string id, unsigned day, m::ServiceException e) {
    rd::CalendarDateRecord r;
    r.service_id = std::move(id);
    r.date = std::chrono::year_month_day{std::chrono::year{2024}, std::chrono::January, std::chrono::day{day}};
    r.exception_type = e;
    return r;
  };
  g.calendar_dates = {cd("B", 9, m::ServiceException::Added), cd("A", 5, m::ServiceException::Removed),
                      cd("B", 2, m::ServiceException::Removed), cd("A", 1, m::ServiceException::Added)};
  m::Feed feed;
  ASSERT_TRUE(rd::append_gtfs(feed, 0, std::move(g), {}));
  std::vector<std::pair<std::string, unsigned>> got;
  for (const auto& d : feed.calendar_dates) got.emplace_back(d.service_id, unsigned(d.date.day()));
  // Services sort by id, A then B, but each keeps its dates in the order given (A's 5 before 1),
  // not sorted by date.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, unsigned>>{{"A", 5}, {"A", 1}, {"B", 9}, {"B", 2}}));
}

TEST(FeedCount, RefusesMoreSourcesThanTheFeedIndexHolds) {
  EXPECT_EQ(rd::checked_feed_count(0), 0);
  EXPECT_EQ(rd::checked_feed_count(3), 3);
  // 65535, the largest uint16, is the most sources allowed; zero is accepted as well.
  EXPECT_EQ(rd::checked_feed_count(65535), 65535);
  for (std::size_t n : {std::size_t{65536}, std::size_t{65537}, std::size_t{1} << 40}) {
    const auto r = rd::checked_feed_count(n);
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error().kind, Error::Kind::TooManyFeeds);
    EXPECT_EQ(r.error().count, n);
    EXPECT_EQ(r.error().limit, 65535u);
  }
  EXPECT_EQ(rd::checked_feed_count(65536).error().message(),
            "cannot merge 65536 GTFS feeds: at most 65535 fit the 16-bit feed index");
}

}  // namespace
