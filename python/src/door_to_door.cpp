// Door-to-door journeys between two coordinates:
// TransportNetwork.route_between_coordinates.
#include <string>
#include <tuple>
#include <utility>

#include "errors.hpp"
#include "journeys.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/coordinate_routes.hpp"

namespace pelmor_py::door_to_door {

namespace {

namespace queries = pelmor_network::queries;
using network::ReadAccess;
using namespace params;

// Parameter order here is both the positional order of the Python call and the order of the tuple
// that extract returns, so the structured binding below must list its names in this same order;
// origin and destination are converted as (float, float) pairs, window defaults to None and
// geometries to True.
constexpr auto kRouteBetweenCoordinates =
    method("route_between_coordinates", Required<std::tuple<double, double>>{"origin"},
           Required<std::tuple<double, double>>{"destination"}, kDate, Required<std::string>{"departure"},
           kMaxTransfers, NoneDefault<std::uint32_t>{"window"}, kExcludeRoutes, kExcludeTrips, kExcludeStops,
           kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance, Default<bool>{"geometries", true}, kArriveBy);

PyObject* route_between_coordinates(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    // Arguments are parsed before the network is opened for reading, so a bad argument is raised
    // without touching the network.
    const Args a = kRouteBetweenCoordinates.parse(args, nargs, kwnames);
    // Held until the lambda returns, so the network stays readable through both the query and the
    // conversion of its journeys into dicts.
    ReadAccess net(self);
    auto [origin, destination, date, departure, max_transfers, window, exclude_routes, exclude_trips, exclude_stops,
          walking_speed_kmph, max_walking_time, max_snap_distance, geometries, arrive_by] =
        kRouteBetweenCoordinates.extract(a);
    // Aggregate initialisation in field order: the three exclusion lists are grouped into one
    // member and the three walking options into another, in the same order as their parameters.
    const queries::CoordinateRouteQuery query{
        origin,
        destination,
        std::move(date),
        std::move(departure),
        max_transfers,
        window,
        {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
        {walking_speed_kmph, max_walking_time, max_snap_distance},
        geometries,
        arrive_by};
    // Only the engine query runs inside released; its expected-style result is unwrapped
    // afterwards, and a refusal is raised as the Python exception of its kind before any journey
    // dict is built.
    auto journeys = released([&] { return queries::route_between_coordinates(*net, query); });
    return journeys::journey_list(or_raise(std::move(journeys)));
  });
}

// Kept at namespace scope so the text stays alive as long as kMethods, whose entry below is given
// it.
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
    "Raises ValueError without a street network (set_street_network), for\n"
    "invalid walking options,\n"
    "and for a coordinate that is not finite or lies farther than\n"
    "``max_snap_distance`` from the walking network.");

PyMethodDef kMethods[] = {kRouteBetweenCoordinates.def(&route_between_coordinates, kRouteBetweenCoordinatesDoc)};
MethodTable kTable{kMethods, {}};
// Registration runs during static initialisation of this bool; the value itself is not read in
// this file.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::door_to_door
