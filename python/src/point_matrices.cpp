// Travel-time matrices and percentiles between coordinate points:
// TransportNetwork.travel_time_matrix_from_points and
// travel_time_percentiles_from_points.
#include <string>
#include <utility>
#include <vector>

#include "departures.hpp"
#include "errors.hpp"
#include "exclusions.hpp"
#include "network.hpp"
#include "numpy.hpp"
#include "params.hpp"
#include "pelmor_network/point_matrix.hpp"
#include "point_queries.hpp"
#include "street_modes.hpp"
#include "time_query.hpp"
#include "workers.hpp"

namespace pelmor_py::point_matrices {

namespace {

namespace core_points = pelmor_network::points;
using network::ReadAccess;
using pelmor_core::routers::router::Request;
using point_queries::engine_inputs;
using point_queries::EngineInputs;
using point_queries::on_engine;
using point_queries::point_prototype;
using point_queries::point_result;
using point_queries::walk_inputs;
using point_queries::WalkInputs;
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

    const exclusions::ExclusionLists excluded{std::move(exclude_routes), std::move(exclude_trips),
                                              std::move(exclude_stops)};
    const EngineInputs engine = engine_inputs(*net, router, date, excluded);
    const WalkInputs walk = walk_inputs(walking_speed_kmph, max_walking_time, max_snap_distance, origins, destinations);
    const std::vector<std::uint32_t> slots = or_raise(departure.parsed());
    for (const std::uint32_t slot : slots) or_raise(within_router_clock("departure", slot));
    const Request prototype = point_prototype(*net, date, engine, max_transfers);
    const core_points::PointQuery query{walk.from, walk.to, slots, prototype, walk.limits};

    pelmor_network::TbtrResult<core_points::PointMatrix> result;
    {
      NoGil released;
      result = workers::with_workers("travel_time_matrix_from_points", workers, [&] {
        logging::ProgressTicker ticker(std::string(kLabel), slots.size() * walk.from.size());
        return on_engine<core_points::PointMatrix>(*net, engine, date, prototype, [&](core_points::TripEngine tbtr) {
          return core_points::travel_time_matrix_from_points(*net, *engine.streets, query, tbtr,
                                                             time_query::progress_of(ticker));
        });
      });
    }
    return point_result(or_raise(std::move(result)), {static_cast<npy_intp>(slots.size() * walk.from.size()),
                                            static_cast<npy_intp>(walk.to.size())});
  });
}

constexpr auto kTravelTimePercentilesFromPoints =
    method("travel_time_percentiles_from_points", streets::kOrigins, streets::kDestinations, kDate,
           Required<std::string>{"departure"}, kWindow, kPercentiles, kMaxTransfers, kRouter, kExcludeRoutes,
           kExcludeTrips, kExcludeStops, kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance, kWorkers);

PyObject* travel_time_percentiles_from_points(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                              PyObject* kwnames) {
  return boundary([&] {
    const Args a = kTravelTimePercentilesFromPoints.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [origins, destinations, date, departure, window, percentiles, max_transfers, router, exclude_routes,
          exclude_trips, exclude_stops, walking_speed_kmph, max_walking_time, max_snap_distance, workers] =
        kTravelTimePercentilesFromPoints.extract(a);

    const exclusions::ExclusionLists excluded{std::move(exclude_routes), std::move(exclude_trips),
                                              std::move(exclude_stops)};
    const EngineInputs engine = engine_inputs(*net, router, date, excluded);
    or_raise(validate_window(window, percentiles));
    const WalkInputs walk = walk_inputs(walking_speed_kmph, max_walking_time, max_snap_distance, origins, destinations);
    const std::uint32_t slot = or_raise(parse_clock_time("departure", departure));
    or_raise(check_departure_window(slot, window, net->timetable().stop_count));
    const Request prototype = point_prototype(*net, date, engine, max_transfers);
    const core_points::PointQuery query{walk.from, walk.to, std::span(&slot, 1), prototype, walk.limits};

    pelmor_network::TbtrResult<core_points::PointMatrix> result;
    {
      NoGil released;
      result = workers::with_workers("travel_time_percentiles_from_points", workers, [&] {
        logging::ProgressTicker ticker(std::string(kLabel), walk.from.size());
        return on_engine<core_points::PointMatrix>(*net, engine, date, prototype, [&](core_points::TripEngine tbtr) {
          return core_points::travel_time_percentiles_from_points(*net, *engine.streets, query, tbtr, window,
                                                                  percentiles, time_query::progress_of(ticker));
        });
      });
    }
    return point_result(or_raise(std::move(result)), {static_cast<npy_intp>(walk.from.size()),
                                            static_cast<npy_intp>(walk.to.size()),
                                            static_cast<npy_intp>(percentiles.size())});
  });
}

const std::string kTravelTimeMatrixFromPointsDoc = kTravelTimeMatrixFromPoints.doc(
    "Travel times between coordinate points, as a matrix.\n\n"
    "Every point is linked once against the street network (its walkable\n"
    "stops with access times); one transit search then serves each origin, and a\n"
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

const std::string kTravelTimePercentilesFromPointsDoc = kTravelTimePercentilesFromPoints.doc(
    "Travel-time percentiles over a departure window between coordinate points.\n\n"
    "``travel_time_percentiles`` over linked points: every minute mark of\n"
    "[departure, departure + window) runs from each origin's walked stops, and\n"
    "each mark's arrival at a destination is joined through its egress links\n"
    "as in ``travel_time_matrix_from_points``; the direct walk between two\n"
    "points caps every percentile.\n\n"
    "Returns\n"
    "-------\n"
    "dict\n"
    "    \"matrix\": a (len(origins), len(destinations), len(percentiles)) uint32\n"
    "    array, 2**32 - 1 where unreachable; \"unsnapped_from\" /\n"
    "    \"unsnapped_to\": indices of points off the walking network.\n\n"
    "Router\n"
    "------\n"
    "``router`` \"auto\" (the default) runs on TBTR when the cached time transfer\n"
    "set (``compute_tbtr_transfers``) matches the date, else on RAPTOR;\n"
    "explicit values pick the engine directly.");

PyMethodDef kMethods[] = {
    kTravelTimeMatrixFromPoints.def(&travel_time_matrix_from_points, kTravelTimeMatrixFromPointsDoc),
    kTravelTimePercentilesFromPoints.def(&travel_time_percentiles_from_points, kTravelTimePercentilesFromPointsDoc)};
MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::point_matrices
