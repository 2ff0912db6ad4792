// The feed's trip list: records, packed stop times and the frequency runs
// that read as their template shifted.
#include <algorithm>

#include "pelmor_gtfs/model.hpp"

namespace pelmor_gtfs::model {

// Copies each optional field of the StopTime only when it is set, and records that it was set as a
// bit in `present`. The two restrictions have no payload and live only as bits. `unpacked` reads
// the same bits back, so a field whose bit is clear comes back empty whatever value it holds here.
PackedStopTime PackedStopTime::of(const StopTime& st) {
  PackedStopTime out;
  out.stop = st.stop;
  out.stop_sequence = st.stop_sequence;
  if (st.arrival) {
    out.arrival = *st.arrival;
    out.present |= kArrival;
  }
  if (st.departure) {
    out.departure = *st.departure;
    out.present |= kDeparture;
  }
  if (st.shape_dist_traveled) {
    out.shape_dist_traveled = *st.shape_dist_traveled;
    out.present |= kDistance;
  }
  if (st.no_pickup) out.present |= kNoPickup;
  if (st.no_drop_off) out.present |= kNoDropOff;
  return out;
}

// Rebuilds a StopTime and adds `shift` to arrival and departure but not to the distance. The sum
// is taken in 64 bits, so a negative shift cannot wrap the unsigned time, and it is clamped at
// zero. For example, an arrival of 300 with a shift of -500 gives -200, which becomes 0.
StopTime PackedStopTime::unpacked(std::int64_t shift) const {
  const auto shifted = [shift](std::uint32_t t) {
    const std::int64_t v = static_cast<std::int64_t>(t) + shift;
    return static_cast<std::uint32_t>(v < 0 ? 0 : v);
  };
  // All optional fields start empty, so any field whose presence bit is clear stays nullopt.
  StopTime out{stop, std::nullopt, std::nullopt, stop_sequence, std::nullopt};
  if (present & kArrival) out.arrival = shifted(arrival);
  if (present & kDeparture) out.departure = shifted(departure);
  if (present & kDistance) out.shape_dist_traveled = shape_dist_traveled;
  out.no_pickup = (present & kNoPickup) != 0;
  out.no_drop_off = (present & kNoDropOff) != 0;
  return out;
}

// Collects the trip's stop times one index at a time through `stop_time`. Here `trip` is a run
// position, not a record index.
std::vector<StopTime> TripList::stop_times(std::size_t trip) const {
  std::vector<StopTime> out;
  out.reserve(stop_time_count(trip));
  for (std::size_t k = 0; k < stop_time_count(trip); ++k) out.push_back(stop_time(trip, k));
  return out;
}

// Appends the record and packs its times onto the end of the shared `times_`. `record_first_` and
// `record_count_` remember that slice. The record is not a trip until `add_run` names it, and the
// returned index is what `add_run` takes.
std::uint32_t TripList::add_record(Trip trip, std::span<const StopTime> times) {
  const auto record = static_cast<std::uint32_t>(records_.size());
  records_.push_back(std::move(trip));
  // The offset is read before the times are appended, so it points at this record's first packed
  // time.
  record_first_.push_back(times_.size());
  record_count_.push_back(static_cast<std::uint32_t>(times.size()));
  for (const auto& st : times) times_.push_back(PackedStopTime::of(st));
  return record;
}

// Points a new record at a slice already in `times_`, such as one that `adopt_stop_times`
// returned. It packs nothing and checks nothing against `times_.size()`.
std::uint32_t TripList::add_record(Trip trip, std::size_t first, std::uint32_t count) {
  const auto record = static_cast<std::uint32_t>(records_.size());
  records_.push_back(std::move(trip));
  record_first_.push_back(first);
  record_count_.push_back(count);
  return record;
}

// Resolves the trip to its record and then to that record's k-th packed time. Every run that
// shares the record therefore sees the change. Both bits are cleared first, so passing false,
// false removes earlier flags, and the other presence bits are left untouched.
void TripList::set_restrictions(std::size_t trip, std::size_t k, bool no_pickup, bool no_drop_off) {
  PackedStopTime& st = times_[record_first_[trip_record_[trip]] + k];
  // `~` promotes to int, so the mask is cast back to the byte width of `present`.
  st.present &= std::uint8_t(~(PackedStopTime::kNoPickup | PackedStopTime::kNoDropOff));
  if (no_pickup) st.present |= PackedStopTime::kNoPickup;
  if (no_drop_off) st.present |= PackedStopTime::kNoDropOff;
}

// Moves the whole vector in when nothing is stored yet. Otherwise it appends through `reserve` to
// get geometric growth. It returns where the adopted block begins: with 10 times stored, adopting
// 4 returns 10 and they occupy 10 to 13. With nothing stored it returns 0.
std::size_t TripList::adopt_stop_times(std::vector<PackedStopTime> times) {
  const std::size_t first = times_.size();
  if (times_.empty()) {
    times_ = std::move(times);
  } else {
    reserve(0, 0, times.size());
    times_.insert(times_.end(), times.begin(), times.end());
  }
  return first;
}

// Reads the record's slice directly, through no run, so each time is unpacked with `unpacked`'s
// default argument.
std::vector<StopTime> TripList::record_stop_times(std::uint32_t record) const {
  std::vector<StopTime> out;
  out.reserve(record_count_[record]);
  for (std::size_t k = 0; k < record_count_[record]; ++k) out.push_back(times_[record_first_[record] + k].unpacked());
  return out;
}

// A plain trip is one new record plus one run of it with shift 0.
void TripList::push_back(Trip trip, std::span<const StopTime> times) { add_run(add_record(std::move(trip), times), 0); }

// A trip is a (record, shift) pair kept in two parallel vectors indexed by trip position.
// Frequency runs are several such pairs on one record with different shifts.
void TripList::add_run(std::uint32_t record, std::int64_t shift) {
  trip_record_.push_back(record);
  trip_shift_.push_back(shift);
}

// The counts are additions beyond the current sizes, not totals. Each group of parallel vectors
// gets the same count so they grow together.
void TripList::reserve(std::size_t records, std::size_t trips, std::size_t stop_times) {
  const auto more = [](auto& v, std::size_t n) {
    // Geometric growth: a feed merged from many sources appends in
    // amortised constant time.
    const std::size_t want = v.size() + n;
    // Example: size 90, capacity 100, adding 20 gives want 110, which exceeds 100, so the reserve
    // is max(110, 200) = 200.
    if (want > v.capacity()) v.reserve(std::max(want, 2 * v.capacity()));
  };
  more(records_, records);
  more(record_first_, records);
  more(record_count_, records);
  more(trip_record_, trips);
  more(trip_shift_, trips);
  more(times_, stop_times);
}

}  // namespace pelmor_gtfs::model
