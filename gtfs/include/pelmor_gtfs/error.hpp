#pragma once
// The feed import library's one error type, and the texts users see for it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pelmor_core/timetable.hpp"
#include "pelmor_gtfs/read/parser_error.hpp"

namespace pelmor_gtfs {

struct Error {
  enum class Kind : std::uint8_t {
    Gtfs,                        // parser: the wrapped ParserError
    FeedRead,                    // path, parser: the wrapped ParserError
    UnknownRoute,                // trip_id, route_id
    UnknownStop,                 // trip_id, stop_id
    MissingStopTime,             // trip_id
    TooFewStopTimes,             // trip_id, count
    FrequencyExpansionTooLarge,  // trip_id, limit
    Timetable,                   // timetable: the wrapped TimetableError
    TooManyFeeds,                // count (sources given), limit (most that fit the 16-bit feed index)
    TooManyStopTimes,            // trip_id, count, limit (most stop times a trip may have)
    UnreachedStopTime,           // trip_id: a stop time equal to the routers' "unreached" mark
    ImportTooLarge,              // path (the source being merged; may be empty), limit (bytes)
  };

  Kind kind = Kind::Gtfs;
  std::string path{};
  std::string trip_id{};
  std::string route_id{};
  std::string stop_id{};
  std::size_t count = 0;
  std::uint64_t limit = 0;
  std::optional<read::ParserError> parser{};                      // Gtfs, FeedRead
  std::optional<pelmor_core::timetable::TimetableError> timetable{};  // Timetable

  static Error gtfs(read::ParserError error);
  static Error feed_read(std::string path, read::ParserError error);
  static Error unknown_route(std::string trip_id, std::string route_id);
  static Error unknown_stop(std::string trip_id, std::string stop_id);
  static Error missing_stop_time(std::string trip_id);
  static Error too_few_stop_times(std::string trip_id, std::size_t count);
  static Error frequency_expansion_too_large(std::string trip_id, std::uint64_t limit);
  static Error from_timetable(pelmor_core::timetable::TimetableError error);
  static Error too_many_feeds(std::size_t count, std::uint64_t limit);
  static Error too_many_stop_times(std::string trip_id, std::size_t count, std::uint64_t limit);
  static Error unreached_stop_time(std::string trip_id);
  static Error import_too_large(std::string path, std::uint64_t limit);

  // One-line display text, e.g. "could not read GTFS feed 'x.zip': required
  // file stops.txt is missing".
  std::string message() const;
  // Variant name with its fields by name ("FeedRead { path: ..., error: ... }").
  std::string debug() const;
  // Messages of the chain of causes, nearest first: for Gtfs and FeedRead the
  // parser error and its causes (none for a missing file), for Timetable the
  // builder error; none otherwise.
  std::vector<std::string> causes() const;

  friend bool operator==(const Error&, const Error&) = default;
};

// The problem part of the Gtfs / FeedRead messages: "required file {} is
// missing" for the missing-file error, else the parser error's own message.
std::string read_problem(const read::ParserError& error);

// The error's message followed by each cause's message (": " between), a
// cause being left out when empty or already contained in the text so far.
std::string error_chain(const Error& error);
std::string error_chain(const read::ParserError& error);

}  // namespace pelmor_gtfs
