#pragma once
// The running-trip index of a search: per service day and trip, the nearest
// trips of its pattern that run that day and are not excluded.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"

namespace pelmor_core::routers::common {

// Per day (0 the service date, 1 the day before) and trip: the last trip at
// or before it in its pattern that runs that day and is not excluded, and
// (when kept) the first such trip at or after it; UNREACHED where there is
// none.  A pattern's entries are filled on first use and stay valid until
// other services or exclusions are adopted.
class RunningTrips {
 public:
  // Sizes the index for `timetable`, keeping storage of the right size.
  // `with_next` keeps the first-at-or-after chains too.
  void size_for(const timetable::Timetable& timetable, bool with_next);
  // Whether the index already answers for the request's services and exclusions.
  bool serves(const router::Request& request) const;
  // Answers for the request's services and exclusions from now on: every
  // pattern is filled afresh on its next use.
  void adopt(const router::Request& request);

  // Fills the entries of `pattern` for `day` unless they are current.
  void ensure(const timetable::Timetable& timetable, timetable::PatternIdx pattern, int day) {
    if (filled_[day][pattern.value] != epoch_) fill(timetable, pattern, day);
  }
  // By trip: the last running trip at or before it.
  const std::uint32_t* prev(int day) const { return prev_[day].data(); }
  // By trip: the first running trip at or after it (only with `with_next`).
  const std::uint32_t* next(int day) const { return next_[day].data(); }

  std::size_t capacity_bytes() const;

 private:
  void fill(const timetable::Timetable& timetable, timetable::PatternIdx pattern, int day);

  std::vector<std::uint32_t> prev_[2];
  std::vector<std::uint32_t> next_[2];
  std::vector<std::uint32_t> filled_[2];  // per pattern: the epoch its entries were filled in
  std::uint32_t epoch_ = 1;
  bool adopted_ = false;
  bool with_next_ = false;
  std::vector<bool> services_[2];
  std::shared_ptr<const router::Exclusions> exclusions_;
};

}  // namespace pelmor_core::routers::common
