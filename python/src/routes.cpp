// Journeys and one-origin travel times between stops:
// TransportNetwork.route_between_stops and travel_times_from_stop.
#include <string>
#include <utility>

#include "errors.hpp"
#include "journeys.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/stop_routes.hpp"

namespace pelmor_py::routes {

namespace {

namespace queries = pelmor_network::queries;
using network::ReadAccess;
using namespace params;

// Parameter descriptor of route_between_stops: the names, defaults and order here fix both the
// Python signature and the tuple order that extract returns at the binding below, so a change here
// must be mirrored there.
constexpr auto kRouteBetweenStops =
    method("route_between_stops", Required<std::string>{"from_stop"}, Required<std::string>{"to_stop"}, kDate,
           Required<std::string>{"departure"}, kMaxTransfers, NoneDefault<std::uint32_t>{"window"}, kExcludeRoutes,
           kExcludeTrips, kExcludeStops, kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance,
           Default<bool>{"geometries", true}, kArriveBy);

// Fast-call entry point. Steps run in a fixed order: parse the arguments, take ReadAccess on self,
// build the query, search inside released, then convert the result into Python objects.
PyObject* route_between_stops(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kRouteBetweenStops.parse(args, nargs, kwnames);
    ReadAccess net(self);
    // The binding must list the fields in exactly the order kRouteBetweenStops declares them; a
    // swap of two same-typed names, such as from_stop and to_stop, would still compile.
    auto [from_stop, to_stop, date, departure, max_transfers, window, exclude_routes, exclude_trips, exclude_stops,
          walking_speed_kmph, max_walking_time, max_snap_distance, geometries, arrive_by] = kRouteBetweenStops.extract(a);

    // Aggregate initialisation follows StopRouteQuery's field order; the two inner braces group
    // the three exclusion lists and the three walking parameters.
    const queries::StopRouteQuery query{std::move(from_stop),
                                        std::move(to_stop),
                                        std::move(date),
                                        std::move(departure),
                                        max_transfers,
                                        window,
                                        {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
                                        {walking_speed_kmph, max_walking_time, max_snap_distance},
                                        geometries,
                                        arrive_by};
    // net is dereferenced inside the lambda, so the ReadAccess local above must stay alive until
    // released returns, which it does. The lambda only builds the result; any error is kept in it
    // and raised afterwards.
    auto journeys = released([&] { return queries::route_between_stops(*net, query); });
    // or_raise runs after released has returned, so a query refusal becomes a Python exception
    // here; on success journey_list turns the journeys into the list of dicts described in the
    // docstring.
    return journeys::journey_list(or_raise(std::move(journeys)));
  });
}

// Shares the date, transfer, exclusion, walking and arrive_by descriptors with route_between_stops
// but takes neither window nor geometries, since it returns times rather than journeys.
constexpr auto kTravelTimesFromStop =
    method("travel_times_from_stop", Required<std::string>{"from_stop"}, kDate, Required<std::string>{"departure"},
           kMaxTransfers, kExcludeRoutes, kExcludeTrips, kExcludeStops, kWalkingSpeed, kMaxWalkingTime,
           kMaxSnapDistance, kArriveBy);

// Same sequence as route_between_stops; the eleven names in the binding must match
// kTravelTimesFromStop's order.
PyObject* travel_times_from_stop(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kTravelTimesFromStop.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [from_stop, date, departure, max_transfers, exclude_routes, exclude_trips, exclude_stops,
          walking_speed_kmph, max_walking_time, max_snap_distance, arrive_by] = kTravelTimesFromStop.extract(a);

    // StopTimesQuery has no destination, window or geometry fields; the exclusion and walking
    // groups are nested exactly as in StopRouteQuery.
    const queries::StopTimesQuery query{std::move(from_stop),
                                        std::move(date),
                                        std::move(departure),
                                        max_transfers,
                                        {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
                                        {walking_speed_kmph, max_walking_time, max_snap_distance},
                                        arrive_by};
    // One search covers every destination stop; stop_times_dict turns the resulting per-stop times
    // into the {public stop id: seconds} dict.
    auto times = released([&] { return queries::travel_times_from_stop(*net, query); });
    return journeys::stop_times_dict(or_raise(std::move(times)));
  });
}

// The docstring is built from the descriptor plus this text and kept at namespace scope. Because
// it is defined earlier in this translation unit than kMethods, it is initialised before kMethods
// reads it.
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
// Same construction as kRouteBetweenStopsDoc; it too must precede kMethods for static
// initialisation order.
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

// One PyMethodDef per query method. Each def call takes its function pointer and the docstring
// built above.
PyMethodDef kMethods[] = {
    kRouteBetweenStops.def(&route_between_stops, kRouteBetweenStopsDoc),
    kTravelTimesFromStop.def(&travel_times_from_stop, kTravelTimesFromStopDoc),
};
// The table holds these methods and an empty second part.
MethodTable kTable{kMethods, {}};
// Registration happens as a side effect of initialising this constant when the module is loaded;
// the bool exists only to force that call.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::routes
