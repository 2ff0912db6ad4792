// Flattening a day view's lines for the trip-based scans.
#include "pelmor_core/routers/tbtr/lines.hpp"

namespace pelmor_core::routers::tbtr::lines {

LineTable LineTable::build(const Timetable& timetable, const DayView& view) {
  LineTable t;
  t.stop_times = timetable.stop_times.data();
  t.pattern_stops = timetable.pattern_stops.data();
  t.lines.reserve(view.line_count());
  for (std::uint32_t l = 0; l < view.line_count(); ++l) {
    const timetable::PatternIdx p = view.line_pattern[l];
    t.lines.push_back(LineInfo{timetable.pattern_stop_offsets[p.value], timetable.pattern_stop_count(p),
                               view.line_shift[l], view.line_offsets[l], view.line_offsets[l + 1]});
  }
  t.times.reserve(view.trip_count());
  for (const TripIdx trip : view.trips) {
    const timetable::PatternIdx p = timetable.trip_pattern[trip];
    t.times.push_back(timetable.pattern_stop_time_base[p] +
                      (trip.value - timetable.pattern_trip_offsets[p.value]) * timetable.pattern_stop_count(p));
  }
  return t;
}

}  // namespace pelmor_core::routers::tbtr::lines
