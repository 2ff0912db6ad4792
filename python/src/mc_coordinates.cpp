// Multi-criteria journeys between two coordinates:
// TransportNetwork.mc_route_between_coordinates.
#include "mc_coordinates.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "installed_streets.hpp"
#include "journeys.hpp"
#include "mc_queries.hpp"
#include "network.hpp"
#include "pelmor_network/door_to_door.hpp"
#include "pelmor_network/mc_door_to_door.hpp"
#include "pelmor_network/mctbtr.hpp"
#include "pelmor_network/mcultra.hpp"
#include "pelmor_network/point_links.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"
#include "requests.hpp"
#include "router_choice.hpp"
#include "service_masks.hpp"
#include "street_modes.hpp"
#include "trip_factors.hpp"

namespace pelmor_py::mc_coordinates {

namespace {

namespace d2d = pelmor_network::door_to_door;
namespace mc = pelmor_core::routers::mc;
using network::ReadAccess;
using pelmor_network::TransportNetwork;
using pelmor_network::mc_door_to_door::McCell;
using pelmor_core::routers::router::Request;
using pelmor_core::routers::tbtr::view::DayView;
using pelmor_core::streets::search::WalkCell;
using namespace params;

}  // namespace

Ref mc_route_between_coordinates(const TransportNetwork& net, const McCoordinateRoute& route) {
  mc_queries::check_route_args(route.bucket, route.router, route.slack, route.max_options);
  const bool relaxed = route.slack > 0.0 || !route.banned_routes.empty() || !route.route_penalties.empty();
  if (route.router == "tbtr" && relaxed) value_error("route slacks, bans and penalties require router='raptor'");
  auto excluded = exclusions::exclusion_masks(net, route.excluded);
  router_choice::refuse_tbtr_exclusions(route.router, excluded != nullptr);
  if (route.max_slower && relaxed) value_error("max_slower requires strict pareto candidates");
  const auto& distances = trip_factors::installed_trip_distances(net);
  const auto& g = network::installed_streets(net);
  const auto [limits, from, to, maps, ends] = points::linked_pair(g, route.walking, route.origin, route.destination);

  const std::vector<double> factors = trip_factors::per_trip_factors(net, route.factors);
  const bool mctbtr = router_choice::resolve_mc_router(net, route.router, route.date, factors,
                                                       relaxed || excluded != nullptr) ==
                      router_choice::McRouterChoice::McTbtr;
  const std::uint32_t at = or_raise(parse_time(route.departure));
  std::vector<bool> services = service_masks::active_services(net, route.date);
  std::vector<bool> previous = service_masks::active_services_previous(net, route.date);
  const Request request = requests::make_request(pelmor_network::points::request_offsets(from),
                                                 pelmor_network::points::request_offsets(to),
                                                 std::move(services), std::move(previous), std::move(excluded), at,
                                                 route.max_transfers);
  std::optional<WalkCell> walk;
  if (const auto w = d2d::direct_walk(g, ends, limits.speed, limits.max_seconds)) walk = WalkCell{w->seconds, w->meters};
  const auto& transfers = request.exclusions ? net.transfers : pelmor_network::emissions_transfers(net, factors);
  const std::vector<std::uint32_t> route_values =
      mc_queries::route_values(net, route.banned_routes, route.route_penalties);
  const mc::products::ProfileOptions options =
      mc_queries::profile_options(route.slack, route.max_options, route_values, route.max_slower);

  std::optional<mc::products::McResult<McCell>> result;
  {
    NoGil released;
    const std::vector<std::uint32_t> departures =
        route.window
            ? pelmor_core::routers::raptor::matrices::departure_candidates(net.timetable(), request, *route.window)
            : std::vector<std::uint32_t>{at};
    if (mctbtr) {
      const auto engine = pelmor_network::mctbtr_engine(net, transfers, distances, factors, route.date,
                                                              request.services, request.previous_services);
      result = pelmor_network::mc_door_to_door::walk_cell(
          engine.profile(request, departures, route.max_slower, route.bucket), walk, at, route.max_slower);
    } else {
      const DayView view = DayView::for_date(net.timetable(), request.services, request.previous_services);
      const mc::products::Inputs in{view, net.timetable(), transfers, distances, factors, route.bucket};
      result = pelmor_network::mc_door_to_door::coordinate_journeys(in, request, departures, options, walk);
    }
  }
  const McCell cell = or_raise(std::move(*result));

  return journeys::mc_cell_journeys(net, cell, at, maps, route.geometries, transfers, &ends);
}

namespace {

constexpr auto kRoute = method(
    "mc_route_between_coordinates", Required<std::tuple<double, double>>{"origin"},
    Required<std::tuple<double, double>>{"destination"}, kDate, Required<std::string>{"departure"}, kFactors,
    kOptionalWindow, kMaxTransfers, kBucket, kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance,
    Default<bool>{"geometries", true}, kSlack, kMaxOptions, kExcludeRoutes, kExcludeTrips, kExcludeStops,
    kBannedRoutes, kRoutePenalties, kMaxSlower, kRouter);

PyObject* mc_route_between_coordinates(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kRoute.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [origin, destination, date, departure, factors, window, max_transfers, bucket, walking_speed_kmph,
          max_walking_time, max_snap_distance, geometries, slack, max_options, exclude_routes, exclude_trips,
          exclude_stops, banned_routes, route_penalties, max_slower, router] = kRoute.extract(a);
    const exclusions::ExclusionLists excluded{std::move(exclude_routes), std::move(exclude_trips),
                                              std::move(exclude_stops)};
    return mc_coordinates::mc_route_between_coordinates(
        *net, {origin, destination, date, departure, factors, window, max_transfers, bucket,
               {walking_speed_kmph, max_walking_time, max_snap_distance}, geometries, slack, max_options, excluded,
               banned_routes, route_penalties, max_slower, router});
  });
}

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
    "or exclusions; both give the same journeys. 'auto' runs McTBTR when the\n"
    "stored set matches and the query asks none of those, else McRAPTOR.\n\n"
    "Returns a list of journey dicts shaped as in ``route_between_coordinates``:\n"
    "the walk-only journey first when kept, then the riding journeys sorted\n"
    "by departure, arrival and rides.\n"
    "Raises ValueError without trip distances or a street network, for\n"
    "invalid walking options, and for a coordinate that is not finite or lies\n"
    "farther than ``max_snap_distance`` from the walking network.");

PyMethodDef kMethods[] = {kRoute.def(&mc_route_between_coordinates, kRouteDoc)};
MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::mc_coordinates
