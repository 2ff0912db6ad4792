#pragma once
// Flat per-line and per-view-trip figures of a day view (stop list, stop
// count, shift, trip range, where each trip's stop times start), so that the
// trip-based scans read one record instead of walking the timetable's offsets.
#include <cstdint>
#include <optional>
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
};

struct LineTable {
  std::vector<LineInfo> lines;
  IdxVector<ViewTrip, std::uint32_t> times;  // per view trip: its first entry in Timetable::stop_times
  const StopTime* stop_times = nullptr;
  const StopIdx* pattern_stops = nullptr;

  static LineTable build(const Timetable& timetable, const DayView& view);

  const StopTime* trip_times(ViewTrip t) const { return stop_times + times[t]; }
  const StopIdx* line_stops(const LineInfo& l) const { return pattern_stops + l.stop_base; }

  // The first view trip of line `l` whose stored departure at `position` is at
  // least `time` + the line's shift; none past the line's end.  The caller
  // skips the pattern's last position.
  std::optional<ViewTrip> earliest(const LineInfo& l, std::uint32_t position, std::uint32_t time) const {
    const std::uint64_t target = std::uint64_t(time) + l.shift;
    std::uint32_t lo = l.first, hi = l.end;
    while (lo < hi) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      if (stop_times[times[ViewTrip(mid)] + position].departure < target)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo < l.end) return ViewTrip(lo);
    return std::nullopt;
  }
};

}  // namespace pelmor_core::routers::tbtr::lines
