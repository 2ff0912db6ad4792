#pragma once
// The engine timetable: stops, patterns (distinct stop sequences with the
// positions where riders may board and alight), trips grouped by pattern and
// their stop times, laid out in flat arrays with offset tables.  Built only
// through TimetableBuilder.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <ranges>
#include <span>
#include <string>
#include <vector>

#include "pelmor_core/index.hpp"

namespace pelmor_core::timetable {

struct StopTag {};
struct PatternTag {};
struct TripTag {};
struct RouteTag {};
struct ServiceTag {};
using StopIdx = Idx<StopTag>;
using PatternIdx = Idx<PatternTag>;
using TripIdx = Idx<TripTag>;
// A route row of the feed: the tag of a pattern.
using RouteIdx = Idx<RouteTag>;
// A service row of the feed's calendar: the tag of a trip.
using ServiceIdx = Idx<ServiceTag>;

struct StopTime {
  std::uint32_t arrival = 0;
  std::uint32_t departure = 0;
  friend bool operator==(const StopTime&, const StopTime&) = default;
};

// What a rider may not do at a stop time, as a set of flags; 0 allows both.
inline constexpr std::uint8_t NO_BOARDING = 1;
inline constexpr std::uint8_t NO_ALIGHTING = 2;

struct PatternStop {
  PatternIdx pattern;
  std::uint32_t position = 0;
  friend bool operator==(const PatternStop&, const PatternStop&) = default;
};

struct TimetableError {
  enum class Kind : std::uint8_t {
    EmptyPattern,
    StopOutOfRange,
    UnknownPattern,
    StopTimeCountMismatch,
    NonIncreasingStopTimes,
  };
  Kind kind = Kind::EmptyPattern;
  // Set by kind: StopOutOfRange stop and stop_count; UnknownPattern pattern;
  // StopTimeCountMismatch source, stop_times and pattern_stops;
  // NonIncreasingStopTimes source and position.
  std::uint32_t stop = 0;
  std::uint32_t stop_count = 0;
  std::uint32_t pattern = 0;
  std::uint32_t source = 0;
  std::size_t stop_times = 0;
  std::size_t pattern_stops = 0;
  std::size_t position = 0;

  static TimetableError empty_pattern() { return {}; }
  static TimetableError stop_out_of_range(std::uint32_t stop, std::uint32_t stop_count);
  static TimetableError unknown_pattern(std::uint32_t pattern);
  static TimetableError stop_time_count_mismatch(std::uint32_t source, std::size_t given, std::size_t expected);
  static TimetableError non_increasing(std::uint32_t source, std::size_t position);

  std::string message() const;  // display form
  std::string debug() const;     // variant and field names
  friend bool operator==(const TimetableError&, const TimetableError&) = default;
};

struct Timetable {
  std::uint32_t stop_count = 0;
  std::vector<std::uint32_t> pattern_stop_offsets{0};
  std::vector<StopIdx> pattern_stops;
  std::vector<std::uint32_t> pattern_trip_offsets{0};
  IdxVector<PatternIdx, std::uint32_t> pattern_stop_time_base;
  std::vector<StopTime> stop_times;
  IdxVector<TripIdx, PatternIdx> trip_pattern;
  IdxVector<TripIdx, std::uint32_t> trip_source;
  IdxVector<TripIdx, ServiceIdx> trip_tag;
  IdxVector<PatternIdx, RouteIdx> pattern_tag;
  std::vector<std::uint32_t> stop_pattern_offsets;
  std::vector<PatternStop> stop_patterns;
  // One bit per pattern stop (indexed as pattern_stops): set where a rider
  // may board, and where a rider may alight.  Every trip of a pattern shares
  // them, so a router tests the pattern, never a trip.
  std::vector<std::uint64_t> board_bits;
  std::vector<std::uint64_t> alight_bits;
  // Per pattern: whether some position forbids boarding or alighting.
  IdxVector<PatternIdx, std::uint8_t> pattern_restricted;
  std::uint32_t restricted_count = 0;  // patterns with such a position

  std::uint32_t pattern_count() const { return static_cast<std::uint32_t>(pattern_tag.size()); }
  std::uint32_t trip_count() const { return static_cast<std::uint32_t>(trip_pattern.size()); }

  std::span<const StopIdx> stops_of(PatternIdx p) const {
    const auto b = pattern_stop_offsets[p.value], e = pattern_stop_offsets[p.value + 1];
    return {pattern_stops.data() + b, e - b};
  }
  std::uint32_t pattern_stop_count(PatternIdx p) const {
    return pattern_stop_offsets[p.value + 1] - pattern_stop_offsets[p.value];
  }
  // First trip and one past the last trip of a pattern.
  TripIdx first_trip(PatternIdx p) const { return TripIdx(pattern_trip_offsets[p.value]); }
  TripIdx end_trip(PatternIdx p) const { return TripIdx(pattern_trip_offsets[p.value + 1]); }
  // The trips of a pattern, ascending.
  auto trips_of(PatternIdx p) const {
    return std::views::iota(pattern_trip_offsets[p.value], pattern_trip_offsets[p.value + 1]) |
           std::views::transform([](std::uint32_t t) { return TripIdx(t); });
  }
  // Whether a rider may board (alight) at a position of a pattern.
  bool may_board(PatternIdx p, std::uint32_t position) const {
    return bit_set(board_bits, std::size_t(pattern_stop_offsets[p.value]) + position);
  }
  bool may_alight(PatternIdx p, std::uint32_t position) const {
    return bit_set(alight_bits, std::size_t(pattern_stop_offsets[p.value]) + position);
  }
  // The same by pattern-stop index (pattern_stop_offsets[p] + position).
  bool may_board_at(std::size_t pattern_stop) const { return bit_set(board_bits, pattern_stop); }
  bool may_alight_at(std::size_t pattern_stop) const { return bit_set(alight_bits, pattern_stop); }
  // Whether some position of the pattern forbids boarding or alighting.
  bool restricted(PatternIdx p) const { return pattern_restricted[p] != 0; }
  // Whether any pattern has such a position.
  bool any_restricted() const { return restricted_count != 0; }

  static bool bit_set(const std::vector<std::uint64_t>& bits, std::size_t i) { return (bits[i >> 6] >> (i & 63)) & 1u; }

  auto patterns() const { return pattern_tag.indices(); }
  auto trips() const { return trip_pattern.indices(); }
  auto stops() const { return index_range<StopIdx>(stop_count); }
  std::span<const PatternStop> patterns_of(StopIdx s) const {
    const auto b = stop_pattern_offsets[s.value], e = stop_pattern_offsets[s.value + 1];
    return {stop_patterns.data() + b, e - b};
  }
  // Stop time of the trip at a position; trip must belong to pattern p.
  const StopTime& stop_time(PatternIdx p, TripIdx trip, std::uint32_t position) const {
    const std::size_t n = pattern_stop_count(p);
    return stop_times[pattern_stop_time_base[p] + std::size_t(trip.value - pattern_trip_offsets[p.value]) * n + position];
  }
  std::span<const StopTime> trip_stop_times(TripIdx t) const;
};

// Sets pattern_restricted and restricted_count from board_bits and
// alight_bits: a pattern is restricted where some position forbids boarding
// or alighting.
void summarise_restrictions(Timetable& t);

// A trip added to the builder: its stop times are times_[first, first + n)
// of the builder, n being its pattern's stop count.
struct BuilderTrip {
  std::size_t first = 0;
  PatternIdx pattern;
  std::uint32_t source = 0;
  std::uint32_t tag = 0;
};

class TimetableBuilder {
 public:
  explicit TimetableBuilder(std::uint32_t stop_count) : stop_count_(stop_count) {}
  static TimetableBuilder make(std::uint32_t stop_count) { return TimetableBuilder(stop_count); }

  // A pattern where riders may board and alight at every position.
  std::expected<PatternIdx, TimetableError> add_pattern(std::span<const StopIdx> stops, std::uint32_t tag);
  // A pattern with the flags (NO_BOARDING, NO_ALIGHTING) of each position;
  // `restrictions` is empty (none) or has one entry per stop.
  std::expected<PatternIdx, TimetableError> add_pattern(std::span<const StopIdx> stops, std::uint32_t tag,
                                                        std::span<const std::uint8_t> restrictions);
  // Takes the trip's stop times, one per position of its pattern.
  std::expected<void, TimetableError> add_trip(PatternIdx pattern, std::vector<StopTime> times, std::uint32_t source,
                                               std::uint32_t tag);
  // The same, copying the stop times from a caller's buffer.
  std::expected<void, TimetableError> add_trip(PatternIdx pattern, std::span<const StopTime> times,
                                               std::uint32_t source, std::uint32_t tag);
  // Room for this many more trips and stop times: a caller that knows its
  // totals spares the arrays their growth.
  void reserve(std::size_t trips, std::size_t stop_times);
  Timetable finish() &&;

  std::uint32_t stop_count() const { return stop_count_; }
  std::uint32_t pattern_count() const { return static_cast<std::uint32_t>(pattern_tags_.size()); }
  std::size_t trip_count() const { return trips_.size(); }

 private:
  std::vector<std::uint32_t> pattern_offsets_{0};
  std::vector<StopIdx> pattern_stops_;
  std::vector<std::uint8_t> pattern_restrictions_;  // per pattern stop
  std::vector<std::uint32_t> pattern_tags_;
  std::vector<BuilderTrip> trips_;
  std::vector<StopTime> times_;  // every trip's stop times, in the order added
  std::uint32_t stop_count_ = 0;
};

}  // namespace pelmor_core::timetable
