#include "pelmor_gtfs/model.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace pelmor_gtfs::model {

RouteCategory RouteCategory::from_code(std::int16_t code) {
  const int c = code;
  const int hundreds = c / 100;  // truncates toward zero
  const auto is = [](Kind k) { return RouteCategory{k, 0}; };
  if (c == 0 || hundreds == 9) return is(Kind::Tram);
  if (c == 1 || hundreds == 4) return is(Kind::Subway);
  if (c == 2 || hundreds == 1) return is(Kind::Rail);
  if (c == 3 || hundreds == 7 || hundreds == 8) return is(Kind::Bus);
  if (c == 4 || hundreds == 10) return is(Kind::Ferry);
  if (hundreds == 12) return is(Kind::Ferry);
  if (c == 5) return is(Kind::CableTram);
  if (c == 6 || hundreds == 13) return is(Kind::AerialLift);
  if (c == 7 || hundreds == 14) return is(Kind::Funicular);
  if (hundreds == 2) return is(Kind::Coach);
  if (hundreds == 11) return is(Kind::Air);
  if (hundreds == 15) return is(Kind::Taxi);
  return RouteCategory{Kind::Other, code};
}

std::int16_t RouteCategory::code() const {
  switch (kind) {
    case Kind::Tram: return 0;
    case Kind::Subway: return 1;
    case Kind::Rail: return 2;
    case Kind::Bus: return 3;
    case Kind::Ferry: return 4;
    case Kind::CableTram: return 5;
    case Kind::AerialLift: return 6;
    case Kind::Funicular: return 7;
    case Kind::Coach: return 200;
    case Kind::Air: return 1100;
    case Kind::Taxi: return 1500;
    case Kind::Other: return other_code;
  }
  return other_code;
}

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
  return out;
}

StopTime PackedStopTime::unpacked(std::int64_t shift) const {
  const auto shifted = [shift](std::uint32_t t) {
    const std::int64_t v = static_cast<std::int64_t>(t) + shift;
    return static_cast<std::uint32_t>(v < 0 ? 0 : v);
  };
  StopTime out{stop, std::nullopt, std::nullopt, stop_sequence, std::nullopt};
  if (present & kArrival) out.arrival = shifted(arrival);
  if (present & kDeparture) out.departure = shifted(departure);
  if (present & kDistance) out.shape_dist_traveled = shape_dist_traveled;
  return out;
}

std::vector<StopTime> TripList::stop_times(std::size_t trip) const {
  std::vector<StopTime> out;
  out.reserve(stop_time_count(trip));
  for (std::size_t k = 0; k < stop_time_count(trip); ++k) out.push_back(stop_time(trip, k));
  return out;
}

std::uint32_t TripList::add_record(Trip trip, std::span<const StopTime> times) {
  const auto record = static_cast<std::uint32_t>(records_.size());
  records_.push_back(std::move(trip));
  record_first_.push_back(times_.size());
  record_count_.push_back(static_cast<std::uint32_t>(times.size()));
  for (const auto& st : times) times_.push_back(PackedStopTime::of(st));
  return record;
}

std::uint32_t TripList::add_record(Trip trip, std::size_t first, std::uint32_t count) {
  const auto record = static_cast<std::uint32_t>(records_.size());
  records_.push_back(std::move(trip));
  record_first_.push_back(first);
  record_count_.push_back(count);
  return record;
}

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

std::vector<StopTime> TripList::record_stop_times(std::uint32_t record) const {
  std::vector<StopTime> out;
  out.reserve(record_count_[record]);
  for (std::size_t k = 0; k < record_count_[record]; ++k) out.push_back(times_[record_first_[record] + k].unpacked());
  return out;
}

void TripList::push_back(Trip trip, std::span<const StopTime> times) { add_run(add_record(std::move(trip), times), 0); }

void TripList::add_run(std::uint32_t record, std::int64_t shift) {
  trip_record_.push_back(record);
  trip_shift_.push_back(shift);
}

void TripList::reserve(std::size_t records, std::size_t trips, std::size_t stop_times) {
  const auto more = [](auto& v, std::size_t n) {
    // Geometric growth: a feed merged from many sources appends in
    // amortised constant time.
    const std::size_t want = v.size() + n;
    if (want > v.capacity()) v.reserve(std::max(want, 2 * v.capacity()));
  };
  more(records_, records);
  more(record_first_, records);
  more(record_count_, records);
  more(trip_record_, trips);
  more(trip_shift_, trips);
  more(times_, stop_times);
}

std::string report_text(const SkippedFile& note, std::string_view source) {
  return fmt::format("{}: skipped {} (routing does not use it): {}", source, note.file, note.reason);
}

std::string report_text(const SkippedFrequency& note, std::string_view source) {
  return fmt::format("{}: frequencies.txt, trip {}: {}", source, note.trip_id, note.text);
}

std::string report_text(const FrequencyNote& note, std::string_view source) {
  return fmt::format("{}: frequencies.txt, trip {}: {}", source, note.trip_id, note.text);
}

std::string report_text(const FrequencyRepair& note, std::string_view source) {
  return fmt::format(
      "{}: frequencies.txt, trip {}: {} row(s) with end_time equal to start_time read as one departure each", source,
      note.trip_id, note.rows);
}

std::string report_text(const DroppedRows& note, std::string_view source) {
  std::string suffix;
  if (note.dropped_trips != 0)
    suffix = fmt::format(" and the {} trip(s) they belong to", note.dropped_trips);
  else if (note.lost_services != 0)
    suffix = fmt::format("; {} service(s) lost a row", note.lost_services);
  return fmt::format("{}: dropped {} row(s) of {} that failed to parse (first at line {}: {}){}", source, note.rows,
                     note.file, note.first_line, note.first_error, suffix);
}

std::string report_text(const BlankDefaults& note, std::string_view source) {
  return fmt::format("{}: {} row(s) of {} with a blank optional field read as its default", source, note.rows,
                     note.file);
}

}  // namespace pelmor_gtfs::model
