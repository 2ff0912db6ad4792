// Flattening a day view's lines for the trip-based scans.
#include "pelmor_core/routers/tbtr/lines.hpp"

namespace pelmor_core::routers::tbtr::lines {

// Builds the flat table for one day view; stop_times, pattern_stops and the bit arrays point into
// the timetable's vectors, so those vectors must outlive the table and must not be resized.
LineTable LineTable::build(const Timetable& timetable, const DayView& view) {
  LineTable t;
  t.stop_times = timetable.stop_times.data();
  t.pattern_stops = timetable.pattern_stops.data();
  t.board_bits = timetable.board_bits.data();
  t.alight_bits = timetable.alight_bits.data();
  t.times.reserve(view.trip_count());
  for (const TripIdx trip : view.trips) {
    const timetable::PatternIdx p = timetable.trip_pattern[trip];
    // A trip's first stop time is its pattern's base plus its rank among the pattern's trips times
    // the stop count, e.g. base 100, trip 43, pattern trips from 40, 5 stops: 100 + 3 * 5 = 115.
    t.times.push_back(timetable.pattern_stop_time_base[p] +
                      (trip.value - timetable.pattern_trip_offsets[p.value]) * timetable.pattern_stop_count(p));
  }
  t.lines.reserve(view.line_count());
  std::size_t cells = 0;
  for (std::uint32_t l = 0; l < view.line_count(); ++l) {
    const timetable::PatternIdx p = view.line_pattern[l];
    const LineInfo info{timetable.pattern_stop_offsets[p.value], timetable.pattern_stop_count(p), view.line_shift[l],
                        view.line_offsets[l], view.line_offsets[l + 1], cells, t.cell_count,
                        timetable.restricted(p)};
    // Each LineInfo takes both running totals before its own line is added: departure entries
    // (stops times trips) and cells (one per position).
    cells += std::size_t(info.stops) * (info.end - info.first);
    t.cell_count += info.stops;
    t.lines.push_back(info);
  }
  t.departures.resize(cells);
  for (const LineInfo& l : t.lines) {
    const std::uint32_t m = l.end - l.first;
    for (std::uint32_t i = 0; i < m; ++i) {
      const StopTime* times = t.trip_times(ViewTrip(l.first + i));
      for (std::uint32_t pos = 0; pos < l.stops; ++pos)
        t.departures[l.departures + std::size_t(pos) * m + i] = times[pos].departure;
    }
  }
  t.line_end.reserve(view.trip_count());
  for (const ViewTrip v : view.trips.indices()) t.line_end.push_back(t.lines[view.trip_line[v]].end);
  t.stop_line_offsets.reserve(std::size_t(timetable.stop_count) + 1);
  t.stop_line_offsets.push_back(0);
  for (const StopIdx s : timetable.stops()) {
    for (const timetable::PatternStop& ps : timetable.patterns_of(s)) {
      const view::PatternLines& pl = view.pattern_lines[ps.pattern];
      for (const auto& line : {pl.date_line, pl.previous_line}) {
        if (!line) continue;
        const LineInfo& l = t.lines[*line];
        // The last position, and positions a restricted line forbids boarding at, get no entry.
        if (ps.position + 1 >= l.stops || (l.restricted && !t.may_board(l, ps.position))) continue;
        const std::uint32_t m = l.end - l.first;
        const std::size_t column = l.departures + std::size_t(ps.position) * m;
        t.stop_lines.push_back(StopLine{*line, l.first, m, l.shift, column, l.cells + ps.position,
                                        t.departures[column], t.departures[column + m - 1],
                                        static_cast<std::uint16_t>(ps.position)});
      }
    }
    // Stop s's entries run from stop_line_offsets[s] to stop_line_offsets[s + 1].
    t.stop_line_offsets.push_back(static_cast<std::uint32_t>(t.stop_lines.size()));
  }
  return t;
}

}  // namespace pelmor_core::routers::tbtr::lines
