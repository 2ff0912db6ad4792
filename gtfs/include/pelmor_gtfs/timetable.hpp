#pragma once
// Building the engine timetable and the service calendar from the merged
// feed: trips grouped into patterns by (route, stop sequence, the positions
// where riders may not board or alight), blank stop
// times interpolated between timed ones, unroutable trips quarantined.
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "pelmor_core/timetable.hpp"
#include "pelmor_gtfs/error.hpp"
#include "pelmor_gtfs/model.hpp"
#include "pelmor_gtfs/service.hpp"

namespace pelmor_gtfs::timetable {

// A trip left out of the timetable, with the reason: TooFewStopTimes,
// MissingStopTime, or Timetable wrapping NonIncreasingStopTimes.
struct QuarantinedTrip {
  Error error;
  std::uint32_t trip = 0;  // position in Feed::trips
  friend bool operator==(const QuarantinedTrip&, const QuarantinedTrip&) = default;
};

struct TimetableBuild {
  pelmor_core::timetable::Timetable timetable;
  service::ServiceCalendar calendar;
  std::vector<QuarantinedTrip> quarantined;  // feed trip order
  std::vector<std::uint32_t> interpolated;   // feed trip positions, ascending
  // Patterns added because riders may board or alight at other positions
  // than on another pattern of the same route and stop sequence.
  std::uint32_t split_patterns = 0;
};

// One stop time of a trip before interpolation.
struct StopTimeRecord {
  bool timed = false;
  std::uint32_t arrival = 0;
  std::uint32_t departure = 0;
  friend bool operator==(const StopTimeRecord&, const StopTimeRecord&) = default;
};

// Fills untimed records between consecutive timed anchors evenly:
// departure(a) + floor(k * gap / span).  The first and last records must be
// timed.
void interpolate(std::vector<StopTimeRecord>& records);

// The warning of a build whose trips run on no date at all (an empty
// calendar.txt and no calendar_dates.txt row that adds a day, say).
inline constexpr std::string_view kNoServiceWarning =
    "no service runs on any date: calendar.txt and calendar_dates.txt give no day on which a trip runs";

// True when the timetable has trips and none of their services runs on any
// date: every query would find nothing to ride.
bool no_service_runs(const TimetableBuild& build);

// Builds timetable and calendar.  Trip sources are feed trip positions, trip
// tags service rows, pattern tags route indices.  Fails only with
// Error::Timetable wrapping a builder error other than NonIncreasingStopTimes.
std::expected<TimetableBuild, Error> build_timetable(const model::Feed& feed);

}  // namespace pelmor_gtfs::timetable
