#pragma once
// The day view: the timetable as the trip-based routers see one service date,
// its running trips grouped per pattern into a date line and a previous-day
// line (shifted by one day) and numbered densely as view trips.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "pelmor_core/index.hpp"
#include "pelmor_core/timetable.hpp"

namespace pelmor_core::routers::tbtr::view {

using timetable::PatternIdx;
using timetable::Timetable;
using timetable::TripIdx;

struct ViewTripTag {};
// A trip of a day view: every per-trip table of the trip-based routers is
// indexed by it.
using ViewTrip = Idx<ViewTripTag>;

// The lines of one timetable pattern in a view.
struct PatternLines {
  std::optional<std::uint32_t> date_line;      // the pattern's trips running on the date
  std::optional<std::uint32_t> previous_line;  // its trips of the previous date, still running after midnight
  friend bool operator==(const PatternLines&, const PatternLines&) = default;
};

struct DayView {
  IdxVector<ViewTrip, TripIdx> trips;                     // the timetable trip behind each view trip
  IdxVector<ViewTrip, std::uint32_t> trip_line;           // the line holding each view trip
  IdxVector<ViewTrip, std::uint16_t> trip_first_position;  // first boardable position in this view
  std::vector<PatternIdx> line_pattern;                   // per line
  std::vector<std::uint32_t> line_shift;                  // per line: 0, or 86400 on a previous-day line
  std::vector<std::uint32_t> line_offsets{0};             // per line + 1: its view trips
  IdxVector<PatternIdx, PatternLines> pattern_lines;      // per timetable pattern

  // The view of one service date: trips whose service runs on the date, and
  // trips of the previous date that still depart after midnight.  A service
  // beyond a mask's length does not run.
  static DayView for_date(const Timetable& timetable, const std::vector<bool>& date_services,
                          const std::vector<bool>& previous_services);
  // Every trip of the timetable, one unshifted line per pattern.
  static DayView universal(const Timetable& timetable);
  // The builder behind both: per pattern a date line of the trips accepted by
  // `runs_on_date`, then a previous-day line of those accepted by
  // `ran_previous_date` that depart at or after 86400 before their last stop.
  static DayView assemble(const Timetable& timetable, const std::function<bool(TripIdx)>& runs_on_date,
                          const std::function<bool(TripIdx)>& ran_previous_date);

  std::uint32_t trip_count() const { return static_cast<std::uint32_t>(trips.size()); }
  std::uint32_t line_count() const { return static_cast<std::uint32_t>(line_pattern.size()); }
  // The view trips of line l, ascending.
  ViewTrip line_begin(std::uint32_t l) const { return ViewTrip(line_offsets[l]); }
  ViewTrip line_end(std::uint32_t l) const { return ViewTrip(line_offsets[l + 1]); }
};

}  // namespace pelmor_core::routers::tbtr::view
