#pragma once
// The merged feed: every record read from one or several GTFS feeds, each
// tagged with the index of the feed it came from, plus the notes that
// reading and merging kept about what they skipped, dropped or repaired.
//
// Identifiers are kept exactly as the feed wrote them; they are unique only
// within one feed.  Cross references (trip -> route, stop time -> stop) are
// dense indices into the merged lists.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmor_gtfs {
struct Error;  // pelmor_gtfs/error.hpp
}  // namespace pelmor_gtfs

namespace pelmor_gtfs::model {

// Feed index: 0-based position of the record's source in the reader's list.
using FeedIndex = std::uint16_t;
// Proleptic Gregorian calendar date.
using Date = std::chrono::year_month_day;

// GTFS route_type folded to one of twelve cases.  Every case but Other has a
// canonical code; Other keeps the code it was read from.
struct RouteCategory {
  enum class Kind : std::uint8_t {
    Tram,
    Subway,
    Rail,
    Bus,
    Ferry,
    CableTram,
    AerialLift,
    Funicular,
    Coach,
    Air,
    Taxi,
    Other,
  };
  Kind kind = Kind::Bus;
  std::int16_t other_code = 0;  // meaningful for Other only; 0 otherwise

  // Maps any GTFS route_type code (basic or extended) to its case.
  static RouteCategory from_code(std::int16_t code);
  // Canonical code of the case (the kept code for Other).
  std::int16_t code() const;
  friend bool operator==(const RouteCategory&, const RouteCategory&) = default;
};

// calendar_dates.txt exception_type: 1 Added, 2 Removed.
enum class ServiceException : std::uint8_t { Added, Removed };

struct Agency {
  FeedIndex feed = 0;
  std::optional<std::string> agency_id;
  std::string name;
  std::string timezone;
  friend bool operator==(const Agency&, const Agency&) = default;
};

struct Stop {
  FeedIndex feed = 0;
  std::string stop_id;
  std::optional<std::string> code;
  std::optional<std::string> name;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<std::string> parent_station;
  std::optional<bool> wheelchair_boarding;
  friend bool operator==(const Stop&, const Stop&) = default;
};

struct Route {
  FeedIndex feed = 0;
  std::string route_id;
  std::optional<std::string> short_name;
  std::optional<std::string> long_name;
  RouteCategory route_type;
  std::optional<std::string> agency_id;
  friend bool operator==(const Route&, const Route&) = default;
};

// One stop_times.txt row (not the engine's StopTime).
struct StopTime {
  std::uint32_t stop = 0;  // index into Feed::stops
  std::optional<std::uint32_t> arrival;
  std::optional<std::uint32_t> departure;
  std::uint32_t stop_sequence = 0;
  std::optional<float> shape_dist_traveled;
  bool no_pickup = false;    // pickup_type 1: riders may not board here
  bool no_drop_off = false;  // drop_off_type 1: riders may not alight here
  friend bool operator==(const StopTime&, const StopTime&) = default;
};

// One trips.txt row.  Its stop times are kept by the feed's TripList.
struct Trip {
  FeedIndex feed = 0;
  std::string trip_id;
  std::uint32_t route = 0;  // index into Feed::routes
  std::string service_id;
  std::optional<std::uint8_t> direction;
  std::optional<std::string> shape_id;
  std::optional<std::string> headsign;
  std::optional<bool> bikes_allowed;
  std::optional<bool> wheelchair_accessible;
  friend bool operator==(const Trip&, const Trip&) = default;
};

// A stop time as the trip list stores it: absent values are flagged, not
// wrapped, so that one takes 24 bytes instead of 32.
struct PackedStopTime {
  static constexpr std::uint8_t kArrival = 1, kDeparture = 2, kDistance = 4;
  // pickup_type / drop_off_type 1, and a value of either that GTFS does not
  // define (read as allowed, counted in the feed's boarding note).
  static constexpr std::uint8_t kNoPickup = 8, kNoDropOff = 16, kOtherPickup = 32, kOtherDropOff = 64;
  std::uint32_t stop = 0;
  std::uint32_t arrival = 0;
  std::uint32_t departure = 0;
  std::uint32_t stop_sequence = 0;
  float shape_dist_traveled = 0;
  std::uint8_t present = 0;  // kArrival | kDeparture | kDistance | kNoPickup | ...

  static PackedStopTime of(const StopTime& st);
  // The stop time with `shift` seconds added to its present times, a sum
  // below 0 kept at 0 (the shift of a frequency run; 0 for other trips).
  StopTime unpacked(std::int64_t shift = 0) const;
  friend bool operator==(const PackedStopTime&, const PackedStopTime&) = default;
};

// The feed's trips, each with its stop times.  A trip of trips.txt is one
// record; the runs expanded from a frequency-based trip share the record
// and the stop times of their template and differ from it only by the
// shift added to every time, so that a run costs 12 bytes, whatever its
// length.  Position i (the feed trip index) reads as the Trip record of
// that trip; its stop times come from stop_times(i).
class TripList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Trip;
    using difference_type = std::ptrdiff_t;
    using reference = const Trip&;
    using pointer = const Trip*;
    const_iterator() = default;
    const_iterator(const TripList* list, std::size_t at) : list_(list), at_(at) {}
    const Trip& operator*() const { return (*list_)[at_]; }
    const Trip* operator->() const { return &(*list_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++at_;
      return old;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    const TripList* list_ = nullptr;
    std::size_t at_ = 0;
  };

  std::size_t size() const { return trip_record_.size(); }
  bool empty() const { return trip_record_.empty(); }
  const Trip& operator[](std::size_t trip) const { return records_[trip_record_[trip]]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  // Stop times of feed trip `trip`, ordered by stop_sequence.
  std::size_t stop_time_count(std::size_t trip) const { return record_count_[trip_record_[trip]]; }
  StopTime stop_time(std::size_t trip, std::size_t k) const {
    return times_[record_first_[trip_record_[trip]] + k].unpacked(trip_shift_[trip]);
  }
  std::vector<StopTime> stop_times(std::size_t trip) const;
  // The record a feed trip reads as, and the shift of its times (0 but for
  // frequency runs): trips with one record and one shift share every time.
  std::uint32_t record_of(std::size_t trip) const { return trip_record_[trip]; }
  std::int64_t shift_of(std::size_t trip) const { return trip_shift_[trip]; }

  // Appends a trip with its stop times.
  void push_back(Trip trip, std::span<const StopTime> times = {});
  // Stores a record with its stop times without a feed trip of its own
  // (a frequency template) and gives its number for add_run.
  std::uint32_t add_record(Trip trip, std::span<const StopTime> times);
  // The same for a record whose stop times were adopted already: the
  // `count` stored from place `first` on.
  std::uint32_t add_record(Trip trip, std::size_t first, std::uint32_t count);
  // Appends stop times for records to name (moved in when the list holds
  // none yet) and gives the place of the first.
  std::size_t adopt_stop_times(std::vector<PackedStopTime> times);
  const Trip& record(std::uint32_t record) const { return records_[record]; }
  std::vector<StopTime> record_stop_times(std::uint32_t record) const;
  // Appends a feed trip reading as record `record` with every time shifted.
  void add_run(std::uint32_t record, std::int64_t shift);
  // Sets whether riders may not board (alight) at stop time k of feed trip
  // `trip`, for every trip that reads as its record.
  void set_restrictions(std::size_t trip, std::size_t k, bool no_pickup, bool no_drop_off);
  // Room for this many more records, feed trips and stop times.
  void reserve(std::size_t records, std::size_t trips, std::size_t stop_times);

  friend bool operator==(const TripList&, const TripList&) = default;

 private:
  std::vector<Trip> records_;
  std::vector<std::size_t> record_first_;     // per record: its first stop time in times_
  std::vector<std::uint32_t> record_count_;   // per record: its stop time count
  std::vector<PackedStopTime> times_;
  std::vector<std::uint32_t> trip_record_;    // per feed trip
  std::vector<std::int64_t> trip_shift_;      // per feed trip
};

struct Calendar {
  FeedIndex feed = 0;
  std::string service_id;
  std::array<bool, 7> weekdays{};  // [0] Monday ... [6] Sunday
  Date start_date{};
  Date end_date{};
  friend bool operator==(const Calendar&, const Calendar&) = default;
};

struct CalendarDate {
  FeedIndex feed = 0;
  std::string service_id;
  Date date{};
  ServiceException exception = ServiceException::Added;
  friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

struct FeedInfo {
  FeedIndex feed = 0;
  std::string publisher_name;
  std::optional<std::string> version;
  friend bool operator==(const FeedInfo&, const FeedInfo&) = default;
};

// ---- Notes (never stored in artifacts) ----

// An optional file that could not be used.
struct SkippedFile {
  std::string file;
  std::string reason;
  FeedIndex feed = 0;
  bool quiet = false;
  friend bool operator==(const SkippedFile&, const SkippedFile&) = default;
};

// A frequencies.txt row or template trip that was not (fully) expanded.
struct SkippedFrequency {
  std::string trip_id;
  std::string text;
  FeedIndex feed = 0;
  friend bool operator==(const SkippedFrequency&, const SkippedFrequency&) = default;
};

// Informational note of frequency expansion.
struct FrequencyNote {
  std::string trip_id;
  std::string text;
  FeedIndex feed = 0;
  friend bool operator==(const FrequencyNote&, const FrequencyNote&) = default;
};

// frequencies.txt rows with end_time equal to start_time, read as one departure.
struct FrequencyRepair {
  std::string trip_id;
  std::uint32_t rows = 0;
  FeedIndex feed = 0;
  friend bool operator==(const FrequencyRepair&, const FrequencyRepair&) = default;
};

// Rows of one file that failed to parse and were dropped.
struct DroppedRows {
  std::string file;
  std::string first_error;
  std::uint64_t first_line = 0;
  std::uint32_t rows = 0;
  std::uint32_t dropped_trips = 0;
  std::uint32_t lost_services = 0;
  FeedIndex feed = 0;
  friend bool operator==(const DroppedRows&, const DroppedRows&) = default;
};

// Stop times of one feed that restrict boarding or alighting, and values of
// pickup_type / drop_off_type other than 0 to 3 (read as allowed).
struct BoardingNote {
  std::uint64_t no_pickup = 0;
  std::uint64_t no_drop_off = 0;
  std::uint64_t other_codes = 0;
  FeedIndex feed = 0;
  friend bool operator==(const BoardingNote&, const BoardingNote&) = default;
};

// Rows of one file whose blank optional fields were read as defaults.
struct BlankDefaults {
  std::string file;
  std::uint32_t rows = 0;
  FeedIndex feed = 0;
  friend bool operator==(const BlankDefaults&, const BlankDefaults&) = default;
};

// The merged feed.  Fields agencies .. feed_count form the stored part (in
// this order); the note lists after it are not stored.
struct Feed {
  std::vector<Agency> agencies;
  std::vector<Stop> stops;    // position = stop index
  std::vector<Route> routes;  // position = route index
  TripList trips;             // position = feed trip index
  std::vector<Calendar> calendars;
  std::vector<CalendarDate> calendar_dates;
  std::vector<FeedInfo> feed_info;
  std::uint16_t feed_count = 0;

  std::vector<SkippedFile> skipped_files;
  std::vector<SkippedFrequency> skipped_frequencies;
  std::vector<FrequencyNote> frequency_notes;
  std::vector<FrequencyRepair> frequency_repairs;
  std::vector<DroppedRows> dropped_rows;
  std::vector<BlankDefaults> blank_defaults;
  std::vector<BoardingNote> boarding_notes;  // feeds with a restriction or another code

  // Reads the GTFS sources (zip archives or directories) in order, feed
  // index = position, and merges them (defined in read/read.cpp; include
  // pelmor_gtfs/error.hpp to use the result).
  static std::expected<Feed, Error> from_paths(std::span<const std::string> paths);

  friend bool operator==(const Feed&, const Feed&) = default;
};

// ---- Report texts of the notes; `source` is the path of the note's feed ----

// "{source}: skipped {file} (routing does not use it): {reason}"
std::string report_text(const SkippedFile& note, std::string_view source);
// "{source}: frequencies.txt, trip {trip_id}: {text}"
std::string report_text(const SkippedFrequency& note, std::string_view source);
// "{source}: frequencies.txt, trip {trip_id}: {text}"
std::string report_text(const FrequencyNote& note, std::string_view source);
// "{source}: frequencies.txt, trip {trip_id}: {rows} row(s) with end_time equal
//  to start_time read as one departure each"
std::string report_text(const FrequencyRepair& note, std::string_view source);
// "{source}: dropped {rows} row(s) of {file} that failed to parse (first at
//  line {first_line}: {first_error}){suffix}"
std::string report_text(const DroppedRows& note, std::string_view source);
// "{source}: {rows} row(s) of {file} with a blank optional field read as its default"
std::string report_text(const BlankDefaults& note, std::string_view source);
// "{source}: stop_times.txt: {no_pickup} stop time(s) without pickup and
//  {no_drop_off} without drop-off; routing boards and alights only where
//  allowed" plus, with other codes, "; {other_codes} pickup_type or
//  drop_off_type value(s) other than 0 to 3 read as allowed"
std::string report_text(const BoardingNote& note, std::string_view source);

// Tri-state GTFS flag (wheelchair_boarding, wheelchair_accessible,
// bikes_allowed): 1 true, 2 false, anything else absent.
constexpr std::optional<bool> tri_state(long long code) {
  if (code == 1) return true;
  if (code == 2) return false;
  return std::nullopt;
}

}  // namespace pelmor_gtfs::model
