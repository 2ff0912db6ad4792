// Journeys and one-origin travel times between stops:
// TransportNetwork.route_between_stops and travel_times_from_stop.
#include <optional>
#include <string>
#include <utility>

#include "door_to_door.hpp"
#include "errors.hpp"
#include "exclusions.hpp"
#include "forward_journeys.hpp"
#include "ids.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/point_links.hpp"
#include "pelmor_network/ultra_times.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "points.hpp"
#include "requests.hpp"
#include "reverse_journeys.hpp"
#include "service_masks.hpp"

namespace pelmor_py::routes {

namespace {

using network::ReadAccess;
using network::TransportNetwork;
using pelmor_network::points::WalkLimits;
using pelmor_core::routers::raptor::Raptor;
using pelmor_core::routers::router::Request;
using pelmor_core::routers::router::StopOffset;
using pelmor_core::timetable::StopIdx;
using namespace params;

// The request of a stop query over the services of `date`.
Request stop_request(const TransportNetwork& net, std::string_view date, std::vector<StopOffset> access,
                     std::vector<StopOffset> egress, std::shared_ptr<const exclusions::Exclusions> excluded,
                     std::uint32_t departure, std::uint8_t max_transfers) {
  return requests::make_request(std::move(access), std::move(egress), service_masks::active_services(net, date),
                                service_masks::active_services_previous(net, date), std::move(excluded), departure,
                                max_transfers);
}

constexpr auto kRouteBetweenStops =
    method("route_between_stops", Required<std::string>{"from_stop"}, Required<std::string>{"to_stop"}, kDate,
           Required<std::string>{"departure"}, kMaxTransfers, NoneDefault<std::uint32_t>{"window"}, kExcludeRoutes,
           kExcludeTrips, kExcludeStops, kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance,
           Default<bool>{"geometries", true}, kArriveBy);

PyObject* route_between_stops(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kRouteBetweenStops.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [from_stop, to_stop, date, departure, max_transfers, window, exclude_routes, exclude_trips, exclude_stops,
          walking_speed_kmph, max_walking_time, max_snap_distance, geometries, arrive_by] = kRouteBetweenStops.extract(a);

    const StopIdx origin = ids::resolve_stop(*net, from_stop);
    const StopIdx destination = ids::resolve_stop(*net, to_stop);
    auto excluded = exclusions::exclusion_masks(*net, exclude_routes, exclude_trips, exclude_stops);
    if (excluded && (excluded->stop_excluded(origin) || excluded->stop_excluded(destination)))
      return check(PyList_New(0));
    // Under whole-day shortcuts both stops stand as their coordinates, so that
    // every walk, first, between rides and last, is unrestricted.
    if (!arrive_by && !excluded) {
      const auto from = pelmor_network::door_to_door_coordinate(*net, origin, max_snap_distance);
      const auto to = from ? pelmor_network::door_to_door_coordinate(*net, destination, max_snap_distance)
                           : std::nullopt;
      if (from && to) {
        const exclusions::ExclusionLists lists{std::move(exclude_routes), std::move(exclude_trips),
                                               std::move(exclude_stops)};
        return door_to_door::route_between_coordinates(
            *net, {*from, *to, date, departure, max_transfers, window, lists,
                   {walking_speed_kmph, max_walking_time, max_snap_distance}, geometries, false});
      }
    }

    const std::uint32_t at = or_raise(parse_clock_time("departure", departure));
    const Request request =
        stop_request(*net, date, {{origin, 0}}, {{destination, 0}}, std::move(excluded), at, max_transfers);
    if (arrive_by) return reverse_journeys::reverse_route_request(*net, request, window, geometries);
    return forward_journeys::route_request(*net, request, window, geometries);
  });
}

constexpr auto kTravelTimesFromStop =
    method("travel_times_from_stop", Required<std::string>{"from_stop"}, kDate, Required<std::string>{"departure"},
           kMaxTransfers, kExcludeRoutes, kExcludeTrips, kExcludeStops, kWalkingSpeed, kMaxWalkingTime,
           kMaxSnapDistance, kArriveBy);

PyObject* travel_times_from_stop(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kTravelTimesFromStop.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [from_stop, date, departure, max_transfers, exclude_routes, exclude_trips, exclude_stops,
          walking_speed_kmph, max_walking_time, max_snap_distance, arrive_by] = kTravelTimesFromStop.extract(a);

    const StopIdx stop = ids::resolve_stop(*net, from_stop);
    const std::uint32_t at = or_raise(parse_clock_time("departure", departure));
    auto excluded = exclusions::exclusion_masks(*net, exclude_routes, exclude_trips, exclude_stops);

    if (arrive_by) {
      // The stop is the destination and the time its deadline; the reverse
      // search walks the base footpaths, never ULTRA shortcuts.
      const Request request = stop_request(*net, date, {}, {{stop, 0}}, std::move(excluded), at, max_transfers);
      const StopOffset walked[] = {{stop, 0}};
      return reverse_journeys::reverse_times_dict(*net, request, walked);
    }
    // Under whole-day shortcuts the stop stands as its coordinate: the trip
    // starts with a walk from it and every stop takes a final walk.
    if (const auto c = excluded ? std::nullopt
                                : pelmor_network::door_to_door_coordinate(*net, stop, max_snap_distance)) {
      const WalkLimits limits =
          or_raise(points::walk_limits({walking_speed_kmph, max_walking_time, max_snap_distance}));
      const auto links =
          or_raise(points::coordinate_links(*net->walking_streets, "origin ", c->first, c->second, limits));
      const Request request = stop_request(*net, date, pelmor_network::points::request_offsets(links), {},
                                           nullptr, at, max_transfers);
      return forward_journeys::arrivals_dict(*net, pelmor_network::one_origin_arrivals(*net, request, limits),
                                             at);
    }

    const Request request = stop_request(*net, date, {{stop, 0}}, {}, std::move(excluded), at, max_transfers);
    const auto arrivals = Raptor{}.one_to_all(net->timetable(), net->transfers, request);
    return forward_journeys::arrivals_dict(*net, arrivals, at);
  });
}

const std::string kRouteBetweenStopsDoc = kRouteBetweenStops.doc(
    "Pareto-optimal journeys from one stop to another.\n\n"
    "Boards at ``from_stop`` and relaxes the installed footpaths between rides.\n"
    "Without ``window`` the journeys leave at ``departure`` and form the Pareto\n"
    "set over arrival and rides. With ``window`` (seconds) they form the\n"
    "departure-window profile over [departure, departure + window): each\n"
    "journey's departure is the latest moment the origin can be left to catch\n"
    "it; a window of 0 gives no journey. Journeys come sorted by departure,\n"
    "then rides. With ``arrive_by`` the time is an arrival deadline and the\n"
    "latest-departure journeys arriving by it are returned, latest first;\n"
    "with ``window`` they are the union of those for every deadline of\n"
    "[departure, departure + window) a minute apart, each rebuilt by a\n"
    "forward search so that its legs match the forward answer.\n\n"
    "An excluded origin or destination stop gives an empty list. Under\n"
    "whole-day ULTRA shortcuts with a walking street network installed the\n"
    "query runs door to door between the two stops' coordinates, and the\n"
    "walking parameters (speed in km/h, walking limit in seconds, snapping\n"
    "limit in metres) apply; otherwise they are ignored.\n\n"
    "Returns a list of journey dicts with the keys \"departure_s\", \"arrival_s\",\n"
    "\"rides\" and \"legs\"; with ``geometries`` legs carry WKB geometries where\n"
    "the network has them.");
const std::string kTravelTimesFromStopDoc = kTravelTimesFromStop.doc(
    "Earliest-arrival travel times from one stop to every reachable stop.\n\n"
    "One search serves all destinations, so a travel-time matrix can be\n"
    "assembled origin by origin from this method. Returns a dict from public\n"
    "stop id to seconds, in stop order; unreachable stops are absent and the\n"
    "origin maps to 0. With ``arrive_by`` the stop is the destination, the\n"
    "time a deadline, and every origin stop maps to the duration of its\n"
    "latest-departure journey arriving by it. The walking parameters apply\n"
    "only door to door under whole-day ULTRA shortcuts with a walking street\n"
    "network installed.");

PyMethodDef kMethods[] = {
    kRouteBetweenStops.def(&route_between_stops, kRouteBetweenStopsDoc),
    kTravelTimesFromStop.def(&travel_times_from_stop, kTravelTimesFromStopDoc),
};
MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::routes
