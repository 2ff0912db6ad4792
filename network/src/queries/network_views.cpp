// The network's read-only views with public ids.
#include "pelmor_network/queries/network_views.hpp"

#include "pelmor_network/ids.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_gtfs/service.hpp"
#include "pelmor_gtfs/service_days.hpp"

namespace pelmor_network::queries {

// Makes one row per feed stop, in feed order. Feed stop i is used as timetable stop i to get its
// public id.
std::vector<StopRow> stop_rows(const TransportNetwork& net) {
  const auto& stops = net.feed.stops;
  std::vector<StopRow> rows;
  rows.reserve(stops.size());
  for (std::uint32_t i = 0; i < stops.size(); ++i)
    rows.push_back({public_stop_id(net, timetable::StopIdx(i)), stops[i].latitude, stops[i].longitude});
  return rows;
}

// route_agency_ids is indexed by route, and each agency id is moved into its row. The route type
// is given as its integer code.
std::vector<RouteRow> route_rows(const TransportNetwork& net) {
  const auto& routes = net.feed.routes;
  auto agencies = route_agency_ids(net);
  std::vector<RouteRow> rows;
  rows.reserve(routes.size());
  for (std::uint32_t i = 0; i < routes.size(); ++i)
    rows.push_back({public_route_id(net, i), std::move(agencies[i]), int(routes[i].route_type.code())});
  return rows;
}

// Makes one row per public trip id, not one per timetable trip. When an id maps to several
// timetable trips, its route comes from the first one through trip_source. The invariants reject
// an empty trip list, a trip outside the timetable, a source outside the feed and a route outside
// the feed.
std::vector<TripRow> trip_rows(const TransportNetwork& net) {
  const auto& tt = net.timetable();
  const auto& feed = net.feed;
  std::vector<TripRow> rows;
  rows.reserve(net.trip_ids.size());
  for (const auto& [id, trips] : net.trip_ids) {
    pelmor_core::check_invariant(!trips.empty() && trips.front().value < tt.trip_count(),
                                 "trip-id map entry without a timetable trip");
    const std::uint32_t source = tt.trip_source[trips.front()];
    pelmor_core::check_invariant(source < feed.trips.size(), "timetable trip source outside the feed's trips");
    const std::uint32_t route = feed.trips[source].route;
    pelmor_core::check_invariant(route < feed.routes.size(), "feed trip names a route outside the feed's routes");
    rows.push_back({id, public_route_id(net, route)});
  }
  return rows;
}

// Makes one row per feed stop, with the same stop-index mapping that stop_rows uses.
std::vector<FlagRow> stop_wheelchair_rows(const TransportNetwork& net) {
  const auto& stops = net.feed.stops;
  std::vector<FlagRow> rows;
  rows.reserve(stops.size());
  for (std::uint32_t i = 0; i < stops.size(); ++i)
    rows.emplace_back(public_stop_id(net, timetable::StopIdx(i)), stops[i].wheelchair_boarding);
  return rows;
}

// Makes one row per feed trip. The public id is built from the trip's own feed and trip_id, not
// from the trip-id map.
std::vector<FlagRow> trip_wheelchair_rows(const TransportNetwork& net) {
  const auto& trips = net.feed.trips;
  std::vector<FlagRow> rows;
  rows.reserve(trips.size());
  for (std::uint32_t i = 0; i < trips.size(); ++i)
    rows.emplace_back(public_id(net, trips[i].feed, trips[i].trip_id), trips[i].wheelchair_accessible);
  return rows;
}

// The result is indexed by timetable trip, not by feed trip. Each flag comes through trip_source,
// so every timetable trip made from one feed trip shares its bikes_allowed value.
std::vector<std::optional<bool>> trip_bikes_allowed(const TransportNetwork& net) {
  const auto& tt = net.timetable();
  const auto& trips = net.feed.trips;
  std::vector<std::optional<bool>> flags;
  flags.reserve(tt.trip_count());
  for (std::uint32_t t = 0; t < tt.trip_count(); ++t) {
    const std::uint32_t source = tt.trip_source[timetable::TripIdx(t)];
    pelmor_core::check_invariant(source < trips.size(), "timetable trip source outside the feed's trips");
    flags.push_back(trips[source].bikes_allowed);
  }
  return flags;
}

// Returns empty when service_days finds no service days. Otherwise the first and last dates are
// formatted as text, and the per-trip days are moved into the view.
std::optional<ServiceCalendarView> service_calendar(const TransportNetwork& net) {
  auto days = pelmor_gtfs::service::service_days(net.calendar(), net.timetable());
  if (!days) return std::nullopt;
  return ServiceCalendarView{pelmor_gtfs::service::format_date(days->first),
                             pelmor_gtfs::service::format_date(days->last), std::move(days->trips)};
}

}  // namespace pelmor_network::queries
