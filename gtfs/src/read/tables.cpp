/*
 * Turns parsed GTFS tables into a checked feed and converts between two stop-time layouts.
 * `convert` takes the per-file parse results, rejects the feed on the first failing file,
 * duplicate key or unknown `trip_id`, and then builds a per-trip index over the packed stop-time
 * rows. `IdPool` interns id strings as dense indices. `StopTimeTable` stores each stop time as one
 * packed row, keeping optional fields as presence bits. `to_gtfs_feed` expands the index into
 * per-trip record vectors, and `to_source_feed` packs such vectors back.
 */
#include "pelmor_gtfs/read/tables.hpp"

#include <fmt/format.h>

#include "pelmor_core/invariant.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace pelmor_gtfs::read {
namespace {

template <class R, class Id>
std::optional<ParserError> check_unique(const std::vector<R>& rows, std::string_view file, std::string_view column,
                                        Id id_of) {
  // The keys are views into `rows`, so the map is only valid while `rows` is unchanged.
  std::unordered_map<std::string_view, std::size_t> seen;
  seen.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // `emplace` keeps the earlier index on a clash, so `it->second` is the first row that used
    // this id.
    auto [it, fresh] = seen.emplace(id_of(rows[i]), i);
    if (!fresh)
      return ParserError::invalid(std::string(file), 0,
                                  fmt::format("{} '{}' is used by rows {} and {} (counting data rows from 1)", column,
                                              it->first, it->second + 1, i + 1));
  }
  return std::nullopt;
}

}  // namespace

// ---- IdPool ----

void IdPool::grow() {
  // Rebuilds the open-addressing table at double size, starting from 64. Sizes stay powers of two,
  // so masking with size-1 takes the place of a modulo.
  std::vector<std::uint64_t> slots(slots_.empty() ? 64 : slots_.size() * 2, 0);
  const std::size_t mask = slots.size() - 1;
  for (std::uint32_t i = 0; i < size(); ++i) {
    std::size_t s = static_cast<std::size_t>(hashes_[i]) & mask;
    while (slots[s] != 0) s = (s + 1) & mask;
    // A slot holds the hash's `kTag` bits together with the index plus 1. A stored value is
    // therefore never 0, and 0 can mark an empty slot.
    slots[s] = (hashes_[i] & kTag) | (std::uint64_t{i} + 1);
  }
  slots_ = std::move(slots);
}

std::uint32_t IdPool::add(std::string_view id, std::uint64_t h) {
  // Indices are 32-bit and a slot stores index+1, so the count is kept below the largest 32-bit
  // value.
  pelmor_core::check_invariant(size() < std::numeric_limits<std::uint32_t>::max() - 1,
                               "id pool holds fewer than 2^32 - 1 ids");
  // Grows before inserting, so at most half the slots are used. Linear probing then always reaches
  // an empty slot.
  if ((static_cast<std::size_t>(size()) + 1) * 2 > slots_.size()) grow();
  const std::uint32_t i = size();
  // All ids are stored back to back in `chars_`. `begin_` records the end offset of each one.
  chars_.append(id);
  begin_.push_back(chars_.size());
  hashes_.push_back(h);
  const std::size_t mask = slots_.size() - 1;
  std::size_t s = static_cast<std::size_t>(h) & mask;
  while (slots_[s] != 0) s = (s + 1) & mask;
  slots_[s] = (h & kTag) | (std::uint64_t{i} + 1);
  return i;
}

// ---- StopTimeTable ----

AccessCode access_code(std::string_view value) {
  // An empty field counts as allowed.
  if (value.empty()) return AccessCode::Allowed;
  if (value.front() == '+') value.remove_prefix(1);
  long long code = 0;
  const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), code);
  // A lone "+" leaves `value` empty, and any trailing text leaves `ptr` short. Both give `Other`,
  // as does a number that does not fit.
  if (value.empty() || ec != std::errc() || ptr != value.data() + value.size()) return AccessCode::Other;
  // "1" and "+1" are forbidden. "0", "2" and "3" are allowed. Any other integer, such as "-1" or
  // "4", is `Other`.
  if (code == 1) return AccessCode::Forbidden;
  if (code == 0 || code == 2 || code == 3) return AccessCode::Allowed;
  return AccessCode::Other;
}

namespace {

// Maps a code to the presence bit for its column. An allowed code sets no bit, which is why
// `access_of` reads a missing bit back as allowed.
std::uint8_t access_bits(AccessCode code, std::uint8_t forbidden, std::uint8_t other) {
  if (code == AccessCode::Forbidden) return forbidden;
  if (code == AccessCode::Other) return other;
  return 0;
}

AccessCode access_of(std::uint8_t present, std::uint8_t forbidden, std::uint8_t other) {
  if (present & forbidden) return AccessCode::Forbidden;
  if (present & other) return AccessCode::Other;
  return AccessCode::Allowed;
}

}  // namespace

// Interns both ids, so repeated trip and stop ids share one pooled index each. Optional times and
// distance set their bit in `present` only when the field has a value.
void StopTimeTable::push(const StopTimeRecord& r) {
  using Row = model::PackedStopTime;
  Row row;
  const std::uint32_t trip = trip_ids.intern(r.trip_id);
  row.stop = stop_ids.intern(r.stop_id);
  if (r.arrival_time) {
    row.arrival = *r.arrival_time;
    row.present |= Row::kArrival;
  }
  if (r.departure_time) {
    row.departure = *r.departure_time;
    row.present |= Row::kDeparture;
  }
  row.stop_sequence = r.stop_sequence;
  if (r.shape_dist_traveled) {
    row.shape_dist_traveled = *r.shape_dist_traveled;
    row.present |= Row::kDistance;
  }
  row.present |= access_bits(r.pickup_type, Row::kNoPickup, Row::kOtherPickup) |
                 access_bits(r.drop_off_type, Row::kNoDropOff, Row::kOtherDropOff);
  push(trip, row);
}

// Reverses `push`. A field whose presence bit is clear stays empty, so an absent time is not read
// back as zero.
StopTimeRecord StopTimeTable::record(std::size_t i) const {
  const model::PackedStopTime& row = rows[i];
  StopTimeRecord r;
  r.trip_id = std::string(trip_ids[trips[i]]);
  r.stop_id = std::string(stop_ids[row.stop]);
  if (row.present & row.kArrival) r.arrival_time = row.arrival;
  if (row.present & row.kDeparture) r.departure_time = row.departure;
  r.stop_sequence = row.stop_sequence;
  if (row.present & row.kDistance) r.shape_dist_traveled = row.shape_dist_traveled;
  r.pickup_type = access_of(row.present, row.kNoPickup, row.kOtherPickup);
  r.drop_off_type = access_of(row.present, row.kNoDropOff, row.kOtherDropOff);
  return r;
}

// ---- Conversion ----

std::expected<SourceFeed, ParserError> convert(RawFeed raw) {
  // Checks the files in a fixed order, so when several fail only the first one's error is
  // returned.
  if (!raw.agencies) return std::unexpected(std::move(raw.agencies.error()));
  if (!raw.stops) return std::unexpected(std::move(raw.stops.error()));
  if (!raw.routes) return std::unexpected(std::move(raw.routes.error()));
  if (!raw.trips) return std::unexpected(std::move(raw.trips.error()));
  if (!raw.stop_times) return std::unexpected(std::move(raw.stop_times.error()));
  if (raw.calendar && !*raw.calendar) return std::unexpected(std::move(raw.calendar->error()));
  if (raw.calendar_dates && !*raw.calendar_dates) return std::unexpected(std::move(raw.calendar_dates->error()));
  if (raw.feed_info && !*raw.feed_info) return std::unexpected(std::move(raw.feed_info->error()));
  // At least one of calendar.txt and calendar_dates.txt must be present, and the error names
  // calendar.txt.
  if (!raw.calendar && !raw.calendar_dates) return std::unexpected(ParserError::missing_file("calendar.txt"));

  SourceFeed out;
  out.agencies = std::move(*raw.agencies);
  out.stops = std::move(*raw.stops);
  out.routes = std::move(*raw.routes);
  out.trips = std::move(*raw.trips);
  if (raw.calendar) out.calendars = std::move(**raw.calendar);
  if (raw.calendar_dates) out.calendar_dates = std::move(**raw.calendar_dates);
  if (raw.feed_info) out.feed_info = std::move(**raw.feed_info);

  if (auto e = check_unique(out.stops, "stops.txt", "stop_id", [](const StopRecord& r) -> std::string_view { return r.stop_id; }))
    return std::unexpected(std::move(*e));
  if (auto e = check_unique(out.routes, "routes.txt", "route_id",
                            [](const RouteRecord& r) -> std::string_view { return r.route_id; }))
    return std::unexpected(std::move(*e));
  if (auto e = check_unique(out.trips, "trips.txt", "trip_id",
                            [](const TripRecord& r) -> std::string_view { return r.trip_id; }))
    return std::unexpected(std::move(*e));
  if (auto e = check_unique(out.calendars, "calendar.txt", "service_id",
                            [](const CalendarRecord& r) -> std::string_view { return r.service_id; }))
    return std::unexpected(std::move(*e));

  out.stop_times = std::move(*raw.stop_times);
  const StopTimeTable& times = out.stop_times;
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  // Trip of every pooled trip id.
  std::vector<std::uint32_t> trip_of(times.trip_ids.size(), kNone);
  // A `trip_id` that appears in trips.txt but in no stop time has no pooled index. Its trip simply
  // gets zero rows.
  for (std::size_t t = 0; t < out.trips.size(); ++t)
    if (auto id = times.trip_ids.find(out.trips[t].trip_id)) trip_of[*id] = static_cast<std::uint32_t>(t);

  // The rows of each trip, trip after trip, each in file order.
  std::vector<std::uint32_t>& begin = out.trip_begin;
  begin.assign(out.trips.size() + 1, 0);
  for (std::size_t i = 0; i < times.rows.size(); ++i) {
    const std::uint32_t t = trip_of[times.trips[i]];
    // A pooled trip id left at `kNone` comes only from stop_times.txt, so any row naming it
    // rejects the feed.
    if (t == kNone)
      return std::unexpected(ParserError::invalid(
          "stop_times.txt", 0,
          fmt::format("data row {} names trip_id '{}', which trips.txt does not have", i + 1,
                      times.trip_ids[times.trips[i]])));
    // Counting sort: it first counts each trip's rows into the next trip's slot. For example, with
    // trips A and B and rows naming A, B, A, `begin` becomes [0,2,1].
    ++begin[t + 1];
  }
  // A prefix sum turns the counts into offsets. [0,2,1] becomes [0,2,3], so trip t owns
  // `trip_rows[begin[t], begin[t+1])`.
  for (std::size_t t = 0; t < out.trips.size(); ++t) begin[t + 1] += begin[t];
  out.trip_rows.resize(times.rows.size());
  {
    // `next` is each trip's write cursor. Rows are visited in file order, so the example gives
    // `trip_rows` = [0,2,1].
    std::vector<std::uint32_t> next(begin.begin(), begin.end() - 1);
    for (std::size_t i = 0; i < times.rows.size(); ++i)
      out.trip_rows[next[trip_of[times.trips[i]]]++] = static_cast<std::uint32_t>(i);
  }
  const auto by_sequence = [&](std::uint32_t a, std::uint32_t b) {
    return times.rows[a].stop_sequence < times.rows[b].stop_sequence;
  };
  for (std::size_t t = 0; t < out.trips.size(); ++t) {
    const auto first = out.trip_rows.begin() + begin[t], last = out.trip_rows.begin() + begin[t + 1];
    // A stable sort keeps the file order of rows with equal `stop_sequence`. Trips that are
    // already in order skip the sort.
    if (!std::is_sorted(first, last, by_sequence)) std::stable_sort(first, last, by_sequence);
  }
  return out;
}

GtfsFeed to_gtfs_feed(SourceFeed source) {
  GtfsFeed out;
  out.agencies = std::move(source.agencies);
  out.stops = std::move(source.stops);
  out.routes = std::move(source.routes);
  out.trips.reserve(source.trips.size());
  for (std::size_t t = 0; t < source.trips.size(); ++t) {
    GtfsTrip trip{std::move(source.trips[t]), {}};
    // Each trip's records are rebuilt from its index range in `stop_times`, in `stop_sequence`
    // order.
    trip.stop_times.reserve(source.trip_begin[t + 1] - source.trip_begin[t]);
    for (std::uint32_t k = source.trip_begin[t]; k < source.trip_begin[t + 1]; ++k)
      trip.stop_times.push_back(source.stop_times.record(source.trip_rows[k]));
    out.trips.push_back(std::move(trip));
  }
  out.calendars = std::move(source.calendars);
  out.calendar_dates = std::move(source.calendar_dates);
  out.feed_info = std::move(source.feed_info);
  return out;
}

SourceFeed to_source_feed(GtfsFeed feed) {
  SourceFeed out;
  out.agencies = std::move(feed.agencies);
  out.stops = std::move(feed.stops);
  out.routes = std::move(feed.routes);
  out.trips.reserve(feed.trips.size());
  out.trip_begin.reserve(feed.trips.size() + 1);
  for (auto& trip : feed.trips) {
    for (const auto& st : trip.stop_times) {
      // Stop times are appended trip after trip, so each `trip_rows` entry equals its own
      // position.
      out.trip_rows.push_back(static_cast<std::uint32_t>(out.stop_times.size()));
      out.stop_times.push(st);
    }
    // After each trip, records the number of rows appended so far, which is where that trip's rows
    // end.
    out.trip_begin.push_back(static_cast<std::uint32_t>(out.trip_rows.size()));
    out.trips.push_back(std::move(trip.trip));
  }
  out.calendars = std::move(feed.calendars);
  out.calendar_dates = std::move(feed.calendar_dates);
  out.feed_info = std::move(feed.feed_info);
  return out;
}

}  // namespace pelmor_gtfs::read
