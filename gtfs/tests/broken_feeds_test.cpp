// Every feed of the broken-feed collection either imports with the notes
// listed here or fails with the error text listed here; none may crash,
// hang, or lose rows without a note.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pelmor_gtfs/csv/reader.hpp"
#include "pelmor_gtfs/error.hpp"
#include "pelmor_gtfs/model.hpp"
#include "test_data.hpp"

namespace fs = std::filesystem;
using namespace pelmor_gtfs;

namespace {

// What a successful import must show: the table sizes, then skipped files and dropped rows in the
// order the feed lists them.
struct Loaded {
  std::size_t stops, routes, trips, agencies;
  std::vector<std::string> skipped;                  // SkippedFile::file
  // Each entry pairs a file with the line of its first dropped row.
  std::vector<std::pair<std::string, int>> dropped;  // (file, first line)
};

// When `loaded` is set the feed must import. When it is empty the feed must fail with exactly
// `error`.
struct Expected {
  std::optional<Loaded> loaded;
  std::string error;  // error_chain with "{}" for the feed path
};

// Defaults to one agency and no notes. For example, ok(9, 5, 144, 0, {"agency.txt"}) expects no
// agencies and agency.txt skipped.
Expected ok(std::size_t stops, std::size_t routes, std::size_t trips, std::size_t agencies = 1,
            std::vector<std::string> skipped = {}, std::vector<std::pair<std::string, int>> dropped = {}) {
  return Expected{Loaded{stops, routes, trips, agencies, std::move(skipped), std::move(dropped)}, {}};
}
Expected fails(std::string text) { return Expected{std::nullopt, std::move(text)}; }

// Built once on first use and shared by every lookup. Keys are entry names under the collection
// root, or nested paths with '/', which the directory listing does not reach.
const std::map<std::string, Expected>& expectations() {
  static const std::map<std::string, Expected> table{
      {"COPYING", fails("could not read GTFS feed '{}': could not read zip archive {}: Not a zip archive")},
      {"one_line.kml", fails("could not read GTFS feed '{}': could not read zip archive {}: Not a zip archive")},
      {"one_stop.kml", fails("could not read GTFS feed '{}': could not read zip archive {}: Not a zip archive")},
      {"unknown_format.zip", fails("could not read GTFS feed '{}': could not read zip archive {}: Not a zip archive")},
      {"au-sydney-entrances", fails("could not read GTFS feed '{}': required file routes.txt is missing")},
      {"bad_date_format",
       fails("could not read GTFS feed '{}': invalid record in calendar_dates.txt at line 2: CSV deserialize error: "
             "record 1 (line: 2, byte: 32): field 1: invalid date '2007-06-04' for `date`; expected YYYYMMDD")},
      {"bad_eol.zip", ok(9, 5, 144)},
      {"bad_utf8", fails("could not read GTFS feed '{}': invalid record in agency.txt at line 1: CSV parse error: "
                         "record 0 (line: 1, byte: 0): invalid UTF-8 in field 4 near byte index 9")},
      // The NUL byte fails its row; stops.txt cannot be repaired because that
      // row is shorter than the header.
      {"contains_null",
       fails("could not read GTFS feed '{}': invalid record in stops.txt at line 9: CSV deserialize error: record 8 "
             "(line: 9, byte: 482): field 1: `stop_name` contains a NUL byte")},
      {"duplicate_schedule_id",
       fails("could not read GTFS feed '{}': invalid calendar.txt: service_id 'WE' is used by rows 2 and 3 (counting "
             "data rows from 1)")},
      {"duplicate_stop", ok(10, 5, 144)},
      {"duplicate_stop_sequence", ok(5, 1, 1)},
      {"empty_file", ok(9, 5, 144, 0)},
      {"extra_row_cells", ok(9, 5, 144)},
      {"filter_unusual_trips", ok(9, 5, 154)},
      {"flatten_feed", ok(9, 8, 11)},
      {"good_feed", ok(10, 5, 144)},
      {"good_feed.zip", ok(10, 5, 144)},
      {"googletransit", fails("could not read GTFS feed '{}': required file stops.txt is missing")},
      {"googletransit/good_feed", ok(10, 5, 144)},
      {"invalid_agency_ids", ok(9, 5, 11, 2)},
      {"invalid_route_agency", ok(9, 5, 11)},
      {"missing_agency", ok(9, 5, 144, 0, {"agency.txt"})},
      {"missing_calendar", fails("could not read GTFS feed '{}': required file calendar.txt is missing")},
      {"missing_column", fails("could not read GTFS feed '{}': invalid record in agency.txt at line 2: CSV deserialize "
                               "error: record 1 (line: 2, byte: 37): missing field `agency_name`")},
      {"missing_departure_time", ok(5, 1, 1)},
      {"missing_endpoint_times", ok(9, 5, 144)},
      {"missing_routes", fails("could not read GTFS feed '{}': required file routes.txt is missing")},
      {"missing_row_cells", ok(9, 5, 144)},
      {"missing_stop_times", fails("could not read GTFS feed '{}': required file stop_times.txt is missing")},
      {"missing_stops", fails("could not read GTFS feed '{}': required file stops.txt is missing")},
      {"missing_trips", fails("could not read GTFS feed '{}': required file trips.txt is missing")},
      {"missing_weekday_column",
       fails("could not read GTFS feed '{}': invalid record in calendar.txt at line 2: CSV deserialize error: record 1 "
             "(line: 2, byte: 97): missing field `thursday`")},
      // The row with stop_sequence -2 is dropped and takes trip CITY2 along.
      {"negative_stop_sequence", ok(9, 5, 92, 1, {}, {{"stop_times.txt", 9}})},
      {"only_calendar_dates", ok(9, 5, 144)},
      {"repeated_route_name", ok(9, 6, 144)},
      {"same_short_long_name", ok(9, 5, 144)},
      {"undefined_stop", fails("trip 'CITY2' references unknown stop 'NADAR'")},
      {"unknown_file", ok(10, 5, 11)},
      {"unrecognized_columns", ok(9, 5, 144)},
      {"unused_stop", ok(10, 5, 144)},
      {"upgrade_translations", fails("could not read GTFS feed '{}': required file stops.txt is missing")},
      {"upgrade_translations/new-feed", fails("could not read GTFS feed '{}': required file routes.txt is missing")},
      {"upgrade_translations/old-feed", fails("could not read GTFS feed '{}': required file routes.txt is missing")},
      {"utf16", fails("could not read GTFS feed '{}': invalid record in frequencies.txt at line 1: CSV parse error: "
                      "record 0 (line: 1, byte: 0): invalid UTF-8 in field 0 near byte index 0; the file looks UTF-16 "
                      "encoded, but GTFS text must be UTF-8")},
      {"utf8bom", ok(9, 5, 144)},
  };
  return table;
}

// Replaces every "{}" with the path. The search resumes just past the inserted path, so a "{}"
// inside the path itself is not rescanned. For example, "'{}': zip {}" with path /f becomes "'/f':
// zip /f".
std::string with_path(std::string text, const std::string& path) {
  for (auto at = text.find("{}"); at != std::string::npos; at = text.find("{}", at + path.size()))
    text.replace(at, 2, path);
  return text;
}

// Data rows of a table as the CSV reader sees them (no typed conversion).
std::size_t csv_rows(const fs::path& file) {
  // The file is read in binary so CR bytes reach the CSV reader unchanged.
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string bytes = ss.str();
  // The byte-order mark is stripped first so it does not count as header text. `flexible` counts
  // rows whose cell count differs from the header rather than failing on them.
  csv::Reader reader(csv::strip_bom(bytes), {.flexible = true});
  csv::Record rec;
  std::size_t n = 0;
  for (;;) {
    auto more = reader.read(rec);
    // Stops at the end or at the first error, so only rows before an error are counted.
    if (!more || !*more) break;
    ++n;
  }
  // The header is the first record and is not a data row. An empty file gives 0 instead of
  // wrapping around.
  return n == 0 ? 0 : n - 1;
}

}  // namespace

TEST(BrokenFeeds, EachFeedImportsWithItsNotesOrFailsWithItsText) {
  const auto found = pelmor_test_data::feed("broken");
  // The collection may be absent from a checkout, in which case the test is skipped rather than
  // failed.
  if (!found) GTEST_SKIP() << pelmor_test_data::absent("broken");
  const fs::path& root = *found;

  std::set<std::string> names;
  // Every entry under the root must have an expectation. An unlisted file fails the test at the
  // lookup below.
  for (const auto& entry : fs::directory_iterator(root)) names.insert(entry.path().filename().string());
  for (const auto& [name, _] : expectations())
    if (name.find('/') != std::string::npos) names.insert(name);
  for (const auto& name : names) {
    // Each failure is labelled with its feed. An ASSERT inside the loop still ends the whole test
    // at its first fatal failure.
    SCOPED_TRACE(name);
    const auto it = expectations().find(name);
    ASSERT_NE(it, expectations().end()) << "no expectation for " << name;
    const std::string path = (root / name).string();
    const std::vector<std::string> paths{path};
    const auto feed = model::Feed::from_paths(paths);
    const Expected& want = it->second;
    if (!want.loaded) {
      ASSERT_FALSE(feed.has_value()) << "imported, expected: " << want.error;
      // The full chain of error texts must match, with the real path put in place of each "{}".
      EXPECT_EQ(error_chain(feed.error()), with_path(want.error, path));
      continue;
    }
    ASSERT_TRUE(feed.has_value()) << error_chain(feed.error());
    EXPECT_EQ(feed->stops.size(), want.loaded->stops);
    EXPECT_EQ(feed->routes.size(), want.loaded->routes);
    EXPECT_EQ(feed->trips.size(), want.loaded->trips);
    EXPECT_EQ(feed->agencies.size(), want.loaded->agencies);
    std::vector<std::string> skipped;
    for (const auto& s : feed->skipped_files) skipped.push_back(s.file);
    EXPECT_EQ(skipped, want.loaded->skipped);
    std::vector<std::pair<std::string, int>> dropped;
    // `first_line` is cast to int to match the table's pairs.
    for (const auto& d : feed->dropped_rows) dropped.emplace_back(d.file, static_cast<int>(d.first_line));
    EXPECT_EQ(dropped, want.loaded->dropped);

    // No silent loss: without a note for the table, every row of stops.txt
    // and routes.txt is in the feed.
    if (fs::is_directory(path)) {
      for (const auto& [table, count] :
           {std::pair<std::string, std::size_t>{"stops.txt", feed->stops.size()}, {"routes.txt", feed->routes.size()}}) {
        bool noted = false;
        // A dropped-row note for the table exempts it from the count check.
        for (const auto& d : feed->dropped_rows) noted = noted || d.file == table;
        if (!noted) {
          // The feed's row count is compared with the untyped CSV count, so a row lost in
          // conversion without a note shows up as a difference.
          EXPECT_EQ(count, csv_rows(fs::path(path) / table)) << table;
        }
      }
    }
  }
}
