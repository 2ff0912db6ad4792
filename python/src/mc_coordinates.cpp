// Multi-criteria journeys between two coordinates:
// TransportNetwork.mc_route_between_coordinates.
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "journeys.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/mc_routes.hpp"

namespace pelmor_py::mc_coordinates {

namespace {

namespace queries = pelmor_network::queries;
using network::ReadAccess;
using namespace params;

// Declares the 21 parameters in call order; extract hands them back in this same order, so the
// structured binding below must list the same names at the same positions, and a parameter added
// here needs a name added there at the matching place. origin and destination are required (lat,
// lon) pairs; geometries defaults to true.
constexpr auto kRoute = method(
    "mc_route_between_coordinates", Required<std::tuple<double, double>>{"origin"},
    Required<std::tuple<double, double>>{"destination"}, kDate, Required<std::string>{"departure"}, kFactors,
    kOptionalWindow, kMaxTransfers, kBucket, kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance,
    Default<bool>{"geometries", true}, kSlack, kMaxOptions, kExcludeRoutes, kExcludeTrips, kExcludeStops,
    kBannedRoutes, kRoutePenalties, kMaxSlower, kRouter);

PyObject* mc_route_between_coordinates(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Parsing, the query and the conversion of its answer all run inside the one lambda handed to
  // boundary.
  return boundary([&] {
    const Args a = kRoute.parse(args, nargs, kwnames);
    // The arguments are parsed before the network is opened for reading, so a bad argument fails
    // before ReadAccess is taken; net then stays in scope until the journey list is built.
    ReadAccess net(self);
    auto [origin, destination, date, departure, factors, window, max_transfers, bucket, walking_speed_kmph,
          max_walking_time, max_snap_distance, geometries, slack, max_options, exclude_routes, exclude_trips,
          exclude_stops, banned_routes, route_penalties, max_slower, router] = kRoute.extract(a);
    // Positional aggregate initialisation: the values must keep the field order of
    // McCoordinateRouteQuery and its nested parts, which is why the three walking options and the
    // three exclusion lists sit in their own braces. Strings and lists are moved in because the
    // bound names are not used again.
    const queries::McCoordinateRouteQuery query{
        origin,
        destination,
        {std::move(date),
         std::move(departure),
         params::factor_pairs(std::move(factors)),
         window,
         max_transfers,
         bucket,
         {walking_speed_kmph, max_walking_time, max_snap_distance},
         geometries,
         slack,
         max_options,
         {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
         std::move(banned_routes),
         std::move(route_penalties),
         max_slower,
         std::move(router)}};
    // The search runs inside released; the lambda reads net and query by reference, and both are
    // locals that outlive the call.
    auto found = released([&] { return queries::mc_route_between_coordinates(*net, query); });
    // or_raise unwraps the query's result before journey_list turns the journeys into the returned
    // list.
    return journeys::journey_list(or_raise(std::move(found)));
  });
}

// Built during static initialisation and defined before kMethods, so within this file the string
// exists by the time kMethods is initialised with it.
const std::string kRouteDoc = kRoute.doc(
    "Multi-criteria door-to-door journeys between two coordinates.\n\n"
    "Walking access, egress, the walk-only journey and the walk-domination\n"
    "rule behave as in ``route_between_coordinates``; in between, the\n"
    "candidates are the Pareto set over (departure, arrival, emissions\n"
    "bucket) of ``mc_route_between_stops``. The zero-emission walk-only\n"
    "journey (when the destination is within ``max_walking_time`` on foot)\n"
    "anchors the clean end and dominates every riding journey that is not\n"
    "strictly quicker than the walk; with ``max_slower`` it is kept only when\n"
    "it arrives at most that many seconds after the earliest riding arrival.\n"
    "Without exclusions, rides change over the whole-day McULTRA shortcuts\n"
    "when they were computed for exactly these ``factors``.\n"
    "``router`` 'raptor' runs multi-criteria RAPTOR; 'tbtr' runs\n"
    "multi-criteria TBTR over the same transfers, first computing the day's\n"
    "McTBTR transfer set unless the one stored by ``compute_mctbtr_transfers``\n"
    "has this ``date`` and these factors, and takes no slack, bans, penalties\n"
    "or exclusions. McTBTR changes trains only over a transfer set of exact\n"
    "Pareto journeys, so a stop label there yields to a label of another\n"
    "trip in its bucket only when that one has no more grams: the two\n"
    "engines can keep different journeys of one bucket, each within the\n"
    "band. 'auto' runs McTBTR when the stored set matches and the query asks\n"
    "none of those, else McRAPTOR.\n\n"
    "Returns a list of journey dicts shaped as in ``route_between_coordinates``:\n"
    "the walk-only journey first when kept, then the riding journeys sorted\n"
    "by departure, arrival and rides.\n"
    "Raises ValueError without trip distances (set_trip_distances) or a\n"
    "street network (set_street_network), for\n"
    "invalid walking options, and for a coordinate that is not finite or lies\n"
    "farther than ``max_snap_distance`` from the walking network.");

// kMethods, kTable and kRegistered are initialised in this order within the file, each using the
// one defined before it.
PyMethodDef kMethods[] = {kRoute.def(&mc_route_between_coordinates, kRouteDoc)};
MethodTable kTable{kMethods, {}};
// The call to register_table in this initialiser is what attaches the method to
// ClassId::TransportNetwork, during static initialisation.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::mc_coordinates
