// Travel-time matrices between coordinate points:
// TransportNetwork.travel_time_matrix_from_points.
#include <string>
#include <utility>
#include <vector>

#include "departures.hpp"
#include "errors.hpp"
#include "exclusions.hpp"
#include "installed_streets.hpp"
#include "network.hpp"
#include "numpy.hpp"
#include "params.hpp"
#include "pelmor_core/network/point_matrix.hpp"
#include "points.hpp"
#include "requests.hpp"
#include "router_choice.hpp"
#include "service_masks.hpp"
#include "street_modes.hpp"
#include "time_query.hpp"
#include "workers.hpp"

namespace pelmor_py::point_matrices {

namespace {

namespace core_points = pelmor_core::network::points;
using network::ReadAccess;
using pelmor_core::routers::router::Request;
using time_query::kLabel;
using namespace params;

constexpr auto kTravelTimeMatrixFromPoints =
    method("travel_time_matrix_from_points", streets::kOrigins, streets::kDestinations, kDate,
           Required<Departures>{"departure"}, kMaxTransfers, kRouter, kExcludeRoutes, kExcludeTrips, kExcludeStops,
           kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance, kWorkers);

PyObject* travel_time_matrix_from_points(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                         PyObject* kwnames) {
  return boundary([&] {
    const Args a = kTravelTimeMatrixFromPoints.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [origins, destinations, date, departure, max_transfers, router, exclude_routes, exclude_trips,
          exclude_stops, walking_speed_kmph, max_walking_time, max_snap_distance, workers] =
        kTravelTimeMatrixFromPoints.extract(a);

    if (router != "raptor" && router != "auto" && router != "tbtr") raise_invalid_router(router);
    const exclusions::ExclusionLists excluded{std::move(exclude_routes), std::move(exclude_trips),
                                              std::move(exclude_stops)};
    const auto masks = exclusions::exclusion_masks(*net, excluded);
    if (router_choice::resolve_time_router(*net, router, date, excluded.any()) == router_choice::RouterChoice::Tbtr)
      raise_trip_based_unavailable();
    const auto& g = network::installed_streets(*net);
    const double speed =
        or_raise(points::validated_walking_speed(walking_speed_kmph, max_walking_time, max_snap_distance));
    const auto from = streets::lat_lons(origins), to = streets::lat_lons(destinations);
    or_raise(validate_points(from));
    or_raise(validate_points(to));
    const std::vector<std::uint32_t> slots = or_raise(departure.parsed());
    for (const std::uint32_t slot : slots) or_raise(within_router_clock("departure", slot));
    const Request prototype =
        requests::make_request({}, {}, service_masks::active_services(*net, date),
                               service_masks::active_services_previous(*net, date), masks, 0, max_transfers);
    const core_points::PointQuery query{from, to, slots, prototype,
                                        {speed, max_walking_time, max_snap_distance}};

    core_points::PointMatrix result;
    {
      NoGil released;
      result = workers::with_workers("travel_time_matrix_from_points", workers, [&] {
        logging::ProgressTicker ticker(std::string(kLabel), slots.size() * from.size());
        return core_points::travel_time_matrix_from_points(*net, g, query, time_query::progress_of(ticker));
      });
    }
    const auto rows = static_cast<npy_intp>(slots.size() * from.size());
    const auto columns = static_cast<npy_intp>(to.size());
    Ref dict = check(PyDict_New());
    set_item(dict, "matrix", to_numpy(std::move(result.cells), {rows, columns}));
    set_item(dict, "unsnapped_from", to_numpy(std::move(result.unsnapped_from)));
    set_item(dict, "unsnapped_to", to_numpy(std::move(result.unsnapped_to)));
    return dict;
  });
}

const std::string kTravelTimeMatrixFromPointsDoc = kTravelTimeMatrixFromPoints.doc(
    "Travel times between coordinate points, as a matrix.\n\n"
    "Every point is linked once against the street network (its walkable\n"
    "stops with access times); one RAPTOR run then serves each origin, and a\n"
    "destination's time is the minimum over its links of the arrival at the\n"
    "link's stop plus the egress walk. Runs in parallel with the interpreter\n"
    "lock released. Requires an installed street network.\n\n"
    "Parameters\n"
    "----------\n"
    "origins, destinations : list of (float, float)\n"
    "    (lat, lon) coordinates in EPSG:4326.\n"
    "date : str\n"
    "    Service date as YYYY-MM-DD.\n"
    "departure : str\n"
    "    Departure time at every origin as HH:MM:SS.\n"
    "max_transfers : int, optional (default 7)\n"
    "    Maximum number of transfers between rides.\n"
    "walking_speed_kmph, max_walking_time, max_snap_distance : float\n"
    "    The street-search options, as in ``access_stops``.\n\n"
    "Returns\n"
    "-------\n"
    "dict\n"
    "    \"matrix\": a (len(origins), len(destinations)) uint32 array of travel\n"
    "    times in seconds, 2**32 - 1 where unreachable; \"unsnapped_from\" /\n"
    "    \"unsnapped_to\": indices of points farther than ``max_snap_distance``\n"
    "    from the walking network (their rows and columns are unreachable).\n\n"
    "Router\n"
    "------\n"
    "``router`` \"auto\" (the default) runs on TBTR when the cached time transfer\n"
    "set (``compute_tbtr_transfers``) matches the date, else on RAPTOR;\n"
    "explicit values pick the engine directly.");

PyMethodDef kMethods[] = {kTravelTimeMatrixFromPoints.def(&travel_time_matrix_from_points,
                                                          kTravelTimeMatrixFromPointsDoc)};
MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::point_matrices
