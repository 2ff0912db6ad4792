// Multi-criteria journeys between two stops: TransportNetwork.mc_route_between_stops.
#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "exclusions.hpp"
#include "ids.hpp"
#include "journeys.hpp"
#include "mc_coordinates.hpp"
#include "mc_queries.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/masks.hpp"
#include "pelmor_network/mc_door_to_door.hpp"
#include "pelmor_network/mctbtr.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"
#include "requests.hpp"
#include "router_choice.hpp"
#include "service_masks.hpp"
#include "trip_factors.hpp"

namespace pelmor_py::mc_routes {

namespace {

using network::ReadAccess;
using pelmor_core::journey::Journey;
using pelmor_core::routers::router::Request;
using pelmor_core::routers::tbtr::view::DayView;
using pelmor_core::timetable::StopIdx;
using namespace params;
namespace mc = pelmor_core::routers::mc;

constexpr auto kRoute = method(
    "mc_route_between_stops", Required<std::string>{"from_stop"}, Required<std::string>{"to_stop"}, kDate,
    Required<std::string>{"departure"}, kFactors, kOptionalWindow, kMaxTransfers, kBucket, kRouter, kWalkingSpeed,
    kMaxWalkingTime, kMaxSnapDistance, Default<bool>{"geometries", true}, kSlack, kMaxOptions, kExcludeRoutes,
    kExcludeTrips, kExcludeStops, kBannedRoutes, kRoutePenalties, kMaxSlower);

PyObject* mc_route_between_stops(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kRoute.parse(args, nargs, kwnames);
    ReadAccess net(self);
    const auto [from_stop, to_stop, date, departure_text, factor_rows, window, max_transfers, bucket, router,
                walking_speed_kmph, max_walking_time, max_snap_distance, geometries, slack, max_options,
                exclude_routes, exclude_trips, exclude_stops, banned_routes, route_penalties, max_slower] =
        kRoute.extract(a);

    mc_queries::check_route_args(bucket, router, slack, max_options);
    const bool tbtr = router == "tbtr";
    const bool diverse = !banned_routes.empty() || !route_penalties.empty();
    if (tbtr && slack > 0.0) value_error("relaxed candidates (slack > 0) require router='raptor'");
    if (tbtr && diverse) value_error("route bans/penalties (diverse candidates) require router='raptor'");
    auto excluded = exclusions::exclusion_masks(*net, exclude_routes, exclude_trips, exclude_stops);
    router_choice::refuse_tbtr_exclusions(router, excluded != nullptr);
    if (max_slower && (slack > 0.0 || diverse)) value_error("max_slower requires strict pareto candidates");
    const auto& distances = trip_factors::installed_trip_distances(*net);
    const StopIdx origin = ids::resolve_stop(*net, from_stop);
    const StopIdx destination = ids::resolve_stop(*net, to_stop);
    if (excluded && (excluded->stop_excluded(origin) || excluded->stop_excluded(destination)))
      return check(PyList_New(0));
    const std::vector<double> factors = trip_factors::per_trip_factors(*net, factor_rows);
    // Under whole-day emissions shortcuts for these factors both stops stand
    // as their coordinates, so that every walk is unrestricted.
    if (!tbtr && !excluded)
      if (const auto ends = pelmor_network::mc_door_to_door::mc_door_to_door_coordinates(
              *net, factors, origin, destination, max_snap_distance)) {
        const exclusions::ExclusionLists lists{exclude_routes, exclude_trips, exclude_stops};
        return mc_coordinates::mc_route_between_coordinates(
            *net, {ends->first, ends->second, date, departure_text, factor_rows, window, max_transfers, bucket,
                   {walking_speed_kmph, max_walking_time, max_snap_distance}, geometries, slack, max_options, lists,
                   banned_routes, route_penalties, max_slower, router});
      }
    const bool mctbtr = router_choice::resolve_mc_router(*net, router, date, factors,
                                                         slack > 0.0 || diverse || excluded != nullptr) ==
                        router_choice::McRouterChoice::McTbtr;

    const std::uint32_t departure = or_raise(parse_time(departure_text));
    std::vector<bool> services = service_masks::active_services(*net, date);
    std::vector<bool> previous = service_masks::active_services_previous(*net, date);
    const Request request = requests::make_request({{origin, 0}}, {{destination, 0}}, std::move(services),
                                                   std::move(previous), std::move(excluded), departure, max_transfers);
    const std::vector<std::uint32_t> route_values = mc_queries::route_values(*net, banned_routes, route_penalties);

    std::optional<mc::products::McResult<std::vector<Journey>>> result;
    {
      NoGil released;
      const std::vector<std::uint32_t> departures =
          window ? pelmor_core::routers::raptor::matrices::departure_candidates(net->timetable(), request, *window)
                 : std::vector<std::uint32_t>{departure};
      if (mctbtr) {
        const auto engine = pelmor_network::mctbtr_engine(*net, net->transfers, distances, factors, date,
                                                                request.services, request.previous_services);
        result.emplace(engine.profile(request, departures, max_slower, bucket));
      } else {
        const DayView view = DayView::for_date(net->timetable(), request.services, request.previous_services);
        const mc::products::Inputs in{view, net->timetable(), net->transfers, distances, factors, bucket};
        result = mc::products::profile(in, request, departures,
                                       mc_queries::profile_options(slack, max_options, route_values, max_slower));
      }
    }
    const std::vector<Journey> found = or_raise(std::move(*result));
    Ref list = check(PyList_New(0));
    for (const Journey& journey : found)
      append(list, journeys::journey_to_dict(*net, journey, nullptr, geometries, net->transfers));
    return list;
  });
}

const std::string kRouteDoc = kRoute.doc(
    "Multi-criteria journeys between two stops over arrival and emissions.\n\n"
    "Emissions enter the search as per-trip factors (``factors``: (trip_id,\n"
    "grams CO2e per passenger-kilometre)) over the installed cumulative trip\n"
    "distances, which are required; trips without a resolved factor are never\n"
    "ridden. Labels within ``bucket`` grams of each other count as equal, so\n"
    "the set is exact on arrivals and within a bucket-sized band on emissions.\n"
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
    "takes no slack, bans, penalties or exclusions; both give the same\n"
    "journeys. 'auto' runs McTBTR when the stored set matches and the query\n"
    "asks none of those, else McRAPTOR. An excluded origin or destination\n"
    "gives an empty list. With whole-day McULTRA shortcuts for exactly these\n"
    "``factors``, no exclusions and a router other than 'tbtr', two stops\n"
    "whose coordinates snap to the walking network are answered door to door\n"
    "by ``mc_route_between_coordinates`` from those coordinates; the walking\n"
    "parameters serve that road only.\n\n"
    "Returns a list of journey dicts shaped as in ``route_between_stops``,\n"
    "sorted by departure, arrival and rides.");

PyMethodDef kMethods[] = {
    kRoute.def(&mc_route_between_stops, kRouteDoc),
};
MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::mc_routes
