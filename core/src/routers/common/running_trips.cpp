// Filling and invalidating the running-trip index.
#include "pelmor_core/routers/common/running_trips.hpp"

#include <algorithm>

#include "pelmor_core/routers/common/time.hpp"

namespace pelmor_core::routers::common {

using timetable::TripIdx;

// Resizes a day's tables only when the timetable's counts differ. Resizing filled_ drops adoption,
// so serves() then fails until adopt runs again.
void RunningTrips::size_for(const timetable::Timetable& timetable, bool with_next) {
  with_next_ = with_next;
  for (int d = 0; d < 2; ++d) {
    if (prev_[d].size() != timetable.trip_count()) prev_[d].assign(timetable.trip_count(), UNREACHED);
    if (with_next && next_[d].size() != timetable.trip_count()) next_[d].assign(timetable.trip_count(), UNREACHED);
    if (filled_[d].size() != timetable.pattern_count()) {
      filled_[d].assign(timetable.pattern_count(), 0);
      adopted_ = false;
    }
  }
}

// True only when both days' services and the exclusions equal those of the request last adopted.
bool RunningTrips::serves(const router::Request& request) const {
  return adopted_ && services_[0] == request.services && services_[1] == request.previous_services &&
         exclusions_ == request.exclusions;
}

void RunningTrips::adopt(const router::Request& request) {
  services_[0] = request.services;
  services_[1] = request.previous_services;
  exclusions_ = request.exclusions;
  adopted_ = true;
  // fill stamps a pattern with the current epoch, so bumping the epoch makes every earlier fill
  // stale. On wrap to 0 the stamps are cleared and counting restarts at 1, which keeps 0 meaning
  // "never filled".
  if (++epoch_ == 0) {  // wrapped: forget every pattern
    for (auto& f : filled_) std::fill(f.begin(), f.end(), 0);
    epoch_ = 1;
  }
}

// Day 0 reads the request's services and day 1 the previous-day services, as stored by adopt.
void RunningTrips::fill(const timetable::Timetable& timetable, timetable::PatternIdx pattern, int day) {
  const std::vector<bool>& services = services_[day];
  const router::Exclusions* ex = exclusions_.get();
  const std::uint32_t first = timetable.first_trip(pattern).value, end = timetable.end_trip(pattern).value;
  std::uint32_t* prev = prev_[day].data();
  std::uint32_t last = UNREACHED;
  for (const TripIdx t : timetable.trips_of(pattern)) {
    // prev[t] becomes the latest running, non-excluded trip at or before t in the pattern. For
    // trips 5, 6, 7 where only 6 runs, the result is 5→UNREACHED, 6→6, 7→6.
    if (router::service_runs(services, timetable.trip_tag[t]) && !(ex && ex->trip_excluded(t))) last = t.value;
    prev[t.value] = last;
  }
  if (with_next_) {
    std::uint32_t* next = next_[day].data();
    last = UNREACHED;
    // Walks backwards. prev[t] == t holds exactly when t itself runs, so next[t] becomes the
    // earliest running trip at or after t.
    for (std::uint32_t t = end; t-- > first;) {
      if (prev[t] == t) last = t;
      next[t] = last;
    }
  }
  // Marks this pattern and day as valid for the current epoch.
  filled_[day][pattern.value] = epoch_;
}

std::size_t RunningTrips::capacity_bytes() const {
  std::size_t n = 0;
  for (int d = 0; d < 2; ++d) n += prev_[d].capacity() + next_[d].capacity() + filled_[d].capacity();
  return n * sizeof(std::uint32_t);
}

}  // namespace pelmor_core::routers::common
