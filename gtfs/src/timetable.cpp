#include "pelmor_gtfs/timetable.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_gtfs/limits.hpp"

namespace pelmor_gtfs::timetable {

namespace {

namespace core = pelmor_core::timetable;
namespace router = pelmor_core::routers::router;

// Trips of one route with one stop sequence share a pattern when riders may
// board and alight at the same positions; `restrictions` is empty when they
// may everywhere.
struct PatternKey {
  std::uint32_t route = 0;
  std::vector<core::StopIdx> stops;
  std::vector<std::uint8_t> restrictions;
  friend bool operator==(const PatternKey&, const PatternKey&) = default;
};

struct PatternKeyHash {
  std::size_t operator()(const PatternKey& k) const noexcept {
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ k.route;
    for (const auto s : k.stops) {
      h ^= s.value + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    }
    for (const auto r : k.restrictions) h ^= r + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

// The boarding and alighting flags of a trip's stop times.  Alighting where
// the trip starts and boarding where it ends are impossible anyway, so their
// flags are dropped: trips differing only there keep one pattern.  Empty when
// nothing is forbidden.
void trip_restrictions(const model::TripList& trips, std::size_t pos, std::size_t count,
                       std::vector<std::uint8_t>& out) {
  out.clear();
  bool any = false;
  for (std::size_t k = 0; k < count; ++k) {
    const auto st = trips.stop_time(pos, k);
    std::uint8_t r = 0;
    if (st.no_pickup && k + 1 < count) r |= core::NO_BOARDING;
    if (st.no_drop_off && k > 0) r |= core::NO_ALIGHTING;
    out.push_back(r);
    any = any || r != 0;
  }
  if (!any) out.clear();
}

}  // namespace

void interpolate(std::vector<StopTimeRecord>& records) {
  if (records.empty()) return;
  std::size_t a = 0;
  pelmor_core::check_invariant(records[a].timed, "anchors are timed");
  while (a + 1 < records.size()) {
    std::size_t b = a + 1;
    while (b < records.size() && !records[b].timed) ++b;
    if (b == records.size()) {
      // Trailing untimed records: the last record is not an anchor.
      pelmor_core::invariant_failed("anchors are timed");
    }
    const std::uint64_t span = b - a;
    if (span > 1) {
      const std::uint32_t dep = records[a].departure;
      const std::uint32_t arr = records[b].arrival;
      const std::uint64_t gap = arr < dep ? 0 : std::uint64_t(arr) - dep;
      for (std::uint64_t k = 1; k < span; ++k) {
        const auto t = static_cast<std::uint32_t>(dep + (k * gap) / span);
        records[a + k] = StopTimeRecord{true, t, t};
      }
    }
    a = b;
  }
}

bool no_service_runs(const TimetableBuild& build) {
  const auto& tags = build.timetable.trip_tag;
  if (tags.empty()) return false;
  std::vector<bool> checked(build.calendar.row_count());
  for (const auto tag : tags) {
    const std::uint32_t row = tag.value;
    if (row >= checked.size() || checked[row]) continue;
    checked[row] = true;
    if (build.calendar.runs_on_some_date(row)) return false;
  }
  return true;
}

std::expected<TimetableBuild, Error> build_timetable(const model::Feed& feed) {
  TimetableBuild out;
  out.calendar = service::ServiceCalendar::from_feed(feed);

  auto builder = core::TimetableBuilder::make(static_cast<std::uint32_t>(feed.stops.size()));
  {
    std::size_t stop_times = 0;
    for (std::size_t pos = 0; pos < feed.trips.size(); ++pos) stop_times += feed.trips.stop_time_count(pos);
    builder.reserve(feed.trips.size(), stop_times);
  }
  std::unordered_map<PatternKey, core::PatternIdx, PatternKeyHash> patterns;
  std::vector<PatternKey> restricted_keys;  // keys of the patterns with a restriction

  std::vector<StopTimeRecord> records;
  std::vector<core::StopTime> times;
  PatternKey key;
  // The runs of a frequency-based trip share one record, so one stop
  // sequence and route: the pattern of the last trip serves its successor
  // of the same record.
  std::optional<std::uint32_t> last_record;
  core::PatternIdx last_pattern;
  for (std::size_t pos = 0; pos < feed.trips.size(); ++pos) {
    const auto p = static_cast<std::uint32_t>(pos);
    const auto& trip = feed.trips[pos];
    const std::size_t count = feed.trips.stop_time_count(pos);
    if (count < 2) {
      out.quarantined.push_back({Error::too_few_stop_times(trip.trip_id, count), p});
      continue;
    }
    if (count > kMaxTripStopTimes) {
      out.quarantined.push_back({Error::too_many_stop_times(trip.trip_id, count, kMaxTripStopTimes), p});
      continue;
    }

    records.clear();
    bool any_untimed = false;
    for (std::size_t k = 0; k < count; ++k) {
      const auto st = feed.trips.stop_time(pos, k);
      if (st.arrival) {
        records.push_back({true, *st.arrival, st.departure.value_or(*st.arrival)});
      } else if (st.departure) {
        records.push_back({true, *st.departure, *st.departure});
      } else {
        records.push_back({});
        any_untimed = true;
      }
    }
    if (any_untimed) {
      if (!records.front().timed || !records.back().timed) {
        out.quarantined.push_back({Error::missing_stop_time(trip.trip_id), p});
        continue;
      }
      interpolate(records);
      out.interpolated.push_back(p);
    }
    // Interpolated times lie between their anchors, so checking after the
    // fill sees every time the routers would.
    if (std::any_of(records.begin(), records.end(), [](const StopTimeRecord& r) {
          return r.arrival == router::UNREACHED || r.departure == router::UNREACHED;
        })) {
      out.quarantined.push_back({Error::unreached_stop_time(trip.trip_id), p});
      continue;
    }

    times.clear();
    for (const auto& r : records) times.push_back({r.arrival, r.departure});

    core::PatternIdx pattern;
    const std::uint32_t record = feed.trips.record_of(pos);
    if (last_record == record) {
      pattern = last_pattern;
    } else {
      key.route = trip.route;
      key.stops.clear();
      for (std::size_t k = 0; k < count; ++k) key.stops.push_back(core::StopIdx{feed.trips.stop_time(pos, k).stop});
      trip_restrictions(feed.trips, pos, count, key.restrictions);
      if (auto it = patterns.find(key); it != patterns.end()) {
        pattern = it->second;
      } else {
        auto added = builder.add_pattern(key.stops, trip.route, key.restrictions);
        if (!added) return std::unexpected(Error::from_timetable(added.error()));
        pattern = *added;
        patterns.emplace(key, pattern);
        if (!key.restrictions.empty()) restricted_keys.push_back(key);
      }
      last_record = record;
      last_pattern = pattern;
    }

    const auto row = out.calendar.index(trip.feed, trip.service_id);
    pelmor_core::check_invariant(row.has_value(), "trip services are interned by ServiceCalendar::from_feed");

    auto added = builder.add_trip(pattern, std::span<const core::StopTime>(times), p, *row);
    if (!added) {
      if (added.error().kind == core::TimetableError::Kind::NonIncreasingStopTimes) {
        out.quarantined.push_back({Error::from_timetable(added.error()), p});
        continue;
      }
      return std::unexpected(Error::from_timetable(added.error()));
    }
  }

  // Patterns that exist only because their trips' flags differ from those of
  // another pattern of the same route and stop sequence.
  for (PatternKey& k : restricted_keys) {
    k.restrictions.clear();
    if (patterns.contains(k)) {
      ++out.split_patterns;
    } else {
      patterns.emplace(std::move(k), core::PatternIdx());  // the first restricted variant splits nothing
    }
  }

  out.timetable = std::move(builder).finish();
  return out;
}

}  // namespace pelmor_gtfs::timetable
