#include "pelmor_gtfs/read/tables.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

namespace pelmor_gtfs::read {
namespace {

template <class R, class Id>
std::optional<ParserError> check_unique(const std::vector<R>& rows, std::string_view file, std::string_view column,
                                        Id id_of) {
  std::unordered_map<std::string_view, std::size_t> seen;
  seen.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto [it, fresh] = seen.emplace(id_of(rows[i]), i);
    if (!fresh)
      return ParserError::invalid(std::string(file), 0,
                                  fmt::format("{} '{}' is used by rows {} and {} (counting data rows from 1)", column,
                                              it->first, it->second + 1, i + 1));
  }
  return std::nullopt;
}

}  // namespace

std::expected<GtfsFeed, ParserError> convert(RawFeed raw) {
  if (!raw.agencies) return std::unexpected(std::move(raw.agencies.error()));
  if (!raw.stops) return std::unexpected(std::move(raw.stops.error()));
  if (!raw.routes) return std::unexpected(std::move(raw.routes.error()));
  if (!raw.trips) return std::unexpected(std::move(raw.trips.error()));
  if (!raw.stop_times) return std::unexpected(std::move(raw.stop_times.error()));
  if (raw.calendar && !*raw.calendar) return std::unexpected(std::move(raw.calendar->error()));
  if (raw.calendar_dates && !*raw.calendar_dates) return std::unexpected(std::move(raw.calendar_dates->error()));
  if (raw.feed_info && !*raw.feed_info) return std::unexpected(std::move(raw.feed_info->error()));
  if (!raw.calendar && !raw.calendar_dates) return std::unexpected(ParserError::missing_file("calendar.txt"));

  GtfsFeed out;
  out.agencies = std::move(*raw.agencies);
  out.stops = std::move(*raw.stops);
  out.routes = std::move(*raw.routes);
  if (raw.calendar) out.calendars = std::move(**raw.calendar);
  if (raw.calendar_dates) out.calendar_dates = std::move(**raw.calendar_dates);
  if (raw.feed_info) out.feed_info = std::move(**raw.feed_info);

  if (auto e = check_unique(out.stops, "stops.txt", "stop_id", [](const StopRecord& r) -> std::string_view { return r.stop_id; }))
    return std::unexpected(std::move(*e));
  if (auto e = check_unique(out.routes, "routes.txt", "route_id",
                            [](const RouteRecord& r) -> std::string_view { return r.route_id; }))
    return std::unexpected(std::move(*e));
  if (auto e = check_unique(*raw.trips, "trips.txt", "trip_id",
                            [](const TripRecord& r) -> std::string_view { return r.trip_id; }))
    return std::unexpected(std::move(*e));
  if (auto e = check_unique(out.calendars, "calendar.txt", "service_id",
                            [](const CalendarRecord& r) -> std::string_view { return r.service_id; }))
    return std::unexpected(std::move(*e));

  out.trips.reserve(raw.trips->size());
  for (auto& t : *raw.trips) out.trips.push_back(GtfsTrip{std::move(t), {}});
  std::unordered_map<std::string_view, std::size_t> trip_at;
  trip_at.reserve(out.trips.size());
  for (std::size_t i = 0; i < out.trips.size(); ++i) trip_at.emplace(out.trips[i].trip.trip_id, i);

  auto& times = *raw.stop_times;
  std::vector<std::size_t> per_trip(out.trips.size(), 0);
  std::vector<std::uint32_t> owner(times.size());
  for (std::size_t i = 0; i < times.size(); ++i) {
    const auto it = trip_at.find(times[i].trip_id);
    if (it == trip_at.end())
      return std::unexpected(ParserError::invalid(
          "stop_times.txt", 0,
          fmt::format("data row {} names trip_id '{}', which trips.txt does not have", i + 1, times[i].trip_id)));
    owner[i] = static_cast<std::uint32_t>(it->second);
    ++per_trip[it->second];
  }
  for (std::size_t t = 0; t < out.trips.size(); ++t) out.trips[t].stop_times.reserve(per_trip[t]);
  for (std::size_t i = 0; i < times.size(); ++i) out.trips[owner[i]].stop_times.push_back(std::move(times[i]));
  for (auto& t : out.trips) {
    auto& st = t.stop_times;
    if (!std::is_sorted(st.begin(), st.end(),
                        [](const StopTimeRecord& a, const StopTimeRecord& b) { return a.stop_sequence < b.stop_sequence; }))
      std::stable_sort(st.begin(), st.end(), [](const StopTimeRecord& a, const StopTimeRecord& b) {
        return a.stop_sequence < b.stop_sequence;
      });
  }
  return out;
}

}  // namespace pelmor_gtfs::read
