// pickup_type and drop_off_type: how values read, what the feed keeps and
// counts, and how they split the timetable's patterns.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "pelmor_gtfs/read/tables.hpp"
#include "pelmor_gtfs/timetable.hpp"
#include "read_fixtures.hpp"

namespace {

namespace m = pelmor_gtfs::model;
namespace read = pelmor_gtfs::read;
namespace core = pelmor_core::timetable;
using pelmor_gtfs::testing::Files;
using pelmor_gtfs::testing::TempDir;
using read::AccessCode;

// `access_code` turns a cell into a code. Empty, 0, 2 and 3 (2 and 3 being GTFS's arranged
// boarding) and a leading '+' all read as allowed. "1", even with a leading zero, reads as
// forbidden. Negatives, non-integers and numbers too large to read all become Other.
TEST(BoardingRestrictions, ValuesReadAsGtfsDefinesThem) {
  const std::vector<std::tuple<std::string, AccessCode>> cases{
      {"", AccessCode::Allowed},     {"0", AccessCode::Allowed},  {"2", AccessCode::Allowed},
      {"3", AccessCode::Allowed},    {"+3", AccessCode::Allowed}, {"1", AccessCode::Forbidden},
      {"01", AccessCode::Forbidden}, {"4", AccessCode::Other},    {"-1", AccessCode::Other},
      {"x", AccessCode::Other},      {"1.0", AccessCode::Other},  {"99999999999999999999", AccessCode::Other},
  };
  // The quoted cell goes into the failure message so an empty cell stays visible.
  for (const auto& [value, code] : cases) EXPECT_EQ(read::access_code(value), code) << "'" << value << "'";
}

// Stop times of trip T1 (S1 -> S2 -> S3) with the given pickup/drop-off cells,
// plus trip T2 without the columns' values.
Files feed_with(const std::string& header_extra, const std::vector<std::string>& cells) {
  // Each cell string starts with a comma and is appended after stop_sequence, filling the extra
  // header columns. `cells` therefore needs at least three entries. T1 runs 08:10, 08:20 and
  // 08:30, and T2 and T3 get no cell values.
  Files files = pelmor_gtfs::testing::small_feed();
  std::string st = "trip_id,arrival_time,departure_time,stop_id,stop_sequence" + header_extra + "\n";
  const char* stops[] = {"S1", "S2", "S3"};
  // 10 * k + 10 gives 10, 20 and 30 minutes, always two digits, so no padding is needed.
  for (int k = 0; k < 3; ++k)
    st += "T1,08:" + std::to_string(10 * k + 10) + ":00,08:" + std::to_string(10 * k + 10) + ":00," + stops[k] + "," +
          std::to_string(k + 1) + cells[k] + "\n";
  st += "T2,09:00:00,09:00:00,S2,1\nT2,09:10:00,09:10:00,S3,2\nT3,10:00:00,10:00:00,S1,1\nT3,10:20:00,10:20:00,S3,2\n";
  files["stop_times.txt"] = st;
  return files;
}

struct Flags {
  bool no_pickup, no_drop_off;
  // The defaulted equality lets whole vectors of flags be compared and printed in EXPECT_EQ.
  friend bool operator==(const Flags&, const Flags&) = default;
};

// The feed's trip order is not assumed, so T1 is found by scanning positions. Its stop times are
// then listed in order.
std::vector<Flags> flags_of_t1(const m::Feed& feed) {
  std::vector<Flags> out;
  for (std::size_t pos = 0; pos < feed.trips.size(); ++pos) {
    if (feed.trips[pos].trip_id != "T1") continue;
    for (const auto& st : feed.trips.stop_times(pos)) out.push_back({st.no_pickup, st.no_drop_off});
  }
  return out;
}

// Plain cells take the quick row reader, padded or odd ones the full parser:
// both read alike, keep every row and count what they saw.
TEST(BoardingRestrictions, FeedKeepsFlagsAndCountsThem) {
  TempDir tmp;
  struct Case {
    std::string name;
    std::vector<std::string> cells;
    std::vector<Flags> flags;
    // The four counts of the feed's note. As `report_text` below shows, the first three are stop
    // times without pickup, stop times without drop-off, and other codes.
    m::BoardingNote note;
  };
  // Worked case "other": 7, x and -1 are three other codes that read as allowed. The 1 for
  // drop-off at S2 and the 1 for pickup at S3 give one of each restriction, hence {1, 1, 3, 0}.
  const std::vector<Case> cases{
      {"plain", {",0,", ",1,1", ",2,3"}, {{false, false}, {true, true}, {false, false}}, {1, 1, 0, 0}},
      {"padded", {", 1 ,", ",,\t1", ",3,"}, {{true, false}, {false, true}, {false, false}}, {1, 1, 0, 0}},
      {"other", {",7,x", ",-1,1", ",1,"}, {{false, false}, {false, true}, {true, false}}, {1, 1, 3, 0}},
      {"none", {",,", ",0,0", ",,"}, {{false, false}, {false, false}, {false, false}}, {}},
  };
  for (const Case& c : cases) {
    const auto path = pelmor_gtfs::testing::write_dir(tmp, c.name, feed_with(",pickup_type,drop_off_type", c.cells));
    const auto feed = pelmor_gtfs::testing::read_one(path);
    ASSERT_TRUE(feed.has_value()) << c.name;
    EXPECT_EQ(feed->trips.size(), 3u) << c.name;
    EXPECT_EQ(flags_of_t1(*feed), c.flags) << c.name;
    // When every cell is empty or 0, the feed carries no note at all rather than a note of zeros.
    if (c.name == "none") {
      EXPECT_TRUE(feed->boarding_notes.empty());
    } else {
      ASSERT_EQ(feed->boarding_notes.size(), 1u) << c.name;
      EXPECT_EQ(feed->boarding_notes[0], c.note) << c.name;
    }
  }
  // A duplicated column cannot say which copy is meant: every value of it is
  // another code (allowed) and no row is lost.
  const auto dup =
      pelmor_gtfs::testing::write_dir(tmp, "dup", feed_with(",pickup_type,pickup_type", {",1,1", ",1,", ",,"}));
  const auto feed = pelmor_gtfs::testing::read_one(dup);
  ASSERT_TRUE(feed.has_value());
  EXPECT_EQ(flags_of_t1(*feed), (std::vector<Flags>{{false, false}, {false, false}, {false, false}}));
  ASSERT_EQ(feed->boarding_notes.size(), 1u);
  EXPECT_EQ(feed->boarding_notes[0].other_codes, 3u);  // the rows that reach the column
  // The clause about other codes appears only when that count is non-zero. The fourth count is
  // zero in both texts.
  EXPECT_EQ(m::report_text(m::BoardingNote{2, 3, 0, 0}, "f.zip"),
            "f.zip: stop_times.txt: 2 stop time(s) without pickup and 3 without drop-off; routing boards and alights "
            "only where allowed");
  EXPECT_EQ(m::report_text(m::BoardingNote{0, 0, 4, 0}, "f.zip"),
            "f.zip: stop_times.txt: 0 stop time(s) without pickup and 0 without drop-off; routing boards and alights "
            "only where allowed; 4 pickup_type or drop_off_type value(s) other than 0 to 3 read as allowed");
}

// Builds the feed in memory with four stops and one route, so the timetable can be built without
// reading files. The trips are added by `add_trip`.
m::Feed model_feed() {
  m::Feed feed;
  for (int i = 0; i < 4; ++i) {
    m::Stop s;
    s.stop_id = "S" + std::to_string(i);
    feed.stops.push_back(s);
  }
  m::Route r;
  r.route_id = "R";
  feed.routes.push_back(r);
  feed.feed_count = 1;
  return feed;
}

// `flags` per stop: 'p' no pickup, 'd' no drop-off, 'b' both, '.' none.
void add_trip(m::Feed& feed, const std::string& id, std::uint32_t start, const std::string& flags) {
  m::Trip t;
  t.trip_id = id;
  t.service_id = "WK";
  std::vector<m::StopTime> times;
  for (std::uint32_t k = 0; k < flags.size(); ++k) {
    m::StopTime st{k, start + 60 * k, start + 60 * k, k + 1, std::nullopt};
    st.no_pickup = flags[k] == 'p' || flags[k] == 'b';
    st.no_drop_off = flags[k] == 'd' || flags[k] == 'b';
    times.push_back(st);
  }
  feed.trips.push_back(std::move(t), times);
}

// The trips group into three patterns: plain with ends, express with express2, and closed. The
// flags of "ends" sit where they cannot matter: no drop-off at the first stop and no pickup at the
// last. Once those ends are ignored, express2's "dpdp" equals express's ".pd.". The two restricted
// groups are the two patterns split off.
TEST(BoardingRestrictions, TripsSharePatternsOnlyWhereTheirFlagsAgree) {
  m::Feed feed = model_feed();
  add_trip(feed, "plain", 100, "....");
  add_trip(feed, "ends", 200, "d..p");      // flags where they cannot matter: same pattern
  add_trip(feed, "express", 300, ".pd.");   // its own pattern
  add_trip(feed, "express2", 400, "dpdp");  // the same as express once the ends are dropped
  add_trip(feed, "closed", 500, ".bb.");    // a third
  const auto built = pelmor_gtfs::timetable::build_timetable(feed);
  ASSERT_TRUE(built.has_value());
  const core::Timetable& tt = built->timetable;
  ASSERT_EQ(tt.pattern_count(), 3u);
  EXPECT_EQ(built->split_patterns, 2u);
  EXPECT_EQ(tt.restricted_count, 2u);
  // `trip_source` maps a timetable trip back to its feed position, which is the order of
  // `add_trip`, 0 to 4. After recording a failure it returns a default index so the remaining
  // checks still run.
  const auto pattern_of = [&](std::uint32_t source) {
    for (const auto t : tt.trips())
      if (tt.trip_source[t] == source) return tt.trip_pattern[t];
    ADD_FAILURE() << source;
    return core::PatternIdx();
  };
  EXPECT_EQ(pattern_of(0), pattern_of(1));
  EXPECT_EQ(pattern_of(2), pattern_of(3));
  EXPECT_NE(pattern_of(2), pattern_of(4));
  EXPECT_FALSE(tt.restricted(pattern_of(0)));
  const auto express = pattern_of(2), closed = pattern_of(4);
  const auto row = [&](core::PatternIdx p, bool board) {
    std::string s;
    for (std::uint32_t i = 0; i < 4; ++i) s += (board ? tt.may_board(p, i) : tt.may_alight(p, i)) ? '1' : '0';
    return s;
  };
  // For express ".pd.", stop 1 forbids pickup, giving a board row of 1011, and stop 2 forbids
  // drop-off, giving an alight row of 1101. For closed ".bb.", both rows read 1001.
  EXPECT_EQ(row(express, true), "1011");
  EXPECT_EQ(row(express, false), "1101");
  EXPECT_EQ(row(closed, true), "1001");
  EXPECT_EQ(row(closed, false), "1001");

  // Only restrictions and no plain trip: no split.
  m::Feed alone = model_feed();
  // Both trips carry the same restrictions and no plain trip shares their stops, so nothing is
  // split off.
  add_trip(alone, "express", 300, ".pd.");
  add_trip(alone, "express2", 400, ".pd.");
  const auto one = pelmor_gtfs::timetable::build_timetable(alone);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->timetable.pattern_count(), 1u);
  EXPECT_EQ(one->split_patterns, 0u);
}

// The runs of a frequency-based trip read their template's stop times, flags
// included.
TEST(BoardingRestrictions, FrequencyRunsInheritTheirTemplatesFlags) {
  // The window 08:00 to 09:00 with a 1200 s headway gives 3600 / 1200 = 3 runs of T1. Every run
  // shares T1's packed times, so S2 (index 1) forbids boarding but still allows alighting.
  TempDir tmp;
  Files files = feed_with(",pickup_type,drop_off_type", {",,", ",1,", ",,"});
  files["frequencies.txt"] = "trip_id,start_time,end_time,headway_secs\nT1,08:00:00,09:00:00,1200\n";
  const auto feed = pelmor_gtfs::testing::read_one(pelmor_gtfs::testing::write_dir(tmp, "freq", files));
  ASSERT_TRUE(feed.has_value());
  const auto built = pelmor_gtfs::timetable::build_timetable(*feed);
  ASSERT_TRUE(built.has_value());
  const core::Timetable& tt = built->timetable;
  std::size_t runs = 0;
  for (const auto t : tt.trips()) {
    // Each run's `trip_source` is T1's position, so runs are picked out by trip_id.
    if (feed->trips[tt.trip_source[t]].trip_id != "T1") continue;
    ++runs;
    const auto p = tt.trip_pattern[t];
    EXPECT_FALSE(tt.may_board(p, 1));
    EXPECT_TRUE(tt.may_alight(p, 1));
    EXPECT_TRUE(tt.may_board(p, 0));
  }
  EXPECT_EQ(runs, 3u);
}

}  // namespace
