// Queries between stops: journeys and one-origin travel times.
#include "pelmor_network/queries/stop_routes.hpp"

#include <utility>

#include "pelmor_network/point_links.hpp"
#include "pelmor_network/queries/coordinate_routes.hpp"
#include "pelmor_network/ultra_times.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"

namespace pelmor_network::queries {

namespace {

using routers::raptor::Raptor;

// The request of a stop query over the services of `date`.
QueryResult<Request> stop_request(const TransportNetwork& net, std::string_view date, std::vector<StopOffset> access,
                                  std::vector<StopOffset> egress, std::shared_ptr<const Exclusions> excluded,
                                  std::uint32_t departure, std::uint8_t max_transfers) {
  PELMOR_TRY(auto masks, service_masks(net, date));
  return make_request(std::move(access), std::move(egress), std::move(masks), std::move(excluded), departure,
                      max_transfers);
}

}  // namespace

QueryResult<std::vector<JourneyRecord>> route_between_stops(const TransportNetwork& net, const StopRouteQuery& query) {
  PELMOR_TRY(const StopIdx origin, resolve_stop(net, query.from_stop));
  PELMOR_TRY(const StopIdx destination, resolve_stop(net, query.to_stop));
  PELMOR_TRY(auto excluded, exclusion_masks(net, query.excluded));
  if (excluded && (excluded->stop_excluded(origin) || excluded->stop_excluded(destination)))
    return std::vector<JourneyRecord>{};
  // Under whole-day shortcuts both stops stand as their coordinates, so that
  // every walk, first, between rides and last, is unrestricted.
  if (!query.arrive_by && !excluded) {
    const auto from = door_to_door_coordinate(net, origin, query.walking.max_snap_distance);
    const auto to = from ? door_to_door_coordinate(net, destination, query.walking.max_snap_distance) : std::nullopt;
    if (from && to)
      return route_between_coordinates(net, {*from, *to, query.date, query.departure, query.max_transfers, query.window,
                                             query.excluded, query.walking, query.geometries, false});
  }

  PELMOR_TRY(const std::uint32_t at, parse_clock_time("departure", query.departure));
  PELMOR_TRY(const Request request, stop_request(net, query.date, {{origin, 0}}, {{destination, 0}},
                                                 std::move(excluded), at, query.max_transfers));
  if (query.arrive_by) {
    PELMOR_TRY(const auto found, reverse_journeys(net, request, query.window, false, 0));
    return plain_records(net, found.journeys, query.geometries, net.transfers);
  }
  return plain_records(net, forward_journeys(net, net.transfers, request, query.window), query.geometries,
                       net.transfers);
}

QueryResult<StopTimes> travel_times_from_stop(const TransportNetwork& net, const StopTimesQuery& query) {
  PELMOR_TRY(const StopIdx stop, resolve_stop(net, query.from_stop));
  PELMOR_TRY(const std::uint32_t at, parse_clock_time("departure", query.departure));
  PELMOR_TRY(auto excluded, exclusion_masks(net, query.excluded));

  if (query.arrive_by) {
    // The stop is the destination and the time its deadline; the reverse
    // search walks the base footpaths, never ULTRA shortcuts.
    PELMOR_TRY(const Request request,
               stop_request(net, query.date, {}, {{stop, 0}}, std::move(excluded), at, query.max_transfers));
    const StopOffset walked[] = {{stop, 0}};
    return reverse_stop_times(net, request, walked);
  }
  // Under whole-day shortcuts the stop stands as its coordinate: the trip
  // starts with a walk from it and every stop takes a final walk.
  if (const auto c = excluded ? std::nullopt : door_to_door_coordinate(net, stop, query.walking.max_snap_distance)) {
    PELMOR_TRY(const WalkLimits limits, walk_limits(query.walking));
    PELMOR_TRY(const auto links, coordinate_links(*net.walking_streets, "origin ", c->first, c->second, limits));
    PELMOR_TRY(const Request request,
               stop_request(net, query.date, points::request_offsets(links), {}, nullptr, at, query.max_transfers));
    return stop_times(net, one_origin_arrivals(net, request, limits), at);
  }

  PELMOR_TRY(const Request request,
             stop_request(net, query.date, {{stop, 0}}, {}, std::move(excluded), at, query.max_transfers));
  return stop_times(net, Raptor{}.one_to_all(net.timetable(), net.transfers, request), at);
}

}  // namespace pelmor_network::queries
