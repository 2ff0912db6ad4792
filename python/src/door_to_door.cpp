// Door-to-door journeys between two coordinates:
// TransportNetwork.route_between_coordinates.
#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "errors.hpp"
#include "exclusions.hpp"
#include "installed_streets.hpp"
#include "journeys.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_core/network/point_links.hpp"
#include "pelmor_core/network/street_walks.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/streets/search.hpp"
#include "pelmor_core/streets/snap.hpp"
#include "points.hpp"
#include "requests.hpp"
#include "reverse_journeys.hpp"
#include "service_masks.hpp"

namespace pelmor_py::door_to_door {

namespace {

namespace streets = pelmor_core::streets;
namespace walks = pelmor_core::network::walks;
using network::ReadAccess;
using pelmor_core::journey::Journey;
using pelmor_core::routers::raptor::Raptor;
using pelmor_core::routers::router::Request;
using namespace params;

struct DirectWalk {
  std::uint32_t seconds = 0;
  double meters = 0.0;
};

// A riding journey survives the direct walk when walking cannot match it:
// forward, it is strictly quicker; arrive-by, it leaves strictly later than
// the walk must.  Deadline profiles keep every journey.
bool kept_beside_walk(const Journey& j, const std::optional<DirectWalk>& walk,
                      std::optional<std::uint32_t> walk_departure, bool profile, bool arrive_by) {
  if (profile || !walk) return true;
  if (!arrive_by) return j.arrival - j.departure < walk->seconds;
  return !walk_departure || j.departure > *walk_departure;
}

std::vector<streets::WalkedStop> linked(const streets::graph::StreetNetwork& g, std::string_view label,
                                        std::tuple<double, double> at, double speed, double max_walking_time,
                                        double max_snap_distance) {
  const auto [lat, lon] = at;
  return or_raise(points::coordinate_links(g, label, lat, lon, speed, max_walking_time, max_snap_distance));
}

journeys::WalkMaps walk_maps(const std::vector<streets::WalkedStop>& from, const std::vector<streets::WalkedStop>& to) {
  journeys::WalkMaps maps;
  for (const auto& w : from) maps.access.emplace(w.stop.value, w.meters);
  for (const auto& w : to) maps.egress.emplace(w.stop.value, w.meters);
  return maps;
}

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

    auto excluded = exclusions::exclusion_masks(*net, exclude_routes, exclude_trips, exclude_stops);
    const auto& g = network::installed_streets(*net);
    const double speed =
        or_raise(points::validated_walking_speed(walking_speed_kmph, max_walking_time, max_snap_distance));
    const auto from = linked(g, "origin ", origin, speed, max_walking_time, max_snap_distance);
    const auto to = linked(g, "destination ", destination, speed, max_walking_time, max_snap_distance);
    const journeys::WalkMaps maps = walk_maps(from, to);
    const auto [olat, olon] = origin;
    const auto [dlat, dlon] = destination;
    const auto origin_snap = streets::snap(g, olat, olon, max_snap_distance);
    if (!origin_snap) runtime_error("origin linked above");
    const auto destination_snap = streets::snap(g, dlat, dlon, max_snap_distance);
    if (!destination_snap) runtime_error("destination linked above");
    const journeys::DoorToDoor ends{{*origin_snap, olat, olon}, {*destination_snap, dlat, dlon}};
    const std::uint32_t at = or_raise(parse_clock_time("departure", departure));
    const Request request = requests::make_request(
        pelmor_core::network::points::request_offsets(from), pelmor_core::network::points::request_offsets(to),
        service_masks::active_services(*net, date), service_masks::active_services_previous(*net, date),
        std::move(excluded), at, max_transfers);

    std::optional<DirectWalk> walk;
    if (olat == dlat && olon == dlon) {
      walk = DirectWalk{0, 0.0};
    } else {
      const std::optional<streets::Snap> targets[] = {destination_snap};
      if (const auto cell =
              streets::search::walk_to_snaps(g, *origin_snap, targets, speed, max_walking_time).front())
        walk = DirectWalk{cell->seconds, cell->meters};
    }

    // Forward runs relax the base footpaths; whole-day ULTRA shortcuts, when
    // computed and nothing is excluded, stand in for them here.
    const auto& closure = net->transfers;
    std::vector<Journey> found;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> walk_entries;
    if (arrive_by) {
      auto reverse = or_raise(
          reverse_journeys::reverse_journeys(*net, request, window, walk.has_value(), walk ? walk->seconds : 0));
      found = std::move(reverse.journeys);
      walk_entries = std::move(reverse.walks);
    } else {
      found = window ? Raptor{}.route_range(net->timetable(), closure, request, *window)
                     : Raptor{}.route(net->timetable(), closure, request);
    }

    std::optional<std::uint32_t> walk_departure;
    if (walk && !arrive_by) walk_departure = at;
    if (walk && arrive_by && at >= walk->seconds) walk_departure = at - walk->seconds;
    const bool profile = arrive_by && window.has_value();
    std::erase_if(found,
                  [&](const Journey& j) { return !kept_beside_walk(j, walk, walk_departure, profile, arrive_by); });

    std::optional<std::optional<walks::StreetWalk>> walked;
    const auto walk_dict = [&](std::uint32_t leaves, std::uint32_t seconds) {
      if (geometries && !walked) walked = walks::direct_walk(*net, ends.origin, ends.destination);
      return journeys::walk_journey_dict(leaves, seconds, walk->meters, geometries, walked ? *walked : std::nullopt);
    };
    const auto ride_dict = [&](const Journey& j) {
      return journeys::journey_to_dict(*net, j, &maps, geometries, closure, &ends);
    };

    Ref list = check(PyList_New(0));
    if (profile) {
      std::size_t next = 0;
      for (const Journey& j : found) {
        for (; walk && next < walk_entries.size() && walk_entries[next].first >= j.departure; ++next)
          append(list, walk_dict(walk_entries[next].first, walk_entries[next].second - walk_entries[next].first));
        append(list, ride_dict(j));
      }
      for (; walk && next < walk_entries.size(); ++next)
        append(list, walk_dict(walk_entries[next].first, walk_entries[next].second - walk_entries[next].first));
      return list;
    }
    const bool walk_joins = walk && walk_departure && std::ranges::none_of(found, [](const Journey& j) {
                              return pelmor_core::journey::ride_count(j) == 0;
                            });
    if (walk_joins && !arrive_by) append(list, walk_dict(*walk_departure, walk->seconds));
    bool placed = !walk_joins || !arrive_by;
    for (const Journey& j : found) {
      if (!placed && j.departure <= *walk_departure) {
        append(list, walk_dict(*walk_departure, walk->seconds));
        placed = true;
      }
      append(list, ride_dict(j));
    }
    if (!placed) append(list, walk_dict(*walk_departure, walk->seconds));
    return list;
  });
}

const std::string kRouteBetweenCoordinatesDoc = kRouteBetweenCoordinates.doc(
    "Pareto-optimal door-to-door journeys between two coordinates.\n\n"
    "Both coordinates are linked to the walking street network: the origin\n"
    "walks to the stops within ``max_walking_time`` and the destination is\n"
    "walked to from its stops; in between the journeys are those of\n"
    "``route_between_stops``, arrivals including the final walk. When the\n"
    "destination is within walking reach a walk-only journey (one \"walk\"\n"
    "leg, no rides) joins the result and every riding journey the walk would\n"
    "match is dropped: forward, one not strictly quicker; arrive-by, one not\n"
    "leaving strictly later. With ``arrive_by`` and ``window`` every journey\n"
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
