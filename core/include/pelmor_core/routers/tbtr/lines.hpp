#pragma once
// Flat per-line and per-view-trip figures of a day view (stop list, stop
// count, shift, trip range, where each trip's stop times start), so that the
// trip-based scans read one record instead of walking the timetable's offsets.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pelmor_core/index.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"
#include "pelmor_core/timetable.hpp"

namespace pelmor_core::routers::tbtr::lines {

using timetable::StopIdx;
using timetable::StopTime;
using timetable::Timetable;
using timetable::TripIdx;
using view::DayView;
using view::ViewTrip;

struct LineInfo {
  std::uint32_t stop_base = 0;  // first entry of the pattern in Timetable::pattern_stops
  std::uint32_t stops = 0;      // the pattern's stop count
  std::uint32_t shift = 0;      // 0, or 86400 on a previous-day line
  std::uint32_t first = 0;      // first view trip
  std::uint32_t end = 0;        // one past the last view trip
  std::size_t departures = 0;   // first entry of the line's block in LineTable::departures
  std::uint32_t cells = 0;      // first of the line's (line, position) cells, numbered line after line
  bool restricted = false;      // some position of the pattern forbids boarding or alighting
};

// One line that can be boarded at a stop: the stop's position on it (never
// the pattern's last nor one where boarding is forbidden) and what its
// boarding search reads.
struct StopLine {
  std::uint32_t line = 0;
  std::uint32_t first = 0;       // first view trip of the line
  std::uint32_t trips = 0;       // number of view trips of the line
  std::uint32_t shift = 0;       // the line's shift
  std::size_t column = 0;        // the departures at this position in LineTable::departures
  std::uint32_t cell = 0;        // the (line, position) cell
  std::uint32_t first_departure = 0;  // stored departures of the line's first and last trip here
  std::uint32_t last_departure = 0;
  std::uint16_t position = 0;
};

struct LineTable {
  std::vector<LineInfo> lines;
  IdxVector<ViewTrip, std::uint32_t> times;  // per view trip: its first entry in Timetable::stop_times
  // Per line and position the stored departures of its trips in line order
  // (position-major within the line's block), for the boarding searches.
  std::vector<std::uint32_t> departures;
  IdxVector<ViewTrip, std::uint32_t> line_end;  // per view trip: one past the last trip of its line
  std::uint32_t cell_count = 0;                 // (line, position) cells of all lines
  // Per stop (offsets, stop count + 1 entries) the lines boardable there, in
  // the timetable's order of the stop's pattern occurrences, date line first;
  // positions where the pattern forbids boarding are left out.
  std::vector<std::uint32_t> stop_line_offsets;
  std::vector<StopLine> stop_lines;
  const StopTime* stop_times = nullptr;
  const StopIdx* pattern_stops = nullptr;
  const std::uint64_t* board_bits = nullptr;  // the timetable's per pattern stop bits
  const std::uint64_t* alight_bits = nullptr;

  static LineTable build(const Timetable& timetable, const DayView& view);

  const StopTime* trip_times(ViewTrip t) const { return stop_times + times[t]; }
  std::span<const StopLine> lines_at(StopIdx s) const {
    return {stop_lines.data() + stop_line_offsets[s.value], stop_line_offsets[s.value + 1] - stop_line_offsets[s.value]};
  }
  // The first view trip boardable at the stop line at or after view time `time`.
  std::optional<ViewTrip> earliest(const StopLine& sl, std::uint32_t time) const {
    const std::uint64_t target = std::uint64_t(time) + sl.shift;
    if (sl.last_departure < target) return std::nullopt;
    if (sl.first_departure >= target) return ViewTrip(sl.first);
    const std::uint32_t* column = departures.data() + sl.column;
    std::uint32_t lo = 0, n = sl.trips;
    while (n > 1) {  // branch-free lower bound: the answer lies in [lo, lo + n]
      const std::uint32_t half = n / 2;
      lo = column[lo + half] < target ? lo + half : lo;
      n -= half;
    }
    lo += column[lo] < target;
    if (lo == sl.trips) return std::nullopt;
    return ViewTrip(sl.first + lo);
  }
  const StopIdx* line_stops(const LineInfo& l) const { return pattern_stops + l.stop_base; }
  // Whether a rider may board (alight) at `position` of line l's pattern.
  bool may_board(const LineInfo& l, std::uint32_t position) const { return bit(board_bits, l.stop_base + position); }
  bool may_alight(const LineInfo& l, std::uint32_t position) const { return bit(alight_bits, l.stop_base + position); }
  static bool bit(const std::uint64_t* bits, std::size_t i) { return (bits[i >> 6] >> (i & 63)) & 1u; }

  // The first view trip of line `l` whose stored departure at `position` is at
  // least `time` + the line's shift; none past the line's end.  The caller
  // skips the pattern's last position.
  std::optional<ViewTrip> earliest(const LineInfo& l, std::uint32_t position, std::uint32_t time) const {
    const std::uint64_t target = std::uint64_t(time) + l.shift;
    const std::uint32_t* column = departures.data() + l.departures + std::size_t(position) * (l.end - l.first);
    std::uint32_t lo = 0, hi = l.end - l.first;
    while (lo < hi) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      if (column[mid] < target)
        lo = mid + 1;
      else
        hi = mid;
    }
    lo += l.first;
    if (lo < l.end) return ViewTrip(lo);
    return std::nullopt;
  }
};

}  // namespace pelmor_core::routers::tbtr::lines
