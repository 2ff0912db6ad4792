/*
 * Builds and renders the errors raised while reading and importing a GTFS feed. read::ParserError
 * describes a failure to read one file or archive entry. Error wraps either a ParserError or a
 * timetable error, or describes a feed-level problem such as an unknown reference, a bad stop-time
 * count or an exceeded limit. Each error is made through named factories that set its kind and
 * only the fields that kind uses. message() gives one human line, causes() gives lower-level
 * detail strings, and debug() gives a structured form with string fields escaped; error_chain
 * joins a message with its causes.
 */
#include "pelmor_gtfs/error.hpp"

#include <fmt/format.h>

#include <utility>

#include "pelmor_core/routers/router.hpp"

namespace pelmor_gtfs {
namespace {

// Wraps s in double quotes and backslash-escapes quotes, backslashes, newlines, carriage returns
// and tabs, so a value in debug() output stays on one line; e.g. a"b becomes "a\"b". All other
// characters pass through unchanged.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

// Appends each cause as ": cause", skipping empty causes and any cause already found in the text
// built so far, so a detail repeated by an outer message is not printed twice. E.g. "could not
// read x" with causes {"could not read x", "bad header"} gives "could not read x: bad header".
std::string chain(std::string text, const std::vector<std::string>& causes) {
  for (const auto& cause : causes) {
    if (cause.empty() || text.find(cause) != std::string::npos) continue;
    text += ": ";
    text += cause;
  }
  return text;
}

}  // namespace

namespace read {

// Each factory sets the kind, the file or path, the detail and the line. A line of 0 means no line
// is known, and message() then leaves the "at line" part out.
ParserError ParserError::missing_file(std::string file) {
  return {Kind::MissingFile, std::move(file), {}, 0};
}
ParserError ParserError::not_file_nor_directory(std::string path) {
  return {Kind::NotFileNorDirectory, std::move(path), {}, 0};
}
ParserError ParserError::io(std::string file, std::string detail) {
  return {Kind::Io, std::move(file), std::move(detail), 0};
}
ParserError ParserError::csv(std::string file, std::uint64_t line, std::string detail) {
  return {Kind::Csv, std::move(file), std::move(detail), line};
}
ParserError ParserError::archive(std::string file, std::string detail) {
  return {Kind::Archive, std::move(file), std::move(detail), 0};
}
// Same Kind::Archive as archive(), but the entry name is filled in, which switches message() and
// debug() to their per-entry wording.
ParserError ParserError::archive_entry(std::string file, std::string entry, std::string detail) {
  return {Kind::Archive, std::move(file), std::move(detail), 0, std::move(entry)};
}
ParserError ParserError::invalid(std::string file, std::uint64_t line, std::string detail) {
  return {Kind::Invalid, std::move(file), std::move(detail), line};
}

// Only Invalid puts detail into its message. Io, Csv and Archive leave it to causes(), so
// error_chain shows it once, as a trailing cause.
std::string ParserError::message() const {
  switch (kind) {
    case Kind::MissingFile:
      return fmt::format("missing file {}", file);
    case Kind::NotFileNorDirectory:
      return fmt::format("Could not read GTFS: {} is neither a file nor a directory", file);
    case Kind::Io:
      // An Io error without a file falls back to a generic text.
      return file.empty() ? std::string("input/output error") : fmt::format("could not read {}", file);
    case Kind::Csv:
      return line > 0 ? fmt::format("invalid record in {} at line {}", file, line)
                      : fmt::format("invalid record in {}", file);
    case Kind::Archive:
      return entry.empty() ? fmt::format("could not read zip archive {}", file)
                           : fmt::format("could not read {} in zip archive {}", entry, file);
    case Kind::Invalid:
      return line > 0 ? fmt::format("invalid {} at line {}: {}", file, line, detail)
                      : fmt::format("invalid {}: {}", file, detail);
  }
  return {};
}

// Returns detail for exactly the three kinds whose message leaves it out. An empty detail is still
// returned here and is then dropped by chain().
std::vector<std::string> ParserError::causes() const {
  switch (kind) {
    case Kind::Io:
    case Kind::Csv:
    case Kind::Archive:
      return {detail};
    default:
      return {};
  }
}

// Unlike message(), debug() prints the line for Csv and Invalid even when it is 0.
std::string ParserError::debug() const {
  switch (kind) {
    case Kind::MissingFile:
      return fmt::format("MissingFile({})", quoted(file));
    case Kind::NotFileNorDirectory:
      return fmt::format("NotFileNorDirectory({})", quoted(file));
    case Kind::Io:
      return fmt::format("Io {{ file: {}, error: {} }}", quoted(file), quoted(detail));
    case Kind::Csv:
      return fmt::format("Csv {{ file: {}, line: {}, error: {} }}", quoted(file), line, quoted(detail));
    case Kind::Archive:
      if (!entry.empty())
        return fmt::format("Archive {{ file: {}, entry: {}, error: {} }}", quoted(file), quoted(entry), quoted(detail));
      return fmt::format("Archive {{ file: {}, error: {} }}", quoted(file), quoted(detail));
    case Kind::Invalid:
      return fmt::format("Invalid {{ file: {}, line: {}, problem: {} }}", quoted(file), line, quoted(detail));
  }
  return {};
}

}  // namespace read

// Designated initializers leave every unnamed field at its default. parser and timetable are
// optionals that stay empty for the kinds that do not set them.
Error Error::gtfs(read::ParserError error) {
  return {.kind = Kind::Gtfs, .parser = std::move(error)};
}
Error Error::feed_read(std::string path, read::ParserError error) {
  return {.kind = Kind::FeedRead, .path = std::move(path), .parser = std::move(error)};
}
Error Error::unknown_route(std::string trip_id, std::string route_id) {
  return {.kind = Kind::UnknownRoute, .trip_id = std::move(trip_id), .route_id = std::move(route_id)};
}
Error Error::unknown_stop(std::string trip_id, std::string stop_id) {
  return {.kind = Kind::UnknownStop, .trip_id = std::move(trip_id), .stop_id = std::move(stop_id)};
}
Error Error::missing_stop_time(std::string trip_id) {
  return {.kind = Kind::MissingStopTime, .trip_id = std::move(trip_id)};
}
Error Error::too_few_stop_times(std::string trip_id, std::size_t count) {
  return {.kind = Kind::TooFewStopTimes, .trip_id = std::move(trip_id), .count = count};
}
Error Error::frequency_expansion_too_large(std::string trip_id, std::uint64_t limit) {
  return {.kind = Kind::FrequencyExpansionTooLarge, .trip_id = std::move(trip_id), .limit = limit};
}
Error Error::from_timetable(pelmor_core::timetable::TimetableError error) {
  return {.kind = Kind::Timetable, .timetable = std::move(error)};
}

Error Error::too_many_feeds(std::size_t count, std::uint64_t limit) {
  return {.kind = Kind::TooManyFeeds, .count = count, .limit = limit};
}

Error Error::too_many_stop_times(std::string trip_id, std::size_t count, std::uint64_t limit) {
  return {.kind = Kind::TooManyStopTimes, .trip_id = std::move(trip_id), .count = count, .limit = limit};
}
Error Error::unreached_stop_time(std::string trip_id) {
  return {.kind = Kind::UnreachedStopTime, .trip_id = std::move(trip_id)};
}

Error Error::import_too_large(std::string path, std::uint64_t limit) {
  return {.kind = Kind::ImportTooLarge, .path = std::move(path), .limit = limit};
}

// A missing file is worded as a required file; every other parser error uses its own message.
std::string read_problem(const read::ParserError& error) {
  if (error.is_missing_file()) return fmt::format("required file {} is missing", error.file);
  return error.message();
}

std::string Error::message() const {
  switch (kind) {
    case Kind::Gtfs:
      // An absent parser leaves the prefix followed by nothing.
      return fmt::format("could not read GTFS feed: {}", parser ? read_problem(*parser) : std::string());
    case Kind::FeedRead:
      return fmt::format("could not read GTFS feed '{}': {}", path, parser ? read_problem(*parser) : std::string());
    case Kind::UnknownRoute:
      return fmt::format("trip '{}' references unknown route '{}'", trip_id, route_id);
    case Kind::UnknownStop:
      return fmt::format("trip '{}' references unknown stop '{}'", trip_id, stop_id);
    case Kind::MissingStopTime:
      return fmt::format("trip '{}' has a stop time without arrival and departure", trip_id);
    case Kind::TooFewStopTimes:
      return fmt::format("trip '{}' has {} stop time(s); a trip needs at least two", trip_id, count);
    case Kind::FrequencyExpansionTooLarge:
      return fmt::format("expanding frequencies.txt would create more than {} stop times (reached at trip '{}')", limit,
                         trip_id);
    case Kind::Timetable:
      return fmt::format("could not assemble timetable: {}", timetable ? timetable->message() : std::string());
    case Kind::TooManyFeeds:
      return fmt::format("cannot merge {} GTFS feeds: at most {} fit the 16-bit feed index", count, limit);
    case Kind::TooManyStopTimes:
      return fmt::format("trip '{}' has {} stop times; a trip may have at most {}", trip_id, count, limit);
    case Kind::UnreachedStopTime:
      // The offending time shown is the router's UNREACHED value, because a stop time equal to it
      // could not be told apart from an unreached stop.
      return fmt::format("trip '{}' has a stop time at {} s, the time that marks an unreached stop", trip_id,
                         pelmor_core::routers::router::UNREACHED);
    case Kind::ImportTooLarge:
      // Without a path, the message names the feed generically.
      return path.empty()
                 ? fmt::format("importing the feed would take more than the {} bytes of memory an import may use", limit)
                 : fmt::format("importing '{}' would take more than the {} bytes of memory an import may use", path,
                               limit);
  }
  return {};
}

std::string Error::debug() const {
  // Renders the nested parser error, or "None" when it is absent.
  const auto parser_debug = [&] { return parser ? parser->debug() : std::string("None"); };
  switch (kind) {
    case Kind::Gtfs:
      return fmt::format("Gtfs({})", parser_debug());
    case Kind::FeedRead:
      return fmt::format("FeedRead {{ path: {}, error: {} }}", quoted(path), parser_debug());
    case Kind::UnknownRoute:
      return fmt::format("UnknownRoute {{ trip_id: {}, route_id: {} }}", quoted(trip_id), quoted(route_id));
    case Kind::UnknownStop:
      return fmt::format("UnknownStop {{ trip_id: {}, stop_id: {} }}", quoted(trip_id), quoted(stop_id));
    case Kind::MissingStopTime:
      return fmt::format("MissingStopTime {{ trip_id: {} }}", quoted(trip_id));
    case Kind::TooFewStopTimes:
      return fmt::format("TooFewStopTimes {{ trip_id: {}, count: {} }}", quoted(trip_id), count);
    case Kind::FrequencyExpansionTooLarge:
      return fmt::format("FrequencyExpansionTooLarge {{ trip_id: {}, limit: {} }}", quoted(trip_id), limit);
    case Kind::Timetable:
      return fmt::format("Timetable({})", timetable ? timetable->debug() : std::string("None"));
    case Kind::TooManyFeeds:
      return fmt::format("TooManyFeeds {{ count: {}, limit: {} }}", count, limit);
    case Kind::TooManyStopTimes:
      return fmt::format("TooManyStopTimes {{ trip_id: {}, count: {}, limit: {} }}", quoted(trip_id), count, limit);
    case Kind::UnreachedStopTime:
      return fmt::format("UnreachedStopTime {{ trip_id: {} }}", quoted(trip_id));
    case Kind::ImportTooLarge:
      return fmt::format("ImportTooLarge {{ path: {}, limit: {} }}", quoted(path), limit);
  }
  return {};
}

std::vector<std::string> Error::causes() const {
  switch (kind) {
    case Kind::Gtfs:
    case Kind::FeedRead: {
      if (!parser || parser->is_missing_file()) return {};
      std::vector<std::string> out{parser->message()};
      for (auto& c : parser->causes()) out.push_back(std::move(c));
      return out;
    }
    case Kind::Timetable:
      if (timetable) return {timetable->message()};
      return {};
    default:
      return {};
  }
}

// Both overloads give one line: the message, then each cause not already present, joined with ":
// ".
std::string error_chain(const Error& error) { return chain(error.message(), error.causes()); }
std::string error_chain(const read::ParserError& error) { return chain(error.message(), error.causes()); }

}  // namespace pelmor_gtfs
