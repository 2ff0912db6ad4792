// Multi-criteria journeys of one pair: the checks of each query in order, the
// engine choice, the departures searched and the door-to-door road of stop
// pairs under emissions shortcuts.
#include "pelmor_network/queries/mc_routes.hpp"

#include <utility>

#include "pelmor_network/door_to_door.hpp"
#include "pelmor_network/mc_door_to_door.hpp"
#include "pelmor_network/mctbtr.hpp"
#include "pelmor_network/mcultra.hpp"
#include "pelmor_network/point_links.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"

namespace pelmor_network::queries {

namespace {

namespace mc = routers::mc;
using mc_door_to_door::McCell;
using routers::tbtr::view::DayView;
using streets::search::WalkCell;

// The departures a profile runs from: the departure alone, or the window's
// departure candidates.
std::vector<std::uint32_t> profile_departures(const TransportNetwork& net, const Request& request,
                                              std::optional<std::uint32_t> window) {
  // Without a window only the departure itself is searched; with one, departure_candidates gives
  // the departures inside that many seconds.
  if (!window) return {request.departure};
  return routers::raptor::matrices::departure_candidates(net.timetable(), request, *window);
}

// Checks run in a fixed order: route arguments, tbtr limits, exclusions, max_slower, trip
// distances and streets, then point linking, all before router resolution.
QueryResult<std::vector<JourneyRecord>> coordinate_route(const TransportNetwork& net, std::tuple<double, double> origin,
                                                         std::tuple<double, double> destination,
                                                         const McRouteOptions& o) {
  PELMOR_CHECK(check_route_args(o.bucket, o.router, o.slack, o.max_options));
  // Relaxed covers any positive slack, banned route or route penalty; each rules out explicit tbtr
  // and max_slower.
  const bool relaxed = o.slack > 0.0 || !o.banned_routes.empty() || !o.route_penalties.empty();
  if (o.router == "tbtr" && relaxed) return value_error("route slacks, bans and penalties require router='raptor'");
  PELMOR_TRY(auto excluded, exclusion_masks(net, o.exclusions));
  PELMOR_CHECK(refuse_tbtr_exclusions(o.router, excluded != nullptr));
  if (o.max_slower && relaxed) return value_error("max_slower requires strict pareto candidates");
  PELMOR_TRY(const auto* distances, installed_trip_distances(net));
  PELMOR_TRY(const auto* g, installed_streets(net));
  PELMOR_TRY(const LinkedPair linked, linked_pair(*g, o.walking, origin, destination));

  const std::vector<double> factors = per_trip_values(net, o.factors);
  // Resolution is told of relaxation or exclusions.
  PELMOR_TRY(const McRouter router, resolve_mc_router(net, o.router, o.date, factors, relaxed || excluded != nullptr));
  PELMOR_TRY(const std::uint32_t at, parse_time(o.departure));
  PELMOR_TRY(ServiceMasks services, service_masks(net, o.date));
  // Access and egress come from the linked points' offsets, not from zero-second stop entries.
  const Request request = make_request(points::request_offsets(linked.from), points::request_offsets(linked.to),
                                       std::move(services), std::move(excluded), at, o.max_transfers);
  std::optional<WalkCell> walk;
  // The direct walk honours the linked speed and walking-time limit and stays available to either
  // engine as an alternative cell.
  if (const auto w = door_to_door::direct_walk(*g, linked.ends, linked.limits.speed, linked.limits.max_seconds))
    walk = WalkCell{w->seconds, w->meters};
  // Exclusions keep to the installed footpaths, which they can mask.
  const auto& transfers = request.exclusions ? net.transfers : emissions_transfers(net, factors);
  // The options span this vector, so it must stay alive until the profile returns.
  const std::vector<std::uint32_t> penalties = route_values(net, o.banned_routes, o.route_penalties);
  const mc::products::ProfileOptions options = profile_options(o.slack, o.max_options, penalties, o.max_slower);

  const std::vector<std::uint32_t> departures = profile_departures(net, request, o.window);
  McCell cell;
  if (router == McRouter::McTbtr) {
    const auto engine =
        mctbtr_engine(net, transfers, *distances, factors, o.date, request.services, request.previous_services);
    // McTBTR gets no slack, penalties or max_options; walk_cell merges its journeys with the
    // direct walk under max_slower, counted from the departure at.
    cell =
        mc_door_to_door::walk_cell(engine.profile(request, departures, o.max_slower, o.bucket), walk, at, o.max_slower);
  } else {
    const DayView view = DayView::for_date(net.timetable(), request.services, request.previous_services);
    const mc::products::Inputs in{view, net.timetable(), transfers, *distances, factors, o.bucket};
    PELMOR_TRY(cell, mc_door_to_door::coordinate_journeys(in, request, departures, options, walk));
  }
  // Records use the same transfer set the search did and the linked ends for the first and last
  // walks.
  return mc_cell_records(net, cell, at, linked.maps, o.geometries, transfers, &linked.ends);
}

}  // namespace

QueryResult<std::vector<JourneyRecord>> mc_route_between_coordinates(const TransportNetwork& net,
                                                                     const McCoordinateRouteQuery& query) {
  return coordinate_route(net, query.origin, query.destination, query.options);
}

// Checks run in a fixed order, with separate messages for slack and for bans or penalties under
// tbtr; unknown stop ids fail only after exclusions and trip distances are checked.
QueryResult<std::vector<JourneyRecord>> mc_route_between_stops(const TransportNetwork& net,
                                                               const McStopRouteQuery& query) {
  const McRouteOptions& o = query.options;
  PELMOR_CHECK(check_route_args(o.bucket, o.router, o.slack, o.max_options));
  const bool tbtr = o.router == "tbtr";
  const bool diverse = !o.banned_routes.empty() || !o.route_penalties.empty();
  if (tbtr && o.slack > 0.0) return value_error("relaxed candidates (slack > 0) require router='raptor'");
  if (tbtr && diverse) return value_error("route bans/penalties (diverse candidates) require router='raptor'");
  PELMOR_TRY(auto excluded, exclusion_masks(net, o.exclusions));
  PELMOR_CHECK(refuse_tbtr_exclusions(o.router, excluded != nullptr));
  if (o.max_slower && (o.slack > 0.0 || diverse)) return value_error("max_slower requires strict pareto candidates");
  PELMOR_TRY(const auto* distances, installed_trip_distances(net));
  PELMOR_TRY(const StopIdx origin, resolve_stop(net, query.from_stop));
  PELMOR_TRY(const StopIdx destination, resolve_stop(net, query.to_stop));
  const std::vector<double> factors = per_trip_values(net, o.factors);
  // An excluded origin or destination yields an empty list rather than an error, before any router
  // is chosen.
  if (excluded && (excluded->stop_excluded(origin) || excluded->stop_excluded(destination)))
    return std::vector<JourneyRecord>{};
  // Under whole-day emissions shortcuts for these factors both stops stand
  // as their coordinates, so that every walk is unrestricted.
  if (!tbtr && !excluded)
    if (const auto ends = mc_door_to_door::mc_door_to_door_coordinates(net, factors, origin, destination,
                                                                       o.walking.max_snap_distance))
      return coordinate_route(net, ends->first, ends->second, o);
  // Reached only when the shortcut path did not answer; resolution is told of slack, diversity or
  // exclusions.
  PELMOR_TRY(const McRouter router,
             resolve_mc_router(net, o.router, o.date, factors, o.slack > 0.0 || diverse || excluded != nullptr));

  PELMOR_TRY(const std::uint32_t departure, parse_time(o.departure));
  PELMOR_TRY(ServiceMasks services, service_masks(net, o.date));
  // Origin and destination enter as zero-second access and egress.
  const Request request = make_request({{origin, 0}}, {{destination, 0}}, std::move(services), std::move(excluded),
                                       departure, o.max_transfers);
  const std::vector<std::uint32_t> penalties = route_values(net, o.banned_routes, o.route_penalties);

  const std::vector<std::uint32_t> departures = profile_departures(net, request, o.window);
  std::vector<Journey> found;
  if (router == McRouter::McTbtr) {
    const auto engine =
        mctbtr_engine(net, net.transfers, *distances, factors, o.date, request.services, request.previous_services);
    found = engine.profile(request, departures, o.max_slower, o.bucket);
  } else {
    const DayView view = DayView::for_date(net.timetable(), request.services, request.previous_services);
    const mc::products::Inputs in{view, net.timetable(), net.transfers, *distances, factors, o.bucket};
    // The options span penalties, which lives past this call.
    PELMOR_TRY(found, mc::products::profile(in, request, departures,
                                            profile_options(o.slack, o.max_options, penalties, o.max_slower)));
  }
  std::vector<JourneyRecord> out;
  out.reserve(found.size());
  for (const Journey& journey : found)
    out.push_back(journey_record(net, journey, nullptr, o.geometries, net.transfers));
  return out;
}

}  // namespace pelmor_network::queries
