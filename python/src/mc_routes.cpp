// Multi-criteria journeys between two stops: TransportNetwork.mc_route_between_stops.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "journeys.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/mc_routes.hpp"

namespace pelmor_py::mc_routes {

namespace {

namespace queries = pelmor_network::queries;
using network::ReadAccess;
using namespace params;

// Parameter order here is positional: the structured binding in mc_route_between_stops must name
// the same parameters in the same order. `geometries` defaults to true, and the remaining
// k-constants are shared definitions.
constexpr auto kRoute = method(
    "mc_route_between_stops", Required<std::string>{"from_stop"}, Required<std::string>{"to_stop"}, kDate,
    Required<std::string>{"departure"}, kFactors, kOptionalWindow, kMaxTransfers, kBucket, kRouter, kWalkingSpeed,
    kMaxWalkingTime, kMaxSnapDistance, Default<bool>{"geometries", true}, kSlack, kMaxOptions, kExcludeRoutes,
    kExcludeTrips, kExcludeStops, kBannedRoutes, kRoutePenalties, kMaxSlower);

// Runs in a fixed order: parse the arguments, take a shared borrow of the network, build a plain
// C++ query, run the search inside released, then convert the journeys while still holding the
// borrow.
PyObject* mc_route_between_stops(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    // Argument errors are raised before the network is borrowed.
    const Args a = kRoute.parse(args, nargs, kwnames);
    // The borrow lasts until the lambda returns, so an installer called meanwhile fails with
    // "Already mutably borrowed" instead of changing the network under the search.
    ReadAccess net(self);
    auto [from_stop, to_stop, date, departure, factors, window, max_transfers, bucket, router, walking_speed_kmph,
          max_walking_time, max_snap_distance, geometries, slack, max_options, exclude_routes, exclude_trips,
          exclude_stops, banned_routes, route_penalties, max_slower] = kRoute.extract(a);
    // Aggregate initialisation in member order: the inner groups are the walking parameters
    // (speed, time, snap distance) and the exclusions (routes, trips, stops). Everything is moved
    // in, so the search lambda reads no Python objects.
    const queries::McStopRouteQuery query{
        std::move(from_stop),
        std::move(to_stop),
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
    // `found` carries either the journeys or an error; or_raise turns the error into a Python
    // exception.
    auto found = released([&] { return queries::mc_route_between_stops(*net, query); });
    return journeys::journey_list(or_raise(std::move(found)));
  });
}

// Built once, during initialisation, from the parameter list and this text.
const std::string kRouteDoc = kRoute.doc(
    "Multi-criteria journeys between two stops over arrival and emissions.\n\n"
    "Emissions enter the search as per-trip factors (``factors``: (trip_id,\n"
    "grams CO2e per passenger-kilometre)) over the installed cumulative trip\n"
    "distances, which are required; trips without a resolved, finite factor\n"
    "are never ridden and a negative factor takes grams away. Labels\n"
    "within ``bucket`` grams of each other count as equal, so\n"
    "the set is exact on arrivals and within a band of buckets on emissions:\n"
    "against the exact set of ``pareto_oracle`` either engine's journeys keep\n"
    "its earliest arrival and meet each exact point with a journey arriving no\n"
    "later with less than one bucket more grams per ride of the point (each\n"
    "comparison on the way, one after each ride, can cost up to a bucket).\n"
    "While a factor is negative the labels on the way compare exact grams and\n"
    "only the destination buckets: less than one bucket more in all.\n"
    "Without ``window`` the journeys leave at ``departure`` and form the Pareto\n"
    "set over (arrival, emissions bucket); with it, over (departure, arrival,\n"
    "emissions bucket) for departures in [departure, departure + window).\n"
    "``slack`` (seconds) keeps near-dominated candidates too, ``max_options``\n"
    "caps them (never dropping a strict Pareto journey), ``banned_routes``\n"
    "are never boarded and ``route_penalties`` add (route_id, seconds) to the\n"
    "arrival at each boarding of a route; ``max_slower`` keeps only journeys\n"
    "arriving at most that many seconds after the fastest of their departure\n"
    "and needs strict candidates. ``router`` 'raptor' runs multi-criteria\n"
    "RAPTOR at once; 'tbtr' runs multi-criteria TBTR, first computing the\n"
    "day's McTBTR transfer set unless the one stored by\n"
    "``compute_mctbtr_transfers`` has this ``date`` and these factors, and\n"
    "takes no slack, bans, penalties or exclusions. McTBTR changes trains\n"
    "only over a transfer set of exact Pareto journeys, so a stop label there\n"
    "yields to a label of another trip in its bucket only when that one has\n"
    "no more grams: the two engines can keep different journeys of one\n"
    "bucket, each within the band. 'auto' runs McTBTR when the stored set\n"
    "matches and the query asks none of those, else McRAPTOR. An excluded\n"
    "origin or destination gives an empty list. With whole-day McULTRA\n"
    "shortcuts for exactly these ``factors``, no exclusions and a router\n"
    "other than 'tbtr', two stops\n"
    "whose coordinates snap to the walking network are answered door to door\n"
    "by ``mc_route_between_coordinates`` from those coordinates; the walking\n"
    "parameters serve that road only.\n\n"
    "Returns a list of journey dicts shaped as in ``route_between_stops``,\n"
    "sorted by departure, arrival and rides.");

PyMethodDef kMethods[] = {
    kRoute.def(&mc_route_between_stops, kRouteDoc),
};
MethodTable kTable{kMethods, {}};
// The registration runs while namespace-scope objects are initialised, which attaches the method
// to TransportNetwork without module.cpp naming this file.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::mc_routes
