// Door-to-door journeys between two coordinates:
// TransportNetwork.route_between_coordinates.
#include "door_to_door.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "errors.hpp"
#include "installed_streets.hpp"
#include "journeys.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/door_to_door.hpp"
#include "pelmor_network/point_links.hpp"
#include "pelmor_network/street_walks.hpp"
#include "pelmor_network/ultra.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "points.hpp"
#include "requests.hpp"
#include "reverse_journeys.hpp"
#include "service_masks.hpp"
#include "street_modes.hpp"

namespace pelmor_py::door_to_door {

namespace {

namespace walks = pelmor_network::walks;
namespace d2d = pelmor_network::door_to_door;
using network::ReadAccess;
using pelmor_core::journey::Journey;
using pelmor_network::TransportNetwork;
using pelmor_core::routers::raptor::Raptor;
using pelmor_core::routers::router::Request;
using namespace params;

}  // namespace

Ref route_between_coordinates(const TransportNetwork& net, const CoordinateRoute& route) {
  auto excluded = exclusions::exclusion_masks(net, route.excluded);
  const auto& g = network::installed_streets(net);
  const auto [limits, from, to, maps, ends] = points::linked_pair(g, route.walking, route.origin, route.destination);
  const std::uint32_t at = or_raise(parse_clock_time("departure", route.departure));
  const Request request = requests::make_request(
      pelmor_network::points::request_offsets(from), pelmor_network::points::request_offsets(to),
      service_masks::active_services(net, route.date), service_masks::active_services_previous(net, route.date),
      std::move(excluded), at, route.max_transfers);
  const auto walk = d2d::direct_walk(g, ends, limits.speed, limits.max_seconds);

  // Forward runs change over the whole-day shortcuts when nothing is
  // excluded; arrive-by runs always walk the base footpaths.
  const auto& closure =
      route.arrive_by ? net.transfers : pelmor_network::point_footpaths(net, request.exclusions != nullptr);
  d2d::Found found;
  if (route.arrive_by) {
    auto reverse = or_raise(reverse_journeys::reverse_journeys(net, request, route.window, walk.has_value(),
                                                               walk ? walk->seconds : 0));
    found = {std::move(reverse.journeys), std::move(reverse.walks)};
  } else {
    found.journeys = route.window ? Raptor{}.route_range(net.timetable(), closure, request, *route.window)
                                  : Raptor{}.route(net.timetable(), closure, request);
  }
  const auto options = d2d::door_to_door_options(std::move(found), walk,
                                                 {at, route.arrive_by, route.arrive_by && route.window.has_value()});

  std::optional<std::optional<walks::StreetWalk>> walked;  // drawn once for every walk-only journey
  Ref list = check(PyList_New(0));
  for (const d2d::Option& option : options) {
    if (const auto* j = std::get_if<Journey>(&option)) {
      append(list, journeys::journey_to_dict(net, *j, &maps, route.geometries, closure, &ends));
      continue;
    }
    const auto& w = std::get<d2d::WalkOnly>(option);
    if (route.geometries && !walked) walked = walks::direct_walk(net, ends.origin, ends.destination);
    append(list, journeys::walk_journey_dict(w.departure, w.seconds, walk->meters, route.geometries,
                                             walked ? *walked : std::nullopt));
  }
  return list;
}

namespace {

constexpr auto kRouteBetweenCoordinates =
    method("route_between_coordinates", Required<std::tuple<double, double>>{"origin"},
           Required<std::tuple<double, double>>{"destination"}, kDate, Required<std::string>{"departure"},
           kMaxTransfers, NoneDefault<std::uint32_t>{"window"}, kExcludeRoutes, kExcludeTrips, kExcludeStops,
           kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance, Default<bool>{"geometries", true}, kArriveBy);

PyObject* route_between_coordinates(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kRouteBetweenCoordinates.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [origin, destination, date, departure, max_transfers, window, exclude_routes, exclude_trips, exclude_stops,
          walking_speed_kmph, max_walking_time, max_snap_distance, geometries, arrive_by] =
        kRouteBetweenCoordinates.extract(a);
    const exclusions::ExclusionLists excluded{std::move(exclude_routes), std::move(exclude_trips),
                                              std::move(exclude_stops)};
    return door_to_door::route_between_coordinates(
        *net, {origin, destination, date, departure, max_transfers, window, excluded,
               {walking_speed_kmph, max_walking_time, max_snap_distance}, geometries, arrive_by});
  });
}

const std::string kRouteBetweenCoordinatesDoc = kRouteBetweenCoordinates.doc(
    "Pareto-optimal door-to-door journeys between two coordinates.\n\n"
    "Both coordinates are linked to the walking street network: the origin\n"
    "walks to the stops within ``max_walking_time`` and the destination is\n"
    "walked to from its stops; in between the journeys are those of\n"
    "``route_between_stops``, arrivals including the final walk. Forward,\n"
    "with whole-day ULTRA shortcuts stored and nothing excluded, rides change\n"
    "over the shortcuts in place of the footpaths. When the destination is\n"
    "within walking reach a walk-only journey (one \"walk\" leg, no rides)\n"
    "joins the result and every riding journey the walk would match is\n"
    "dropped: forward, one not strictly quicker; arrive-by, one not leaving\n"
    "strictly later. With ``arrive_by`` and ``window`` every journey\n"
    "is kept and the walk-only options of each deadline are merged in.\n\n"
    "Returns a list of journey dicts; with ``geometries`` the walk-only,\n"
    "access, egress and transfer legs carry their walked street path as WKB\n"
    "with \"street_edges\" and \"street_meters\", and transit legs their\n"
    "installed leg geometry.\n"
    "Raises ValueError without a street network, for invalid walking options,\n"
    "and for a coordinate that is not finite or lies farther than\n"
    "``max_snap_distance`` from the walking network.");

PyMethodDef kMethods[] = {kRouteBetweenCoordinates.def(&route_between_coordinates, kRouteBetweenCoordinatesDoc)};
MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::door_to_door
