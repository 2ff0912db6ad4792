#pragma once
// Typed GTFS tables: the records the GTFS table parser reads from each file
// of a feed source, the raw feed (every table's records or the error that
// stopped it) and the typed feed that a raw feed converts into.
//
// Parser decisions (apply to the strict read and to the lenient re-read):
// - Every field value is trimmed of surrounding white space (space, tab, CR,
//   LF) before it is interpreted.  Header names are matched byte for byte as
//   written in the strict read (a header " stop_id " does not provide
//   stop_id there; the lenient re-read trims header names).  A trimmed empty
//   value counts as absent, so a blank optional value never fails a row.
// - Required values: agency_name, agency_timezone; stop_id; route_id,
//   route_type; trip_id, route_id, service_id; stop_times trip_id, stop_id,
//   stop_sequence; calendar service_id, the seven weekdays, start_date,
//   end_date; calendar_dates service_id, date, exception_type; frequencies
//   trip_id, start_time, end_time, headway_secs; feed_publisher_name.  A
//   missing required column fails the row without a field position ("missing
//   field `x`"); a blank required value fails it with one.  Every other
//   column is optional.  Columns the model does not keep (agency_url,
//   stop_desc, route_url, timepoint, ...) are not interpreted at all.
// - pickup_type and drop_off_type never fail a row, so that no trip is lost
//   to them: blank, 0, 2 and 3 allow boarding (alighting), 1 forbids it, and
//   any other value (a duplicated column's included) allows it and is counted
//   as another code.
// - A column the parser interprets that appears twice in the header makes
//   every row that uses it fail ("duplicate field `x`": which copy is meant
//   is unknowable); the blank-field retry of the lenient recovery rescues a
//   row whose duplicate copies are blank but one, and counts it as read with
//   blank defaults.
// - Numbers: integers in plain decimal with an optional sign; a value that
//   does not fit the field's width fails the row (route_type must fit a
//   signed 16-bit integer, stop_sequence and headway_secs an unsigned 32-bit
//   one, so a negative stop_sequence fails).  Floats in decimal or exponent
//   notation; NaN and infinity fail.
// - Enumerations (wheelchair_boarding, wheelchair_accessible, bikes_allowed,
//   direction_id, exact_times, route_type): any integer is accepted and kept
//   as its code, unknown codes included; the merge maps codes it cannot hold
//   to absent (direction_id other than 0/1, flags other than 1/2) or to
//   RouteCategory::Other.  exception_type must be 1 or 2 (the model has no
//   third case) and every weekday column 0 or 1; anything else fails the row.
// - Times: "H:MM:SS" or "HH:MM:SS" with any number of hour digits (hours may
//   pass 23), minutes and seconds of exactly two digits below 60; the value
//   must fit 32 bits.  Dates: exactly eight digits YYYYMMDD naming a real day.
// - Colours (route_color, route_text_color) are validated: exactly six hex
//   digits, no number sign.  A refused colour makes routes.txt fail, which
//   starts the colour retry of the feed reader.
// - Text values must not contain NUL bytes: a NUL in an interpreted column
//   fails the row.
// - Ids must be unique within their table: a second stops.txt row with the
//   same stop_id (likewise route_id in routes.txt, trip_id in trips.txt,
//   service_id in calendar.txt) fails the conversion of the feed with an
//   "Invalid" parser error naming the id and both rows.  A stop_times.txt row
//   whose trip_id is not in trips.txt fails the conversion the same way.
//   References to unknown routes and stops are left to the merge, which
//   reports them as UnknownRoute / UnknownStop.
// - A feed needs "calendar.txt" or "calendar_dates.txt"; with both absent the
//   conversion fails with the missing-file error for "calendar.txt".
// - Line endings: LF, CR LF and a lone CR all end a record (outside quotes).
//   A UTF-8 byte-order mark at the start of a file is skipped.  Text must be
//   valid UTF-8: invalid bytes (UTF-16 files included) fail the record with
//   the CSV reader's error, which the lenient recovery cannot repair.
// - Field counts in the strict read: a row shorter than the header is read
//   with its missing trailing values absent; a row longer than the header is
//   accepted only when the extra cells are blank (a trailing comma), else it
//   fails with the CSV reader's field-count error.  Lines holding nothing but
//   white space are skipped.
// - A file with no header at all (empty or white space only) is an empty
//   table: no columns, no rows.
// - Bounds (pelmor_gtfs/limits.hpp), far above real feeds: a record longer
//   than 16 MiB fails its table with the CSV reader's error at its position;
//   a zip entry that inflates beyond its declared size fails its table with
//   an archive error; an archive whose entries declare more than 64 GiB in
//   all fails the read as a whole, before anything is inflated.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmor_gtfs/model.hpp"
#include "pelmor_gtfs/read/parser_error.hpp"

namespace pelmor_gtfs::read {

using Date = std::chrono::year_month_day;

struct AgencyRecord {
  std::optional<std::string> agency_id;
  std::string agency_name;
  std::string agency_timezone;
  friend bool operator==(const AgencyRecord&, const AgencyRecord&) = default;
};

struct StopRecord {
  std::string stop_id;
  std::optional<std::string> stop_code;
  std::optional<std::string> stop_name;
  std::optional<double> stop_lat;
  std::optional<double> stop_lon;
  std::optional<std::string> parent_station;
  std::optional<std::int32_t> wheelchair_boarding;  // raw code
  friend bool operator==(const StopRecord&, const StopRecord&) = default;
};

struct RouteRecord {
  std::string route_id;
  std::optional<std::string> agency_id;
  std::optional<std::string> route_short_name;
  std::optional<std::string> route_long_name;
  std::int16_t route_type = 3;                   // raw GTFS code
  std::optional<std::uint32_t> route_color;      // 0xRRGGBB
  std::optional<std::uint32_t> route_text_color;  // 0xRRGGBB
  friend bool operator==(const RouteRecord&, const RouteRecord&) = default;
};

struct TripRecord {
  std::string trip_id;
  std::string route_id;
  std::string service_id;
  std::optional<std::int32_t> direction_id;  // raw code
  std::optional<std::string> shape_id;
  std::optional<std::string> trip_headsign;
  std::optional<std::int32_t> bikes_allowed;          // raw code
  std::optional<std::int32_t> wheelchair_accessible;  // raw code
  friend bool operator==(const TripRecord&, const TripRecord&) = default;
};

// How a pickup_type or drop_off_type value reads.
enum class AccessCode : std::uint8_t { Allowed, Forbidden, Other };

// A trimmed pickup_type / drop_off_type value: blank, 0, 2 and 3 allow, 1
// forbids, anything else is another code (allowed).
AccessCode access_code(std::string_view value);

struct StopTimeRecord {
  std::string trip_id;
  std::string stop_id;
  std::optional<std::uint32_t> arrival_time;    // seconds after midnight
  std::optional<std::uint32_t> departure_time;  // seconds after midnight
  std::uint32_t stop_sequence = 0;
  std::optional<float> shape_dist_traveled;
  AccessCode pickup_type = AccessCode::Allowed;
  AccessCode drop_off_type = AccessCode::Allowed;
  friend bool operator==(const StopTimeRecord&, const StopTimeRecord&) = default;
};

struct CalendarRecord {
  std::string service_id;
  std::array<bool, 7> weekdays{};  // [0] Monday ... [6] Sunday
  Date start_date{};
  Date end_date{};
  friend bool operator==(const CalendarRecord&, const CalendarRecord&) = default;
};

struct CalendarDateRecord {
  std::string service_id;
  Date date{};
  model::ServiceException exception_type = model::ServiceException::Added;
  friend bool operator==(const CalendarDateRecord&, const CalendarDateRecord&) = default;
};

struct FeedInfoRecord {
  std::string feed_publisher_name;
  std::optional<std::string> feed_version;
  friend bool operator==(const FeedInfoRecord&, const FeedInfoRecord&) = default;
};

// One frequencies.txt row.
struct FrequencyRow {
  std::string trip_id;
  std::uint32_t start_time = 0;
  std::uint32_t end_time = 0;
  std::uint32_t headway_secs = 0;
  std::optional<std::int32_t> exact_times;  // raw code; not used
  friend bool operator==(const FrequencyRow&, const FrequencyRow&) = default;
};

// Distinct ids stored once each, numbered 0, 1, 2, ... in order of first
// appearance.
class IdPool {
 public:
  // The number of `id`, adding it when it is new.
  std::uint32_t intern(std::string_view id) {
    const std::uint64_t h = hash(id);
    if (auto i = find(id, h)) return *i;
    return add(id, h);
  }
  // The number of `id`, or nothing when it is not in the pool.
  std::optional<std::uint32_t> find(std::string_view id) const { return find(id, hash(id)); }
  std::string_view operator[](std::uint32_t i) const {
    return std::string_view(chars_.data() + begin_[i], static_cast<std::size_t>(begin_[i + 1] - begin_[i]));
  }
  std::uint32_t size() const { return static_cast<std::uint32_t>(hashes_.size()); }

 private:
  static constexpr std::uint64_t kTag = 0xFFFFFFFF00000000ull;

  static std::uint64_t load(const char* p, std::size_t n) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, n);
    return v;
  }
  static std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h = (h ^ v) * 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 31);
  }
  static std::uint64_t hash(std::string_view id) {
    const char* p = id.data();
    const std::size_t n = id.size();
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xC2B2AE3D27D4EB4Full);
    if (n >= 8) {
      std::size_t i = 0;
      for (; i + 8 <= n; i += 8) h = mix(h, load(p + i, 8));
      if (i < n) h = mix(h, load(p + n - 8, 8));  // the last eight bytes, overlapping
    } else if (n >= 4) {
      h = mix(h, load(p, 4) | (load(p + n - 4, 4) << 32));
    } else if (n > 0) {
      h = mix(h, std::uint64_t(static_cast<unsigned char>(p[0])) | std::uint64_t(static_cast<unsigned char>(p[n / 2])) << 8 |
                     std::uint64_t(static_cast<unsigned char>(p[n - 1])) << 16);
    }
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 29);
  }
  // A slot holds the id's number plus one in its low half (0: empty) and
  // the high half of the id's hash, so that most mismatches cost no compare.
  std::optional<std::uint32_t> find(std::string_view id, std::uint64_t h) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = static_cast<std::size_t>(h) & mask;; s = (s + 1) & mask) {
      const std::uint64_t slot = slots_[s];
      if (slot == 0) return std::nullopt;
      if ((slot & kTag) != (h & kTag)) continue;
      const auto i = static_cast<std::uint32_t>(slot) - 1;
      if ((*this)[i] == id) return i;
    }
  }
  std::uint32_t add(std::string_view id, std::uint64_t h);
  void grow();

  std::string chars_;                    // every id, back to back
  std::vector<std::uint64_t> begin_{0};  // id i is chars_[begin_[i], begin_[i + 1])
  std::vector<std::uint64_t> hashes_;    // per id
  std::vector<std::uint64_t> slots_;     // open addressing, see find()
};

// stop_times.txt as read: rows in file order, trip and stop ids interned.
// Row i is rows[i], in the form the feed's trip list stores (its `stop`
// being the number of its stop id in stop_ids), and trips[i], the number of
// its trip id in trip_ids: the merge hands the rows on without a copy.
struct StopTimeTable {
  IdPool trip_ids;
  IdPool stop_ids;
  std::vector<std::uint32_t> trips;
  std::vector<model::PackedStopTime> rows;

  std::size_t size() const { return rows.size(); }
  void push(const StopTimeRecord& record);
  void push(std::uint32_t trip, const model::PackedStopTime& row) {
    trips.push_back(trip);
    rows.push_back(row);
  }
  StopTimeRecord record(std::size_t row) const;
  // Keeps the rows for which keep(i) holds, in order.
  template <class Keep>
  void keep_rows(Keep keep) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (keep(i)) {
        trips[kept] = trips[i];
        rows[kept++] = rows[i];
      }
    trips.resize(kept);
    rows.resize(kept);
  }
};

// A table that was read: its records in file order, or the error that stopped it.
template <class Record>
using Table = std::expected<std::vector<Record>, ParserError>;
// A table whose file may be absent (nullopt).
template <class Record>
using OptionalTable = std::optional<Table<Record>>;
// An optional table that routing does not use: read and checked, then only
// its row count is kept.
using UnusedTable = std::optional<std::expected<std::size_t, ParserError>>;

// What one read of a source gives, before conversion.
struct RawFeed {
  Table<AgencyRecord> agencies;
  Table<StopRecord> stops;
  Table<RouteRecord> routes;
  Table<TripRecord> trips;
  std::expected<StopTimeTable, ParserError> stop_times;
  OptionalTable<CalendarRecord> calendar;
  OptionalTable<CalendarDateRecord> calendar_dates;
  OptionalTable<FrequencyRow> frequencies;
  UnusedTable fare_attributes;
  UnusedTable fare_rules;
  UnusedTable fare_products;
  UnusedTable fare_media;
  UnusedTable rider_categories;
  UnusedTable transfers;
  UnusedTable pathways;
  OptionalTable<FeedInfoRecord> feed_info;
  UnusedTable translations;
  UnusedTable ticketing_deep_links;
  UnusedTable ticketing_identifiers;
};

// A trip of the typed feed with its stop times, ordered by stop_sequence
// (stable for equal values).
struct GtfsTrip {
  TripRecord trip;
  std::vector<StopTimeRecord> stop_times;
};

// The typed feed of one source: ids unique within each of stops, routes,
// trips and calendars; every list in file order.
struct GtfsFeed {
  std::vector<AgencyRecord> agencies;
  std::vector<StopRecord> stops;
  std::vector<RouteRecord> routes;
  std::vector<GtfsTrip> trips;
  std::vector<CalendarRecord> calendars;
  std::vector<CalendarDateRecord> calendar_dates;
  std::vector<FeedInfoRecord> feed_info;
};

// The typed feed of one source as the reader hands it to the merge: the
// stop times stay in their compact table and each trip names its rows.
struct SourceFeed {
  std::vector<AgencyRecord> agencies;
  std::vector<StopRecord> stops;
  std::vector<RouteRecord> routes;
  std::vector<TripRecord> trips;
  StopTimeTable stop_times;
  // The rows of trip t are trip_rows[trip_begin[t] .. trip_begin[t + 1]).
  std::vector<std::uint32_t> trip_rows;
  std::vector<std::uint32_t> trip_begin{0};
  std::vector<CalendarRecord> calendars;
  std::vector<CalendarDateRecord> calendar_dates;
  std::vector<FeedInfoRecord> feed_info;
};

// Converts a raw feed into the typed feed.  Fails with the error of the
// first core table (agency, stops, routes, trips, stop_times, calendar,
// calendar_dates, feed_info, in that order) that is still an error, with the
// missing-file error when neither calendar file is present, and with an
// Invalid error for duplicate ids or stop times of unknown trips.  The rows
// of each trip are ordered by stop_sequence (stable).
std::expected<SourceFeed, ParserError> convert(RawFeed raw);

// The two forms of a typed feed, each into the other (rows keep their order).
GtfsFeed to_gtfs_feed(SourceFeed source);
SourceFeed to_source_feed(GtfsFeed feed);

}  // namespace pelmor_gtfs::read
