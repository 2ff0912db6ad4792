// What hostile input can make the feed reader hold: a record that never
// ends, an entry that inflates beyond what it declares, an archive that
// declares too much, sizes that would drive large reservations, tables too
// large to hold whole.  Each ends in a clear error (or a table that is not
// held) at a bound far above real feeds; the tests set small bounds through
// ScopedReadLimits instead of building huge inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pelmor_gtfs/csv/reader.hpp"
#include "pelmor_gtfs/error.hpp"
#include "pelmor_gtfs/limits.hpp"
#include "pelmor_gtfs/model.hpp"
#include "pelmor_gtfs/read/source.hpp"
#include "csv_transcript.hpp"
#include "read_fixtures.hpp"

using namespace pelmor_gtfs;
using namespace pelmor_gtfs::read;
using pelmor_gtfs::testing::entries_of;
using pelmor_gtfs::testing::read_one;
using pelmor_gtfs::testing::read_whole;
using pelmor_gtfs::testing::transcript;
using pelmor_gtfs::testing::Files;
using pelmor_gtfs::testing::small_feed;
using pelmor_gtfs::testing::kCentralInflatedSize;
using pelmor_gtfs::testing::kLocalInflatedSize;
using pelmor_gtfs::testing::patch_entry_field;
using pelmor_gtfs::testing::TempDir;
using pelmor_gtfs::testing::write_dir;
using pelmor_gtfs::testing::write_file;
using pelmor_gtfs::testing::write_zip;

namespace {

std::string chain_of(const std::expected<model::Feed, Error>& feed) {
  return feed ? std::string("(loaded)") : error_chain(feed.error());
}

// ---- CSV records read whole and streamed ----

// A streamed input that can also go on for ever, and what the reader asked
// of it.
struct Feeder {
  std::string_view text;
  char endless = 0;  // once `text` is given, this byte for ever (0: the input ends)
  std::size_t step = 1 << 20;
  std::size_t given = 0;
  std::size_t largest_ask = 0;

  csv::Pull pull() {
    return [this](char* dst, std::size_t capacity) {
      largest_ask = std::max(largest_ask, capacity);
      std::size_t n = std::min(capacity, step);
      if (given < text.size()) {
        n = std::min(n, text.size() - given);
        text.substr(given, n).copy(dst, n);
      } else if (endless != 0) {
        std::memset(dst, endless, n);
      } else {
        n = 0;
      }
      given += n;
      return n;
    };
  }
};

// The header as a Record, the rest as Fields (the fast path).
std::vector<std::string> read_streamed(Feeder& feeder, csv::ReaderOptions options, std::size_t piece) {
  csv::Reader reader(feeder.pull(), options, piece);
  return pelmor_gtfs::testing::read_header_then_fields(reader);
}

std::string too_long(std::uint64_t record, std::uint64_t line, std::uint64_t byte, std::size_t bound) {
  return "error: CSV parse error: record " + std::to_string(record) + " (line: " + std::to_string(line) +
         ", byte: " + std::to_string(byte) + "): record longer than " + std::to_string(bound) + " bytes";
}

// ---- Zip archives with doctored sizes ----

// Makes the archive at `path` declare `size` inflated bytes for entry
// `name`, in its local header and in the central directory; its data stay.
void declare_size(const std::string& path, const std::string& name, std::uint32_t size) {
  ASSERT_EQ(patch_entry_field(path, name, kCentralInflatedSize, kLocalInflatedSize, size), 2) << name;
}

std::size_t total_size(const Files& files) {
  std::size_t n = 0;
  for (const auto& [name, content] : files) n += content.size();
  return n;
}

}  // namespace

// A record of exactly the bound, line ending included, is read; one byte
// more is refused at its position, read whole or streamed in any pieces,
// and the reader reads nothing after it.
TEST(ReadBounds, RecordAtTheBoundIsReadAndOneByteMoreIsRefused) {
  constexpr std::size_t L = 32;
  const std::string a31(31, 'a'), a32(32, 'a');
  struct Case {
    std::string input;
    std::string last;  // the transcript's last line
  };
  const std::vector<Case> cases{
      // LF ending: 31 + 1 bytes fit, 32 + 1 do not.
      {"h\n" + a31 + "\nb\n", "2/3/34:b|"},
      {"h\n" + a32 + "\nb\n", too_long(1, 2, 2, L)},
      // CR LF ending: 30 + 2 bytes fit, 31 + 2 do not.
      {"h\r\n" + std::string(30, 'a') + "\r\nb\r\n", "2/3/35:b|"},
      {"h\r\n" + a31 + "\r\nb\r\n", too_long(1, 2, 3, L)},
      // The last record without an ending.
      {"h\n" + a32, "1/2/2:" + a32 + "|"},
      {"h\n" + a32 + "a", too_long(1, 2, 2, L)},
      // A quoted field over two lines: 1 + 10 + 1 + 18 + 1 + 1 bytes fit.
      {"h\n\"" + std::string(10, 'a') + "\n" + std::string(18, 'a') + "\"\nb\n", "2/4/34:b|"},
      {"h\n\"" + std::string(10, 'a') + "\n" + std::string(19, 'a') + "\"\nb\n", too_long(1, 2, 2, L)},
      // A quote that never closes: too long before it is unterminated.
      {"h\n\"" + std::string(40, 'a'), too_long(1, 2, 2, L)},
      {"h\n\"aaaaa", "error: CSV parse error: record 1 (line: 2, byte: 2): quoted field not closed before the end of "
                     "the input"},
      // A blank line counts like a record.
      {"h\n" + std::string(31, ' ') + "\nb\n", "1/3/34:b|"},
      {"h\n" + std::string(40, ' ') + "\nb\n", too_long(1, 2, 2, L)},
      {"h\n" + std::string(40, ' '), too_long(1, 2, 2, L)},
      // The header too.
      {a32 + "\nb\n", too_long(0, 1, 0, L)},
      // Many records below the bound add up to far more than it.
      {[] {
         std::string s = "h,i\n";
         for (int k = 0; k < 100; ++k) s += "aaaaaaaaaaaaaaa,bbbbbbbbbbbbbbb\n";
         return s + "b,c\n";
       }(),
       "101/102/3204:b|c|"},
  };
  for (const auto& c : cases) {
    csv::ReaderOptions options{.flexible = true};
    options.max_record_bytes = L;
    const auto whole = read_whole(c.input, options);
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(whole.back(), c.last) << c.input;
    for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
      Feeder feeder{.text = c.input, .step = step};
      EXPECT_EQ(read_streamed(feeder, options, 16), whole) << c.input << " in pieces of " << step;
    }
  }

  // Nothing is read after the error.
  csv::ReaderOptions options{.flexible = true};
  options.max_record_bytes = L;
  const std::string input = "h\n" + a32 + "\nb\n";
  csv::Reader reader(input, options);
  csv::Record rec;
  ASSERT_TRUE(reader.read(rec).value());
  EXPECT_FALSE(reader.read(rec).has_value());
  const auto after = reader.read(rec);
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(*after);
}

// An input that never ends (no line ending, a quote never closed, endless
// spaces) is refused after about twice the bound has been read, never
// asking for more than that at once.
TEST(ReadBounds, EndlessRecordEndsInAnErrorAfterBoundedReading) {
  constexpr std::size_t L = std::size_t{1} << 20;
  constexpr std::size_t kPiece = std::size_t{1} << 18;
  const ScopedReadLimits limits(ReadLimits{.record_bytes = L});
  struct Endless {
    const char* start;
    char then;
    std::uint64_t byte;  // where the endless record begins
  };
  for (const auto& [start, then, byte] : {Endless{"h\nx", 'a', 2}, Endless{"h\n\"", 'a', 2}, Endless{"h\n", ' ', 2},
                                          Endless{"h,i\n\"a\",\"", '\n', 4}}) {
    Feeder feeder{.text = start, .endless = then};
    const auto got = read_streamed(feeder, csv::ReaderOptions{.flexible = true}, kPiece);
    ASSERT_EQ(got.size(), 2u) << start;
    EXPECT_EQ(got.back(), too_long(1, 2, byte, L)) << start;
    EXPECT_LE(feeder.given, 2 * L + kPiece) << start;
    EXPECT_LE(feeder.largest_ask, 2 * L) << start;
  }

  // The default bound: 16 MiB.
  ASSERT_EQ(kMaxRecordBytes, std::size_t{16} << 20);
  const ScopedReadLimits defaults(ReadLimits{});
  Feeder feeder{.text = "h\n", .endless = 'a'};
  const auto got = read_streamed(feeder, csv::ReaderOptions{}, kPiece);
  EXPECT_EQ(got.back(), too_long(1, 2, 2, kMaxRecordBytes));
  EXPECT_LE(feeder.given, 2 * kMaxRecordBytes + kPiece);
}

// Blank lines are consumed as they are passed: however many there are, the
// streamed reader's window does not grow to hold them.
TEST(ReadBounds, BlankLinesDoNotPileUpInTheWindow) {
  for (const std::string blank : {"\n", " \t\r\n", "\r"}) {
    std::string input = "h\n";
    for (int k = 0; k < 50000; ++k) input += blank;
    input += "x\n";
    Feeder feeder{.text = input, .step = 16};
    const auto got = read_streamed(feeder, csv::ReaderOptions{.flexible = true}, 16);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got.back(), "1/50002/" + std::to_string(input.size() - 2) + ":x|");
    EXPECT_LE(feeder.largest_ask, 32u) << "window grew over blank lines";
  }
}

// Through a whole read: an over-long record is the CSV error of its table,
// fatal in a core table (the lenient re-read cannot save it either), a note
// in an optional one; below the bound the same feed reads as ever.
TEST(ReadBounds, OverlongRecordIsTheCsvErrorOfItsTable) {
  TempDir tmp;
  const std::string name(300, 'n');
  Files core = small_feed();
  core["stops.txt"] =
      "stop_id,stop_name,stop_lat,stop_lon,parent_station\n"
      "P,Station,48.0,2.0,\n"
      "S1," + name + ",48.1,2.1,P\n"
      "S2,Two,48.2,2.2,\n"
      "S3,Three,48.3,2.3,\n";
  const std::size_t s1_at = core["stops.txt"].find("S1,");
  Files optional = small_feed();
  optional["fare_rules.txt"] = "fare_id,route_id\nF" + name + ",R1\n";

  for (const bool zipped : {false, true}) {
    const std::string tag = zipped ? "zip" : "dir";
    std::string core_path = write_dir(tmp, "core-" + tag, core), optional_path = write_dir(tmp, "opt-" + tag, optional);
    if (zipped) {
      write_zip(core_path += ".zip", entries_of(core));
      write_zip(optional_path += ".zip", entries_of(optional));
    }
    {
      const ScopedReadLimits limits(ReadLimits{.record_bytes = 256});
      const auto failed = read_one(core_path);
      EXPECT_EQ(chain_of(failed), "could not read GTFS feed '" + core_path +
                                      "': invalid record in stops.txt at line 3: " +
                                      too_long(2, 3, s1_at, 256).substr(7));
      const auto noted = read_one(optional_path);
      ASSERT_TRUE(noted.has_value()) << chain_of(noted);
      ASSERT_EQ(noted->skipped_files.size(), 1u);
      EXPECT_EQ(noted->skipped_files[0],
                (model::SkippedFile{"fare_rules.txt",
                                    "invalid record in fare_rules.txt at line 2: " + too_long(1, 2, 17, 256).substr(7), 0,
                                    false}));
    }
    const auto whole = read_one(core_path);
    ASSERT_TRUE(whole.has_value()) << chain_of(whole);
    EXPECT_EQ(whole->stops[1].name, name);
    const auto quiet = read_one(optional_path);
    ASSERT_TRUE(quiet.has_value()) << chain_of(quiet);
    EXPECT_TRUE(quiet->skipped_files.empty());
  }
}

// With the default bound, a 20 MiB line in an archive is refused (and its
// few KB of compressed bytes do not make the reader hold the line).
TEST(ReadBounds, DefaultBoundRefusesATwentyMiBLine) {
  TempDir tmp;
  Files f = small_feed();
  const std::string head = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\nT1,08:00:00,08:00:00,S1,1\n";
  f["stop_times.txt"] = head + "T1,08:10:00,08:10:00,S" + std::string(20u << 20, '2') + ",2\n";
  const std::string zip = tmp / "long.zip";
  write_zip(zip, entries_of(f));
  EXPECT_EQ(chain_of(read_one(zip)), "could not read GTFS feed '" + zip +
                                         "': invalid record in stop_times.txt at line 3: " +
                                         too_long(2, 3, head.size(), kMaxRecordBytes).substr(7));
}

// A zip entry that inflates beyond the size it declares fails as an archive
// error: fatal for a core table, a note for an optional one, and nothing
// for a whole-table read.  Declaring more than it holds is no error.
TEST(ReadBounds, EntryInflatingBeyondItsDeclaredSizeFails) {
  TempDir tmp;
  Files f = small_feed();
  const std::string core = tmp / "core.zip";
  write_zip(core, entries_of(f));
  declare_size(core, "stop_times.txt", 10);
  EXPECT_EQ(chain_of(read_one(core)), "could not read GTFS feed '" + core +
                                          "': could not read stop_times.txt in zip archive " + core +
                                          ": the entry inflates beyond its declared size of 10 bytes");
  auto opened = open_source(core);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(table_bytes(opened->source, "stop_times.txt"), std::nullopt);
  EXPECT_EQ(table_bytes(opened->source, "trips.txt"), f["trips.txt"]);

  f["translations.txt"] = "table_name,field_name,language,translation\nstops,stop_name,fr,Un\n";
  const std::string optional = tmp / "optional.zip";
  write_zip(optional, entries_of(f));
  declare_size(optional, "translations.txt", 0);
  declare_size(optional, "stops.txt", static_cast<std::uint32_t>(f["stops.txt"].size() + 1000));
  const auto noted = read_one(optional);
  ASSERT_TRUE(noted.has_value()) << chain_of(noted);
  EXPECT_EQ(noted->stops.size(), 4u);
  ASSERT_EQ(noted->skipped_files.size(), 1u);
  EXPECT_EQ(noted->skipped_files[0],
            (model::SkippedFile{"translations.txt",
                                "could not read translations.txt in zip archive " + optional +
                                    ": the entry inflates beyond its declared size of 0 bytes",
                                0, true}));
}

// The inflated sizes an archive declares are added up before anything is
// inflated: at the bound the feed reads, above it the archive is refused.
TEST(ReadBounds, ArchiveDeclaringMoreThanTheBoundIsRefusedAsAWhole) {
  TempDir tmp;
  Files f = small_feed();
  f["shapes.txt"] = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\nSH,48.0,2.0,1\n";
  const std::string zip = tmp / "feed.zip";
  write_zip(zip, entries_of(f));
  const std::uint64_t total = total_size(f);
  {
    const ScopedReadLimits limits(ReadLimits{.archive_bytes = total});
    EXPECT_EQ(chain_of(read_one(zip)), "(loaded)");
  }
  {
    const ScopedReadLimits limits(ReadLimits{.archive_bytes = total - 1});
    const auto refused = read_one(zip);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().parser->kind, ParserError::Kind::Archive);
    EXPECT_EQ(error_chain(refused.error()), "could not read GTFS feed '" + zip + "': could not read zip archive " + zip +
                                                ": the entries declare more than " + std::to_string(total - 1) +
                                                " inflated bytes in all (the limit for one archive)");
  }
  // A table that is never read (shapes.txt) counts as well.
  declare_size(zip, "shapes.txt", 0xFFFFFFF0u);
  const ScopedReadLimits limits(ReadLimits{.archive_bytes = std::uint64_t{1} << 30});
  EXPECT_EQ(read_one(zip).error().parser->kind, ParserError::Kind::Archive);
}

// Sizes that a source states reserve no more than the rows or bytes seen
// justify: an entry that declares 4 GiB for 5000 rows, one that declares
// just under 1 GiB for a few bytes, a sparse file of 512 GiB.
TEST(ReadBounds, StatedSizesDoNotDriveLargeReservations) {
  TempDir tmp;
  std::string times = "trip_id,stop_id,arrival_time,departure_time,stop_sequence\n";
  for (int k = 0; k < 5000; ++k) times += "T1,S1,08:00:00,08:00:00," + std::to_string(k) + "\n";
  std::string stops = "stop_id\n";  // compressible: a stored entry is held to its size by the archive library
  for (int k = 0; k < 100; ++k) stops.append("S").append(std::to_string(k)).append("\n");
  const std::string zip = tmp / "claims.zip";
  write_zip(zip, {{"stop_times.txt", times, false}, {"stops.txt", stops, false}});
  declare_size(zip, "stop_times.txt", 0xFFFFFFF0u);
  declare_size(zip, "stops.txt", 0x3FFFFFFFu);
  auto opened = open_source(zip);
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(opened->raw.stop_times.has_value());
  EXPECT_EQ(opened->raw.stop_times->rows.size(), 5000u);
  EXPECT_LE(opened->raw.stop_times->rows.capacity(), 4096 * kReserveRowsPerRowRead);
  const auto stop_bytes = table_bytes(opened->source, "stops.txt");
  ASSERT_TRUE(stop_bytes.has_value());
  EXPECT_EQ(*stop_bytes, stops);
  EXPECT_LE(stop_bytes->capacity(), kMaxBufferReserveBytes);

  const std::string dir = write_dir(tmp, "sparse", {{"stops.txt", ""}});
  std::error_code ec;
  std::filesystem::resize_file(dir + "/stops.txt", std::uintmax_t{512} << 30, ec);
  if (ec) GTEST_SKIP() << "no sparse files here: " << ec.message();
  const Source source{Source::Kind::Directory, dir, {}};
  EXPECT_EQ(table_bytes(source, "stops.txt"), std::nullopt);
}

// Tables held whole (the lenient re-read of a failed table, the files of a
// directory rebuilt for the colour retry) are held only up to the bound: at
// it the repair works, one byte below it does not happen and the strict
// read's error stands.
TEST(ReadBounds, TablesAreHeldWholeOnlyUpToTheBound) {
  TempDir tmp;
  // A stop time whose time cannot be read: the lenient re-read drops its trip.
  Files bad_row = small_feed();
  bad_row["stop_times.txt"] =
      "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
      "T1,08:00:00,08:00:00,S1,1\n"
      "T1,08:10:00,08:10:00,S2,2\n"
      "T2,9h,09:00:00,S2,1\n"
      "T2,09:10:00,09:10:00,S3,2\n"
      "T3,10:00:00,10:00:00,S1,1\n"
      "T3,10:20:00,10:20:00,S3,2\n";
  const std::uint64_t table = bad_row["stop_times.txt"].size();
  std::string dir = write_dir(tmp, "bad-row", bad_row);
  const std::string zip = dir + ".zip";
  write_zip(zip, entries_of(bad_row));
  for (const std::string& path : {dir, zip}) {
    {
      const ScopedReadLimits limits(ReadLimits{.held_bytes = table});
      const auto feed = read_one(path);
      ASSERT_TRUE(feed.has_value()) << chain_of(feed);
      ASSERT_EQ(feed->dropped_rows.size(), 1u);
      EXPECT_EQ(feed->trips.size(), 2u);
    }
    const ScopedReadLimits limits(ReadLimits{.held_bytes = table - 1});
    const auto feed = read_one(path);
    ASSERT_FALSE(feed.has_value());
    EXPECT_EQ(feed.error().parser->kind, ParserError::Kind::Csv);
    EXPECT_EQ(feed.error().parser->file, "stop_times.txt");
  }

  // A colour the parser refuses: the directory is rebuilt, every file held.
  Files colours = small_feed();
  colours["routes.txt"] =
      "route_id,agency_id,route_short_name,route_long_name,route_type,route_color\n"
      "R1,A,1,First,3,#FF0000\n"
      "R2,A,2,Second,700,00FF00\n";
  dir = write_dir(tmp, "colours", colours);
  {
    const ScopedReadLimits limits(ReadLimits{.held_bytes = total_size(colours)});
    const auto feed = read_one(dir);
    ASSERT_TRUE(feed.has_value()) << chain_of(feed);
    EXPECT_EQ(feed->routes.size(), 2u);
  }
  const ScopedReadLimits limits(ReadLimits{.held_bytes = total_size(colours) - 1});
  const auto feed = read_one(dir);
  ASSERT_FALSE(feed.has_value());
  EXPECT_EQ(feed.error().parser->file, "routes.txt");
}
