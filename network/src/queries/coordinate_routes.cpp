// Queries from and between coordinates on the walking street network.
#include "pelmor_network/queries/coordinate_routes.hpp"

#include <utility>
#include <variant>

#include "pelmor_network/door_to_door.hpp"
#include "pelmor_network/point_links.hpp"
#include "pelmor_network/street_walks.hpp"
#include "pelmor_network/ultra.hpp"
#include "pelmor_network/ultra_times.hpp"

namespace pelmor_network::queries {

namespace d2d = door_to_door;

QueryResult<std::vector<JourneyRecord>> route_between_coordinates(const TransportNetwork& net,
                                                                  const CoordinateRouteQuery& query) {
  PELMOR_TRY(auto excluded, exclusion_masks(net, query.excluded));
  PELMOR_TRY(const auto* g, installed_streets(net));
  PELMOR_TRY(const LinkedPair linked, linked_pair(*g, query.walking, query.origin, query.destination));
  PELMOR_TRY(const std::uint32_t at, parse_clock_time("departure", query.departure));
  PELMOR_TRY(auto masks, service_masks(net, query.date));
  Request request = make_request(points::request_offsets(linked.from), points::request_offsets(linked.to),
                                 std::move(masks), std::move(excluded), at, query.max_transfers);
  request.rides_apart = true;  // the walk-only journey is the direct walk alone
  const auto walk = d2d::direct_walk(*g, linked.ends, linked.limits.speed, linked.limits.max_seconds);

  // Forward runs change over the whole-day shortcuts when nothing is
  // excluded; arrive-by runs always walk the base footpaths.
  const auto& closure = query.arrive_by ? net.transfers : point_footpaths(net, request.exclusions != nullptr);
  d2d::Found found;
  if (query.arrive_by) {
    PELMOR_TRY(auto reverse, reverse_journeys(net, request, query.window, walk.has_value(), walk ? walk->seconds : 0));
    found = {std::move(reverse.journeys), std::move(reverse.walks)};
  } else {
    found.journeys = forward_journeys(net, closure, request, query.window);
  }
  const auto options = d2d::door_to_door_options(std::move(found), walk,
                                                 {at, query.arrive_by, query.arrive_by && query.window.has_value()});

  std::optional<std::optional<walks::StreetWalk>> walked;  // drawn once for every walk-only journey
  std::vector<JourneyRecord> out;
  out.reserve(options.size());
  for (const d2d::Option& option : options) {
    if (const auto* j = std::get_if<Journey>(&option)) {
      out.push_back(journey_record(net, *j, &linked.maps, query.geometries, closure, &linked.ends));
      continue;
    }
    const auto& w = std::get<d2d::WalkOnly>(option);
    if (query.geometries && !walked) walked = walks::direct_walk(net, linked.ends.origin, linked.ends.destination);
    out.push_back(
        walk_journey_record(w.departure, w.seconds, walk->meters, query.geometries, walked ? *walked : std::nullopt));
  }
  return out;
}

QueryResult<StopTimes> travel_times_from_coordinate(const TransportNetwork& net, const CoordinateTimesQuery& query) {
  PELMOR_TRY(const auto* g, installed_streets(net));
  PELMOR_TRY(const WalkLimits limits, walk_limits(query.walking));
  PELMOR_TRY(const auto links, coordinate_links(*g, "origin ", query.origin, limits));
  PELMOR_TRY(const std::uint32_t at, parse_clock_time("departure", query.departure));
  PELMOR_TRY(auto excluded, exclusion_masks(net, query.excluded));
  PELMOR_TRY(auto masks, service_masks(net, query.date));
  auto offsets = points::request_offsets(links);
  if (query.arrive_by) {
    // The coordinate is the destination and the time its deadline; the
    // reverse search walks the base footpaths.
    const Request request = make_request({}, offsets, std::move(masks), std::move(excluded), at, query.max_transfers);
    return reverse_stop_times(net, request, offsets);
  }
  // Whole-day shortcuts, when stored and nothing is excluded, carry the
  // changes, and a final walk then follows.
  const Request request =
      make_request(std::move(offsets), {}, std::move(masks), std::move(excluded), at, query.max_transfers);
  return stop_times(net, one_origin_arrivals(net, request, limits), at);
}

}  // namespace pelmor_network::queries
