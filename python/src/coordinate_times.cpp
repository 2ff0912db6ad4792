// One-origin travel times from a coordinate:
// TransportNetwork.travel_times_from_coordinate.
#include <string>
#include <tuple>
#include <vector>

#include "errors.hpp"
#include "exclusions.hpp"
#include "forward_journeys.hpp"
#include "installed_streets.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/point_links.hpp"
#include "pelmor_network/ultra_times.hpp"
#include "points.hpp"
#include "requests.hpp"
#include "reverse_journeys.hpp"
#include "service_masks.hpp"

namespace pelmor_py::coordinate_times {

namespace {

using network::ReadAccess;
using pelmor_network::points::WalkLimits;
using pelmor_core::routers::router::Request;
using namespace params;

constexpr auto kTravelTimesFromCoordinate =
    method("travel_times_from_coordinate", Required<std::tuple<double, double>>{"origin"}, kDate,
           Required<std::string>{"departure"}, kMaxTransfers, kExcludeRoutes, kExcludeTrips, kExcludeStops,
           kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance, kArriveBy);

PyObject* travel_times_from_coordinate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kTravelTimesFromCoordinate.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [origin, date, departure, max_transfers, exclude_routes, exclude_trips, exclude_stops, walking_speed_kmph,
          max_walking_time, max_snap_distance, arrive_by] = kTravelTimesFromCoordinate.extract(a);

    const auto& g = network::installed_streets(*net);
    const WalkLimits limits = or_raise(points::walk_limits({walking_speed_kmph, max_walking_time, max_snap_distance}));
    const auto [lat, lon] = origin;
    const auto links = or_raise(points::coordinate_links(g, "origin ", lat, lon, limits));
    const std::uint32_t at = or_raise(parse_clock_time("departure", departure));
    auto excluded = exclusions::exclusion_masks(*net, exclude_routes, exclude_trips, exclude_stops);
    auto offsets = pelmor_network::points::request_offsets(links);

    const auto services = service_masks::active_services(*net, date);
    const auto previous = service_masks::active_services_previous(*net, date);
    if (arrive_by) {
      // The coordinate is the destination and the time its deadline; the
      // reverse search walks the base footpaths.
      const Request request =
          requests::make_request({}, offsets, services, previous, std::move(excluded), at, max_transfers);
      return reverse_journeys::reverse_times_dict(*net, request, offsets);
    }
    // Whole-day shortcuts, when stored and nothing is excluded, carry the
    // changes, and a final walk then follows.
    const Request request =
        requests::make_request(std::move(offsets), {}, services, previous, std::move(excluded), at, max_transfers);
    return forward_journeys::arrivals_dict(*net, pelmor_network::one_origin_arrivals(*net, request, limits), at);
  });
}

const std::string kTravelTimesFromCoordinateDoc = kTravelTimesFromCoordinate.doc(
    "Earliest-arrival travel times from a coordinate to every reachable stop.\n\n"
    "The coordinate is linked to the walking street network (the stops within\n"
    "``max_walking_time`` on foot) and one RAPTOR run starts from those stops\n"
    "with their walking times; stops within walking reach appear with their\n"
    "walking time even without riding. Under whole-day ULTRA shortcuts, with\n"
    "nothing excluded, rides change over the shortcuts and every stop takes\n"
    "its best final walk from the stops around it. With ``arrive_by`` the\n"
    "coordinate is the destination, ``departure`` the arrival deadline, and\n"
    "every stop maps to the duration of its latest-departure journey arriving\n"
    "by it; arrive-by runs walk the base footpaths.\n\n"
    "Returns a dict {stop_id: seconds}; unreachable stops are absent. Raises\n"
    "ValueError without a street network, for invalid walking options, and\n"
    "for a coordinate that is not finite or lies farther than\n"
    "``max_snap_distance`` from the walking network.");

PyMethodDef kMethods[] = {kTravelTimesFromCoordinate.def(&travel_times_from_coordinate, kTravelTimesFromCoordinateDoc)};
MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::coordinate_times
