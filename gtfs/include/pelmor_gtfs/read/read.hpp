#pragma once
// Reading GTFS sources (zip archives or directories) into the merged feed.
//
// read_gtfs reads one source and repairs what it can, in this order: a
// re-read with the colour columns of routes.txt removed when that table has
// a CSV error, an empty agency table when agency.txt is missing (with a
// note), the lenient row-by-row recovery of the core tables, and the removal
// of optional tables that routing does not use (a broken one leaves a note).
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "pelmor_gtfs/error.hpp"
#include "pelmor_gtfs/model.hpp"
#include "pelmor_gtfs/read/source.hpp"
#include "pelmor_gtfs/read/tables.hpp"

namespace pelmor_gtfs::read {

// One source, read and converted: the typed feed and its frequencies.txt
// rows (file order; empty when the file is absent).
struct ParsedSource {
  GtfsFeed feed;
  std::vector<FrequencyRow> frequencies;
};

// Reads one source.  Every failure is Error::Gtfs with the parser error.
// Notes are appended to the lists even when the call then fails.
std::expected<ParsedSource, Error> read_gtfs(const std::string& path, model::FeedIndex feed,
                                             std::vector<model::SkippedFile>& skipped,
                                             std::vector<model::DroppedRows>& dropped,
                                             std::vector<model::BlankDefaults>& blanks);

// The same source as the merge takes it, with its stop times kept compact
// (read_gtfs is this followed by to_gtfs_feed).
struct CompactSource {
  SourceFeed feed;
  std::vector<FrequencyRow> frequencies;
};
std::expected<CompactSource, Error> read_source(const std::string& path, model::FeedIndex feed,
                                                std::vector<model::SkippedFile>& skipped,
                                                std::vector<model::DroppedRows>& dropped,
                                                std::vector<model::BlankDefaults>& blanks);

// Reads and merges every source in order (feed index = position).  A
// failing source stops the call: Error::Gtfs becomes Error::FeedRead with
// the path; other errors are returned as they are.  More than 65535 paths
// are refused with Error::TooManyFeeds.
std::expected<model::Feed, Error> from_paths(std::span<const std::string> paths);

// The source rebuilt as a zip archive in memory with routes.txt rewritten
// without its colour columns.  Archive sources: every entry is copied as
// stored (folder entries, symbolic links, names shorter than 10 bytes and
// every entry other than routes.txt), except those whose last path component
// is exactly "routes.txt", which are rewritten.  Directory sources: every
// regular file of the directory, and every symbolic link that resolves to a
// regular file, becomes an entry; "routes.txt" is rewritten.  Errors are
// descriptive texts; the caller abandons the retry on any of them.
std::expected<std::string, std::string> rebuild_without_colours(const Source& source);

}  // namespace pelmor_gtfs::read
