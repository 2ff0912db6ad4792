/*
 * Checks how feeds are found and read from directories and zip archives: open_source and
 * table_bytes locate tables, archive damage is reported with the archive path and stored entry
 * name, and a second read without route colours is made when routes.txt is refused. Fixtures come
 * from read_fixtures.hpp: write_dir and write_zip build feeds in a TempDir, patch_entry_field
 * damages an archive, and read_one or read_source runs the reader. Later tests cover missing and
 * optional tables, several paths in one from_paths call, parser decisions on duplicate ids and
 * loose CSV, and table names that are FIFOs rather than files.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>

#include "pelmor_gtfs/error.hpp"
#include "pelmor_gtfs/model.hpp"
#include "pelmor_gtfs/read/read.hpp"
#include "pelmor_gtfs/read/source.hpp"
#include "read_fixtures.hpp"

using namespace pelmor_gtfs;
using namespace pelmor_gtfs::read;
using pelmor_gtfs::testing::entries_of;
using pelmor_gtfs::testing::read_one;
using pelmor_gtfs::testing::Files;
using pelmor_gtfs::testing::read_source;
using pelmor_gtfs::testing::small_feed;
using pelmor_gtfs::testing::TempDir;
using pelmor_gtfs::testing::write_dir;
using pelmor_gtfs::testing::write_file;
using pelmor_gtfs::testing::write_zip;
using pelmor_gtfs::testing::ZipEntry;
using pelmor_gtfs::testing::kCentralCompressedSize;
using pelmor_gtfs::testing::kCentralInflatedSize;
using pelmor_gtfs::testing::kCentralLocalOffset;
using pelmor_gtfs::testing::kNoField;
using pelmor_gtfs::testing::patch_entry_field;

namespace {

// routes.txt with a colour the parser refuses (number sign).
Files feed_with_hash_colours() {
  Files f = small_feed();
  // R1's colours carry a number sign, which the parser refuses; R2's are plain hex.
  f["routes.txt"] =
      "route_id,agency_id,route_short_name,route_long_name,route_type,route_color,route_text_color\n"
      "R1,A,1,First,3,#FF0000,#FFFFFF\n"
      "R2,A,2,Second,700,00FF00,000000\n";
  return f;
}

// The calendar as calendar_dates only, plus a feed_info and frequencies, so
// that losing any optional table in a rebuild shows.
Files feed_with_optional_tables(Files f) {
  // Taken by value so the caller's table set stays as it was; calendar.txt is removed so the
  // services rest on calendar_dates.txt alone.
  f.erase("calendar.txt");
  f["calendar_dates.txt"] = "service_id,date,exception_type\nWK,20240102,1\n";
  f["feed_info.txt"] = "feed_publisher_name,feed_publisher_url,feed_lang,feed_version\nPub,http://p,en,v7\n";
  f["frequencies.txt"] = "trip_id,start_time,end_time,headway_secs\nT3,06:00:00,07:00:00,1800\n";
  return f;
}

}  // namespace

TEST(FeedSources, ArchiveWithFilesInAFolderAndASymlinkToIt) {
  TempDir tmp;
  const std::string zip = tmp / "feed.zip";
  write_zip(zip, entries_of(small_feed(), "gtfs/"));
  const std::string link = tmp / "link.zip";
  // The same archive is read through a symbolic link to check that the link is followed.
  std::filesystem::create_symlink(zip, link);
  for (const auto& path : {zip, link}) {
    const auto feed = read_one(path);
    ASSERT_TRUE(feed.has_value()) << error_chain(feed.error());
    EXPECT_EQ(feed->stops.size(), 4u);
    EXPECT_EQ(feed->trips.size(), 3u);
    EXPECT_EQ(feed->feed_count, 1);
  }
  auto opened = open_source(link);
  ASSERT_TRUE(opened.has_value());
  // The link resolves to an archive, not to a directory or an error.
  EXPECT_EQ(opened->source.kind, Source::Kind::Archive);
}

TEST(FeedSources, NonexistentPathFailsWithNeitherFileNorDirectory) {
  TempDir tmp;
  const std::string missing = tmp / "nope.zip";
  const auto feed = read_one(missing);
  ASSERT_FALSE(feed.has_value());
  EXPECT_EQ(feed.error().kind, Error::Kind::FeedRead);
  EXPECT_EQ(feed.error().path, missing);
  // The path appears twice: once for the feed and once in the reader's own message.
  EXPECT_EQ(error_chain(feed.error()), "could not read GTFS feed '" + missing + "': Could not read GTFS: " + missing +
                                           " is neither a file nor a directory");
}

TEST(FeedSources, NotAnArchiveFailsAsAWhole) {
  TempDir tmp;
  write_file(tmp / "junk.zip", "this is not a zip");
  const auto feed = read_one(tmp / "junk.zip");
  ASSERT_FALSE(feed.has_value());
  // The content is not a zip, so the archive as a whole fails rather than any entry.
  EXPECT_EQ(feed.error().parser->kind, ParserError::Kind::Archive);
}

// A damaged archive's error names the archive by its path and, when one
// entry is at fault, that entry as stored.
TEST(FeedSources, ArchiveErrorsNameTheArchiveAndTheEntry) {
  constexpr std::size_t kCentralCrc = 16;
  const std::string zip64 =
      ": its central-directory record gives a size or offset of 0xFFFFFFFF but no zip64 extra field to hold it";
  struct Case {
    const char* name;
    std::string folder;
    std::string entry;
    std::size_t field;
    std::uint32_t value;
    std::string problem;  // after "could not read {entry} in zip archive {path}"
  };
  const std::vector<Case> cases{
      {"inflated size", "", "stops.txt", kCentralInflatedSize, 0xFFFFFFFFu, zip64},
      {"compressed size", "", "trips.txt", kCentralCompressedSize, 0xFFFFFFFFu, zip64},
      {"local header offset", "", "agency.txt", kCentralLocalOffset, 0xFFFFFFFFu, zip64},
      {"inflated size in a folder", "gtfs/", "gtfs/stops.txt", kCentralInflatedSize, 0xFFFFFFFFu, zip64},
      {"checksum", "", "stop_times.txt", kCentralCrc, 0x12345678u, ": CRC error"},
      {"checksum in a folder", "gtfs/", "gtfs/routes.txt", kCentralCrc, 0x12345678u, ": CRC error"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh archive so one patch never carries into the next case.
    TempDir tmp;
    const std::string zip = tmp / "damaged.zip";
    write_zip(zip, entries_of(small_feed(), c.folder));
    // Only the central-directory record is patched, and exactly one record must match the stored
    // name.
    ASSERT_EQ(patch_entry_field(zip, c.entry, c.field, kNoField, c.value), 1) << c.name;
    const auto feed = read_one(zip);
    ASSERT_FALSE(feed.has_value()) << c.name;
    ASSERT_TRUE(feed.error().parser) << c.name;
    EXPECT_EQ(feed.error().parser->kind, ParserError::Kind::Archive) << c.name;
    // The entry is named as stored, folder prefix included.
    EXPECT_EQ(feed.error().parser->entry, c.entry) << c.name;
    EXPECT_EQ(error_chain(feed.error()),
              "could not read GTFS feed '" + zip + "': could not read " + c.entry + " in zip archive " + zip + c.problem)
        << c.name;
  }
  // A failure of the archive as a whole names no entry.
  const auto whole = ParserError::archive("a.zip", "Not a zip archive");
  // A whole-archive error's message names only the archive, without the detail text.
  EXPECT_EQ(whole.message(), "could not read zip archive a.zip");
  const auto entry = ParserError::archive_entry("a.zip", "gtfs/stops.txt", "CRC error");
  EXPECT_EQ(error_chain(entry), "could not read gtfs/stops.txt in zip archive a.zip: CRC error");
  EXPECT_EQ(entry.debug(), R"(Archive { file: "a.zip", entry: "gtfs/stops.txt", error: "CRC error" })");
}

TEST(FeedSources, TableBytesFindsTheFirstMatchingEntry) {
  TempDir tmp;
  const std::string zip = tmp / "two.zip";
  // Entries are in this order: a folder, two stops.txt in different folders, a routes.txt stored
  // as a link, and an old_routes.txt.
  write_zip(zip, {ZipEntry{"a/", "", false}, ZipEntry{"a/stops.txt", "first", false},
                  ZipEntry{"b/stops.txt", "second", false}, ZipEntry{"link/routes.txt", "x", true},
                  ZipEntry{"c/old_routes.txt", "old", false}});
  auto opened = open_source(zip);
  ASSERT_TRUE(opened.has_value());
  // The first matching entry in archive order wins, so b/stops.txt is never read.
  EXPECT_EQ(table_bytes(opened->source, "stops.txt"), "first");
  // old_routes.txt does not match either, since its last path component is not exactly routes.txt.
  EXPECT_EQ(table_bytes(opened->source, "routes.txt"), std::nullopt);  // symbolic links are passed over
  EXPECT_EQ(table_bytes(opened->source, "trips.txt"), std::nullopt);

  const std::string dir = write_dir(tmp, "d", {{"stops.txt", "abc"}});
  // A directory Source can be built directly from kind and path, with the last member left empty.
  Source source{Source::Kind::Directory, dir, {}};
  EXPECT_EQ(table_bytes(source, "stops.txt"), "abc");
  EXPECT_EQ(table_bytes(source, "routes.txt"), std::nullopt);
}

TEST(FeedReading, MissingAgencyLoadsWithANote) {
  TempDir tmp;
  Files f = small_feed();
  f.erase("agency.txt");
  const auto feed = read_one(write_dir(tmp, "feed", f));
  ASSERT_TRUE(feed.has_value()) << error_chain(feed.error());
  ASSERT_EQ(feed->skipped_files.size(), 1u);
  // The note equals a missing-file note for feed 0 that is not quiet; agency.txt is optional here.
  EXPECT_EQ(feed->skipped_files[0], (model::SkippedFile{"agency.txt", "the file is missing", 0, false}));
  EXPECT_TRUE(feed->agencies.empty());
}

TEST(FeedReading, ColourRetryFromDirectoryAndArchive) {
  TempDir tmp;
  const Files f = feed_with_hash_colours();
  const std::string dir = write_dir(tmp, "dir", f);
  const std::string zip = tmp / "feed.zip";
  write_zip(zip, entries_of(f, "nested/"));
  // The same tables are read from a directory and from an archive with a folder, so both rebuild
  // paths are checked.
  for (const auto& path : {dir, zip}) {
    const auto out = read_source(path);
    const auto& parsed = out.parsed;
    ASSERT_TRUE(parsed.has_value()) << path << ": " << error_chain(parsed.error());
    ASSERT_EQ(parsed->feed.routes.size(), 2u);
    for (const auto& r : parsed->feed.routes) EXPECT_FALSE(r.route_color.has_value());
    EXPECT_TRUE(out.skipped.empty());
    // Reading again without colours is not reported as a skipped file or as dropped rows.
    EXPECT_TRUE(out.dropped.empty());
  }
}

// A feed directory whose files are symbolic links (as some tools assemble
// them): the colour rebuild must take the linked files, or the second read
// would lose calendar_dates.txt, feed_info.txt and frequencies.txt (or
// report a present core file as missing).
TEST(FeedReading, ColourRetryFollowsSymlinksInADirectory) {
  TempDir tmp;
  const Files f = feed_with_optional_tables(feed_with_hash_colours());
  const std::string store = write_dir(tmp, "store", f);
  const std::string dir = tmp / "links";
  std::filesystem::create_directories(dir);
  for (const auto& [name, content] : f) std::filesystem::create_symlink(store + "/" + name, dir + "/" + name);
  // The folder link is named like no table and must be passed over during the rebuild.
  std::filesystem::create_directory_symlink(store, dir + "/sub");  // a link to a folder is not a table

  const auto parsed = read_source(dir).parsed;
  ASSERT_TRUE(parsed.has_value()) << error_chain(parsed.error());
  EXPECT_EQ(parsed->feed.calendar_dates.size(), 1u);
  ASSERT_EQ(parsed->feed.feed_info.size(), 1u);
  EXPECT_EQ(parsed->feed.feed_info[0].feed_version, "v7");
  EXPECT_EQ(parsed->frequencies.size(), 1u);
  // The core tables survive the rebuild too, not only the optional ones.
  EXPECT_EQ(parsed->feed.agencies.size(), 1u);
  for (const auto& r : parsed->feed.routes) EXPECT_FALSE(r.route_color.has_value());
}

// Only an entry named exactly routes.txt (last path component) is rewritten:
// a resource fork or an old copy whose name merely ends in routes.txt is
// copied as stored, even when it is not CSV at all.
TEST(FeedReading, ArchiveRebuildRewritesOnlyRoutesTxt) {
  TempDir tmp;
  const Files f = feed_with_optional_tables(feed_with_hash_colours());
  std::vector<ZipEntry> entries{{"__MACOSX/", "", false},
                                {"__MACOSX/._routes.txt", std::string("\0\x05\x16\x07\xff\xfe bin", 10), false},
                                {"old_routes.txt", "a,b\n1,2,3\n", false}};
  for (auto& e : entries_of(f)) entries.push_back(e);
  const std::string zip = tmp / "mac.zip";
  write_zip(zip, entries);

  const auto parsed = read_source(zip).parsed;
  ASSERT_TRUE(parsed.has_value()) << error_chain(parsed.error());
  ASSERT_EQ(parsed->feed.routes.size(), 2u);
  for (const auto& r : parsed->feed.routes) EXPECT_FALSE(r.route_color.has_value());
  EXPECT_EQ(parsed->feed.calendar_dates.size(), 1u);
  EXPECT_EQ(parsed->frequencies.size(), 1u);

  auto opened = open_source(zip);
  ASSERT_TRUE(opened.has_value());
  const auto rebuilt = rebuild_without_colours(opened->source);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error();
  // The rebuilt bytes are read as an archive under the original path, and routes.txt must be found
  // in them.
  auto again = read_archive_bytes(*rebuilt, zip);
  ASSERT_TRUE(again.has_value());
  ASSERT_TRUE(again->routes.has_value());
}

TEST(FeedReading, RetryRunsForNonColourFailuresAndLeavesThemToRecovery) {
  TempDir tmp;
  Files f = small_feed();
  // route_type "tram" is not a number; the retry without colours cannot fix it, so the row is left
  // to lenient recovery.
  f["routes.txt"] += "R3,A,3,Third,tram,,\n";
  const auto feed = read_one(write_dir(tmp, "feed", f));
  ASSERT_TRUE(feed.has_value()) << error_chain(feed.error());
  ASSERT_EQ(feed->dropped_rows.size(), 1u);
  EXPECT_EQ(feed->dropped_rows[0].file, "routes.txt");
  EXPECT_EQ(feed->routes.size(), 2u);
}

TEST(FeedReading, OptionalTablesNotesAndFatalFrequencies) {
  TempDir tmp;
  Files f = small_feed();
  // A blank fare_id fails the table; the header "fare_id,route_id\n" is 17 bytes, so record 1
  // starts at byte 17.
  f["fare_rules.txt"] = "fare_id,route_id\n,R1\n";
  // A short row and invalid UTF-8 make translations.txt fail too, but its note is quiet.
  f["translations.txt"] = "table_name,field_name,language,translation\nstops\n\xff,x,y,z\n";
  f["transfers.txt"] = "from_stop_id,to_stop_id,transfer_type\nS1,S2,2\n";
  // A blank feed_publisher_name skips feed_info.txt, leaving feed_info empty.
  f["feed_info.txt"] = "feed_publisher_name,feed_version\n,v1\n";
  const auto feed = read_one(write_dir(tmp, "feed", f));
  ASSERT_TRUE(feed.has_value()) << error_chain(feed.error());
  // transfers.txt parses, so three tables are skipped, noted in this order.
  ASSERT_EQ(feed->skipped_files.size(), 3u);
  EXPECT_EQ(feed->skipped_files[0].file, "fare_rules.txt");
  EXPECT_FALSE(feed->skipped_files[0].quiet);
  EXPECT_NE(feed->skipped_files[0].reason.find("CSV deserialize error: record 1 (line: 2, byte: 17): field 0"),
            std::string::npos)
      << feed->skipped_files[0].reason;
  EXPECT_EQ(feed->skipped_files[1].file, "translations.txt");
  EXPECT_TRUE(feed->skipped_files[1].quiet);
  EXPECT_EQ(feed->skipped_files[2].file, "feed_info.txt");
  EXPECT_TRUE(feed->feed_info.empty());

  f.erase("feed_info.txt");
  f["feed_info.txt"] = "feed_publisher_name,feed_version\nPub,v1\n";
  // Unlike the optional tables above, a bad frequencies.txt fails the whole read.
  f["frequencies.txt"] = "trip_id,start_time,end_time,headway_secs\nT1,6:00:00,later,600\n";
  const auto bad = read_one(write_dir(tmp, "feed2", f));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().parser->file, "frequencies.txt");
}

TEST(FeedReading, SeveralPathsGetFeedIndicesAndEmptyListGivesEmptyFeed) {
  TempDir tmp;
  const std::string a = write_dir(tmp, "a", small_feed());
  Files fb = small_feed();
  fb.erase("agency.txt");
  const std::string b = write_dir(tmp, "b", fb);
  const std::vector<std::string> paths{a, b};
  const auto feed = model::Feed::from_paths(paths);
  ASSERT_TRUE(feed.has_value()) << error_chain(feed.error());
  EXPECT_EQ(feed->feed_count, 2);
  // Four stops from each feed; feed b lacks agency.txt but still loads.
  EXPECT_EQ(feed->stops.size(), 8u);
  EXPECT_EQ(feed->stops.front().feed, 0);
  EXPECT_EQ(feed->stops.back().feed, 1);
  ASSERT_EQ(feed->skipped_files.size(), 1u);
  // The missing-agency note carries the index of the feed it came from.
  EXPECT_EQ(feed->skipped_files[0].feed, 1);

  // No paths gives an empty feed, not an error.
  const auto empty = model::Feed::from_paths(std::span<const std::string>());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->feed_count, 0);
  EXPECT_TRUE(empty->stops.empty());

  // The first failure stops the read; later paths are not read.
  const std::vector<std::string> bad{a, tmp / "missing", b};
  const auto failed = model::Feed::from_paths(bad);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().path, tmp / "missing");
}

TEST(FeedReading, ParserDecisions) {
  TempDir tmp;
  // Duplicate stop ids fail the conversion with both rows named.
  Files dup = small_feed();
  // Adds a second S2, giving a duplicate stop id.
  dup["stops.txt"] += "S2,Again,1,1,\n";
  const auto d = read_one(write_dir(tmp, "dup", dup));
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().parser->kind, ParserError::Kind::Invalid);
  EXPECT_NE(error_chain(d.error()).find("stop_id 'S2'"), std::string::npos);
  // A stop time of a trip that trips.txt lacks fails the same way.
  Files orphan = small_feed();
  // T9 is not in trips.txt; the row itself parses, so it is not dropped but fails the conversion.
  orphan["stop_times.txt"] += "T9,08:00:00,08:00:00,S1,1\n";
  const auto o = read_one(write_dir(tmp, "orphan", orphan));
  ASSERT_FALSE(o.has_value());
  EXPECT_NE(error_chain(o.error()).find("trip_id 'T9'"), std::string::npos);
  // Neither calendar file: calendar.txt is reported missing.
  Files nocal = small_feed();
  nocal.erase("calendar.txt");
  const auto n = read_one(write_dir(tmp, "nocal", nocal));
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(error_chain(n.error()), "could not read GTFS feed '" + (tmp / "nocal") + "': required file calendar.txt is missing");
  // Short rows, CR line ends, blank extra cells and a byte-order mark are fine.
  Files loose = small_feed();
  // CR line ends throughout; "P,Station" and "S2" are short rows, S1 has a blank extra cell, and
  // S3 has blank cells plus one of spaces.
  loose["stops.txt"] = "\xEF\xBB\xBFstop_id,stop_name,stop_lat,stop_lon,parent_station\rP,Station\rS1,One,1,2,P,\rS2\rS3,,,,,  \r";
  const auto l = read_one(write_dir(tmp, "loose", loose));
  ASSERT_TRUE(l.has_value()) << error_chain(l.error());
  EXPECT_EQ(l->stops.size(), 4u);
}

// A FIFO named like a table must neither block the read nor pass for a file.
TEST(FeedSources, NonRegularTableFilesAreRefusedWithoutReading) {
  TempDir tmp;
  Files f = small_feed();
  const std::string dir = write_dir(tmp, "feed", f);
  // transfers.txt is an optional table, so a FIFO in its place is skipped with a note.
  ASSERT_EQ(::mkfifo((dir + "/transfers.txt").c_str(), 0644), 0);
  const auto feed = read_one(dir);
  ASSERT_TRUE(feed.has_value()) << error_chain(feed.error());
  ASSERT_EQ(feed->skipped_files.size(), 1u);
  EXPECT_EQ(feed->skipped_files[0].file, "transfers.txt");
  EXPECT_NE(feed->skipped_files[0].reason.find("not a regular file"), std::string::npos);

  // A FIFO in place of the required stops.txt fails the read with an I/O error.
  std::filesystem::remove(dir + "/stops.txt");
  ASSERT_EQ(::mkfifo((dir + "/stops.txt").c_str(), 0644), 0);
  const auto bad = read_one(dir);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().parser->kind, ParserError::Kind::Io);
  Source source{Source::Kind::Directory, dir, {}};
  // table_bytes refuses the FIFO as well, rather than reading it.
  EXPECT_EQ(table_bytes(source, "stops.txt"), std::nullopt);
}
