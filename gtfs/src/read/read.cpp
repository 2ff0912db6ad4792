/*
 * Reads GTFS sources from paths into a single model::Feed. read_source opens one archive or
 * directory and, when routes.txt fails to parse as CSV, retries once with its colour columns
 * removed. It also fills in a missing agency.txt, records and discards the tables the model does
 * not use, and converts the rest. rebuild_without_colours builds that retry as fresh archive bytes
 * from either kind of source. from_paths runs read_source for each path in turn, appends each
 * result with append_source under one shared memory budget, and attaches the failing path to the
 * errors it returns.
 */
#include "pelmor_gtfs/read/read.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "pelmor_gtfs/csv/reader.hpp"
#include "pelmor_gtfs/limits.hpp"
#include "pelmor_gtfs/read/clean.hpp"
#include "pelmor_gtfs/read/lenient.hpp"
#include "pelmor_gtfs/read/merge.hpp"
#include "zip_archive.hpp"

namespace pelmor_gtfs::read {
namespace {

// Entry names are text: invalid UTF-8 sequences become U+FFFD.
std::string lossy_utf8(std::string_view s) {
  // Example: if valid_utf8 reports bad = 2 for "ab\xFF\x80c", the result is "ab", then U+FFFD,
  // then "c": the stray 0x80 is skipped along with the lead byte.
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    std::size_t bad = 0;
    if (csv::valid_utf8(s, &bad)) {
      out.append(s);
      break;
    }
    out.append(s.substr(0, bad));
    out.append("\xEF\xBF\xBD");
    // Skip the invalid lead byte and any continuation bytes after it.
    std::size_t skip = 1;
    while (bad + skip < s.size() && (static_cast<unsigned char>(s[bad + skip]) & 0xC0) == 0x80 && skip < 4) ++skip;
    // At most three continuation bytes follow a lead byte in UTF-8, which is why skip stops at 4.
    s.remove_prefix(bad + skip);
  }
  return out;
}

// Copies every archive entry unchanged except each file named routes.txt, which is read, stripped
// of colour columns and added again under the same name.
std::expected<std::string, std::string> rebuild_archive(const Source& source) {
  // The duplicate gives the reopened archive its own descriptor rather than sharing
  // source.archive's.
  const int dup = source.archive.duplicate();
  if (dup < 0) return std::unexpected(std::string(std::strerror(errno)));
  auto archive = zipfile::Archive::open_fd(dup);
  if (!archive) return std::unexpected(std::move(archive.error().detail));
  auto writer = zipfile::Writer::create();
  if (!writer) return std::unexpected(writer.error());
  auto count = archive->entry_count();
  if (!count) return std::unexpected(count.error());
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto name = archive->name(i);
    if (!name) return std::unexpected(name.error());
    // routes.txt is 10 characters long, so shorter names are copied as stored without looking at
    // their last component; folders and symbolic links are copied as stored as well.
    const bool as_stored = zipfile::is_folder_name(*name) || archive->is_symlink(i) || name->size() < 10 ||
                           zipfile::last_component(*name) != "routes.txt";
    if (as_stored) {
      if (auto done = writer->copy_raw(*archive, i); !done) return std::unexpected(done.error());
      continue;
    }
    auto bytes = archive->read(i, read_limits().held_bytes);
    if (!bytes) return std::unexpected(bytes.error());
    auto rewritten = without_colour_columns(*bytes);
    if (!rewritten) return std::unexpected(rewritten.error());
    if (auto done = writer->add(*name, std::move(*rewritten)); !done) return std::unexpected(done.error());
  }
  return std::move(*writer).finish();
}

// Packs the regular files at the top of the directory into a new archive and rewrites only a file
// named exactly routes.txt; subdirectories are left out.
std::expected<std::string, std::string> rebuild_directory(const Source& source) {
  DIR* dir = ::opendir(source.path.c_str());
  if (!dir) return std::unexpected(std::string(std::strerror(errno)));
  struct Closer {
    DIR* d;
    // Closes the directory on every return path below.
    ~Closer() { ::closedir(d); }
  } closer{dir};
  auto writer = zipfile::Writer::create();
  if (!writer) return std::unexpected(writer.error());
  // The writer holds every file until it finishes: all of them count
  // against what may be held in memory.
  const std::uint64_t max_held = read_limits().held_bytes;
  std::uint64_t held = 0;
  for (;;) {
    // readdir signals both the end and an error with null; only errno, cleared first, tells the
    // two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) return std::unexpected(std::string(std::strerror(errno)));
      break;
    }
    const std::string file = entry->d_name;
    if (file == "." || file == "..") continue;
    const std::string path = source.path + "/" + file;
    bool regular = false;
    if (entry->d_type == DT_REG) {
      regular = true;
    } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      // A symbolic link counts when it resolves to a regular file: a feed
      // directory assembled from links must not lose tables in the rebuild.
      struct stat st {};
      // stat follows the link, so a dangling link or a link to a directory is skipped.
      if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) regular = true;
    }
    if (!regular) continue;
    auto bytes = table_bytes(source, file);
    if (!bytes) return std::unexpected("cannot read " + path);
    // Example: with a cap of 100 bytes, files of 60 and then 50 bytes fail on the second.
    held += bytes->size();
    if (held > max_held)
      return std::unexpected(fmt::format("the files hold more than the {} bytes a rebuild may hold in memory", max_held));
    const std::string name = lossy_utf8(file);
    // The raw name is compared, so only a name that is exactly routes.txt is rewritten.
    if (file == "routes.txt") {
      auto rewritten = without_colour_columns(*bytes);
      if (!rewritten) return std::unexpected(rewritten.error());
      bytes = std::move(*rewritten);
    }
    if (auto done = writer->add(name, std::move(*bytes)); !done) return std::unexpected(done.error());
  }
  return std::move(*writer).finish();
}

}  // namespace

std::expected<std::string, std::string> rebuild_without_colours(const Source& source) {
  return source.kind == Source::Kind::Archive ? rebuild_archive(source) : rebuild_directory(source);
}

// Same as read_source, with the feed converted to the GtfsFeed form.
std::expected<ParsedSource, Error> read_gtfs(const std::string& path, model::FeedIndex feed,
                                             std::vector<model::SkippedFile>& skipped,
                                             std::vector<model::DroppedRows>& dropped,
                                             std::vector<model::BlankDefaults>& blanks) {
  auto read = read_source(path, feed, skipped, dropped, blanks);
  if (!read) return std::unexpected(std::move(read.error()));
  return ParsedSource{to_gtfs_feed(std::move(read->feed)), std::move(read->frequencies)};
}

std::expected<CompactSource, Error> read_source(const std::string& path, model::FeedIndex feed,
                                                std::vector<model::SkippedFile>& skipped,
                                                std::vector<model::DroppedRows>& dropped,
                                                std::vector<model::BlankDefaults>& blanks) {
  auto opened = open_source(path);
  if (!opened) return std::unexpected(Error::gtfs(std::move(opened.error())));
  const Source& source = opened->source;
  RawFeed& raw = opened->raw;

  // Colour retry.
  if (!raw.routes && raw.routes.error().is_csv()) {
    // If the rebuild fails, the first read stands, routes error included.
    if (auto rebuilt = rebuild_without_colours(source)) {
      auto second = read_archive_bytes(std::move(*rebuilt), source.path);
      if (!second) return std::unexpected(Error::gtfs(std::move(second.error())));
      // The whole first read is replaced, every table included, by the read of the rebuilt
      // archive.
      raw = std::move(*second);
    }
  }

  // Missing agencies.
  if (!raw.agencies && raw.agencies.error().is_missing_file()) {
    // An empty agency list lets conversion go on, and the skipped-file note is not quiet.
    raw.agencies = std::vector<AgencyRecord>{};
    skipped.push_back(model::SkippedFile{"agency.txt", "the file is missing", feed, false});
  }

  recover_tables(raw, source, feed, dropped, blanks);

  CompactSource out;
  // When frequencies.txt is absent, out.frequencies stays empty; when it is present but failed,
  // the read ends with its error.
  if (raw.frequencies) {
    if (!*raw.frequencies) return std::unexpected(Error::gtfs(std::move(raw.frequencies->error())));
    out.frequencies = std::move(**raw.frequencies);
  }
  raw.frequencies.reset();

  // A failed unused table becomes a skipped-file note, marked quiet for the last three; every such
  // table is then reset, so nothing of it reaches convert.
  const auto drop_unused = [&](UnusedTable& table, const char* file, bool quiet) {
    if (table && !*table) skipped.push_back(model::SkippedFile{file, error_chain(table->error()), feed, quiet});
    table.reset();
  };
  drop_unused(raw.fare_attributes, "fare_attributes.txt", false);
  drop_unused(raw.fare_rules, "fare_rules.txt", false);
  drop_unused(raw.fare_products, "fare_products.txt", false);
  drop_unused(raw.fare_media, "fare_media.txt", false);
  drop_unused(raw.rider_categories, "rider_categories.txt", false);
  drop_unused(raw.transfers, "transfers.txt", false);
  drop_unused(raw.pathways, "pathways.txt", false);
  drop_unused(raw.translations, "translations.txt", true);
  drop_unused(raw.ticketing_deep_links, "ticketing_deep_links.txt", true);
  drop_unused(raw.ticketing_identifiers, "ticketing_identifiers.txt", true);

  // A failed feed_info.txt is skipped like an unused table, unlike frequencies.txt, whose failure
  // ends the read.
  if (raw.feed_info && !*raw.feed_info) {
    skipped.push_back(model::SkippedFile{"feed_info.txt", error_chain(raw.feed_info->error()), feed, false});
    raw.feed_info.reset();
  }

  auto typed = convert(std::move(raw));
  if (!typed) return std::unexpected(Error::gtfs(std::move(typed.error())));
  out.feed = std::move(*typed);
  return out;
}

// Reads and appends each source in path order, tagged with its position as FeedIndex; the first
// failure ends the call and no partial feed is returned.
std::expected<model::Feed, Error> from_paths(std::span<const std::string> paths) {
  auto count = checked_feed_count(paths.size());
  if (!count) return std::unexpected(std::move(count.error()));
  model::Feed feed;
  // One memory budget spans all sources, while each source gets a fresh kFrequencyStopTimeBudget.
  ImportBudget memory;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto index = static_cast<model::FeedIndex>(i);
    auto parsed = read_source(paths[i], index, feed.skipped_files, feed.dropped_rows, feed.blank_defaults);
    if (!parsed) {
      Error e = std::move(parsed.error());
      // Parser errors are wrapped again with the failing path.
      if (e.kind == Error::Kind::Gtfs) return std::unexpected(Error::feed_read(paths[i], std::move(*e.parser)));
      return std::unexpected(std::move(e));
    }
    auto appended = append_source(feed, index, std::move(parsed->feed), std::move(parsed->frequencies),
                                  kFrequencyStopTimeBudget, &memory);
    if (!appended) {
      Error e = std::move(appended.error());
      // Only ImportTooLarge errors gain the path; other append errors are returned as they are.
      if (e.kind == Error::Kind::ImportTooLarge) e.path = paths[i];
      return std::unexpected(std::move(e));
    }
  }
  // Set only after every source has been appended.
  feed.feed_count = *count;
  return feed;
}

}  // namespace pelmor_gtfs::read

namespace pelmor_gtfs::model {

std::expected<Feed, Error> Feed::from_paths(std::span<const std::string> paths) { return read::from_paths(paths); }

}  // namespace pelmor_gtfs::model
