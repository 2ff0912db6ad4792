#pragma once
// Conversion of one CSV row into a typed GTFS record, by column name.  The
// strict read, the lenient re-read and the blank-field retry all use it.
// The parser decisions it applies are listed in read/tables.hpp.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pelmor_gtfs/csv/reader.hpp"
#include "pelmor_gtfs/read/tables.hpp"

namespace pelmor_gtfs::read {

// A conversion problem: the offending field's position in the row (absent
// when no single field is to blame, as for a missing column) and the text.
struct DeError {
  std::optional<std::size_t> field;
  std::string problem;
  friend bool operator==(const DeError&, const DeError&) = default;
};

// Where the columns of record type R sit in one header.
class Layout {
 public:
  static constexpr int kAbsent = -1;
  std::vector<int> position;   // per column of R: header position or kAbsent
  std::vector<int> duplicate;  // per column of R: a second header position or kAbsent
};

// The CSV error that reports a conversion problem of the record at `at`.
csv::CsvError deserialize_error(const csv::Position& at, DeError e);

// The record types of the tables whose rows can be repaired or dropped (the
// blank-field retry and the lenient re-read), each passed to X; with
// FeedInfoRecord and FrequencyRow, every type `deserialize` takes.
#define PELMOR_GTFS_REPAIRABLE_RECORDS(X) \
  X(AgencyRecord)                         \
  X(StopRecord)                           \
  X(RouteRecord)                          \
  X(TripRecord)                           \
  X(StopTimeRecord)                       \
  X(CalendarRecord)                       \
  X(CalendarDateRecord)

template <class R>
Layout layout_of(std::span<const std::string_view> header);

template <class R>
std::expected<R, DeError> deserialize(const Layout& layout, std::span<const std::string_view> row);

// Convenience: lays the header out and converts one row.
template <class R>
std::expected<R, DeError> deserialize(std::span<const std::string_view> header, std::span<const std::string_view> row) {
  return deserialize<R>(layout_of<R>(header), row);
}

// Checker for the optional tables that routing does not use: the row's
// required values are present and its numeric columns are numbers.
struct UnusedRow {};
// Layout/deserialize of UnusedRow need the table's file name: use these.
Layout unused_layout(std::string_view file, std::span<const std::string_view> header);
std::optional<DeError> check_unused(std::string_view file, const Layout& layout, std::span<const std::string_view> row);

// Field parsers (exposed for tests).
std::optional<std::uint32_t> parse_time(std::string_view s);  // "H:MM:SS", hours unbounded
std::optional<Date> parse_date(std::string_view s);           // "YYYYMMDD"

}  // namespace pelmor_gtfs::read
