#pragma once
// The days a network's services run: the first and last running date and the
// scheduled trips of every day between them.
#include <cstdint>
#include <optional>
#include <vector>

#include "pelmor_core/timetable.hpp"
#include "pelmor_gtfs/service.hpp"

namespace pelmor_gtfs::service {

// The first and last date any service runs (the calendar's date bounds
// trimmed to days with trips) and the timetable trips of every day between
// them, inclusive.
struct ServiceDays {
  Date first{};
  Date last{};
  std::vector<std::uint64_t> trips;  // one per day from first to last
};

// Nothing when no day in the bounds has a trip.  Trips count by their service
// row (the timetable's trip tags).  Computed from per-service day sets, not by
// asking every service about every day.
std::optional<ServiceDays> service_days(const ServiceCalendar& calendar,
                                        const pelmor_core::timetable::Timetable& timetable);

}  // namespace pelmor_gtfs::service
