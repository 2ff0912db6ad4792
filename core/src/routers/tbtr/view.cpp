// Building day views from the timetable and the service masks.
#include "pelmor_core/routers/tbtr/view.hpp"

#include "pelmor_core/routers/common/time.hpp"
#include "pelmor_core/routers/router.hpp"

namespace pelmor_core::routers::tbtr::view {

using common::DAY_SECONDS;

namespace {

// The number of leading positions of `trip` that depart before midnight of
// the trip's own day (departures never decrease along a trip).
std::uint16_t positions_before_midnight(const Timetable& timetable, TripIdx trip) {
  const auto times = timetable.trip_stop_times(trip);
  // Binary search for the first position departing at or after DAY_SECONDS. lo ends as the count
  // of positions before it: three departures below DAY_SECONDS and two at or above give 3, and an
  // empty trip gives 0.
  std::size_t lo = 0, hi = times.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (times[mid].departure < DAY_SECONDS)
      lo = mid + 1;
    else
      hi = mid;
  }
  return static_cast<std::uint16_t>(lo);
}

}  // namespace

// Each pattern gets at most two lines. The date line holds trips running on the date, boardable
// from position 0. The previous line holds trips that ran the day before, shifted by DAY_SECONDS
// and boardable from their first position past midnight. A pattern with neither keeps its default
// PatternLines.
DayView DayView::assemble(const Timetable& timetable, const std::function<bool(TripIdx)>& runs_on_date,
                          const std::function<bool(TripIdx)>& ran_previous_date) {
  DayView v;
  v.pattern_lines.assign(timetable.pattern_count(), PatternLines{});
  auto close_line = [&](PatternIdx p, std::uint32_t shift) {
    v.line_pattern.push_back(p);
    v.line_shift.push_back(shift);
    v.line_offsets.push_back(v.trip_count());
  };
  for (const PatternIdx p : timetable.patterns()) {
    const std::uint32_t n = timetable.pattern_stop_count(p);
    // Trips are tagged with the index the line will get, before the line is closed.
    std::uint32_t line = v.line_count();
    for (const TripIdx t : timetable.trips_of(p)) {
      if (!runs_on_date(t)) continue;
      v.trips.push_back(t);
      v.trip_line.push_back(line);
      v.trip_first_position.push_back(0);
    }
    // line_offsets.back() is where this line's trips begin, so equality means none qualified and
    // no line is made.
    if (v.trip_count() != v.line_offsets.back()) {
      close_line(p, 0);
      v.pattern_lines[p].date_line = line;
    }
    line = v.line_count();
    for (const TripIdx t : timetable.trips_of(p)) {
      if (!ran_previous_date(t)) continue;
      const std::uint16_t c = positions_before_midnight(timetable, t);
      // Skips trips with no boardable position after midnight: with n = 5, c = 4 leaves only the
      // last stop, and c = 5 leaves none.
      if (std::uint32_t(c) + 1 >= n) continue;
      v.trips.push_back(t);
      v.trip_line.push_back(line);
      v.trip_first_position.push_back(c);
    }
    if (v.trip_count() != v.line_offsets.back()) {
      close_line(p, DAY_SECONDS);
      v.pattern_lines[p].previous_line = line;
    }
  }
  return v;
}

DayView DayView::for_date(const Timetable& timetable, const std::vector<bool>& date_services,
                          const std::vector<bool>& previous_services) {
  return assemble(
      timetable, [&](TripIdx t) { return router::service_runs(date_services, timetable.trip_tag[t]); },
      [&](TripIdx t) { return router::service_runs(previous_services, timetable.trip_tag[t]); });
}

DayView DayView::universal(const Timetable& timetable) {
  return assemble(timetable, [](TripIdx) { return true; }, [](TripIdx) { return false; });
}

}  // namespace pelmor_core::routers::tbtr::view
