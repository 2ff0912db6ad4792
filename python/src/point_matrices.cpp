// Travel-time matrices and percentiles between coordinate points:
// TransportNetwork.travel_time_matrix_from_points and
// travel_time_percentiles_from_points.
#include <string>
#include <utility>
#include <vector>

#include "departures.hpp"
#include "errors.hpp"
#include "network.hpp"
#include "numpy.hpp"
#include "params.hpp"
#include "pelmor_network/queries/point_matrices.hpp"
#include "point_results.hpp"
#include "reports.hpp"
#include "street_modes.hpp"
#include "worker_pools.hpp"

namespace pelmor_py::point_matrices {

namespace {

namespace queries = pelmor_network::queries;
using network::ReadAccess;
using point_results::point_result;
using namespace params;

// departure is converted as Departures here, while the percentiles method takes it as a plain str;
// workers defaults to None, which extracts as nullopt.
constexpr auto kTravelTimeMatrixFromPoints =
    method("travel_time_matrix_from_points", streets::kOrigins, streets::kDestinations, kDate,
           Required<Departures>{"departure"}, kMaxTransfers, kRouter, kExcludeRoutes, kExcludeTrips, kExcludeStops,
           kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance, kWorkers);

PyObject* travel_time_matrix_from_points(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                         PyObject* kwnames) {
  return boundary([&] {
    const Args a = kTravelTimeMatrixFromPoints.parse(args, nargs, kwnames);
    ReadAccess net(self);
    // The binding follows the table's order position by position; date and router are both
    // strings, so a mismatch would compile and pass wrong values.
    auto [origins, destinations, date, departure, max_transfers, router, exclude_routes, exclude_trips,
          exclude_stops, walking_speed_kmph, max_walking_time, max_snap_distance, workers] =
        kTravelTimeMatrixFromPoints.extract(a);

    // Aggregate initialization, so the braces follow the engine struct's field order rather than
    // the parameter table. The exclusions group in the order routes, trips, stops, and the walking
    // options in the order speed, time, snap distance. Both point lists are converted to
    // (latitude, longitude) pairs by streets::lat_lons.
    const queries::PointMatrixQuery query{
        streets::lat_lons(origins),
        streets::lat_lons(destinations),
        std::move(date),
        std::move(departure),
        max_transfers,
        std::move(router),
        {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
        {walking_speed_kmph, max_walking_time, max_snap_distance}};
    // reports outlives the released call, and reporting() hands the engine the sink it reports
    // through while it runs.
    logging::QueryReports reports;
    // pool_of receives the method's name and the optional worker count; a nullopt count comes from
    // both None and an omitted argument.
    auto result = released([&] {
      return queries::travel_time_matrix_from_points(
          *net, query, workers::pool_of("travel_time_matrix_from_points", workers), reports.reporting());
    });
    // or_raise is reached only after released returns, so a refusal is raised outside the engine
    // call.
    queries::PointTimes times = or_raise(std::move(result));
    // The shape passed here is (rows, columns) taken from the engine's result. The matrix array
    // has these dimensions, so rows times columns has to equal the number of cells found.
    return point_result(std::move(times.found),
                        {static_cast<npy_intp>(times.rows), static_cast<npy_intp>(times.columns)});
  });
}

// Here window and percentiles are required and sit between departure and max_transfers, so the
// positional order differs from travel_time_matrix_from_points after the fourth argument.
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

    // The same field layout as the matrix query, with window and the percentile list placed after
    // departure.
    const queries::PointPercentilesQuery query{
        streets::lat_lons(origins),
        streets::lat_lons(destinations),
        std::move(date),
        std::move(departure),
        window,
        std::move(percentiles),
        max_transfers,
        std::move(router),
        {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
        {walking_speed_kmph, max_walking_time, max_snap_distance}};
    logging::QueryReports reports;
    auto result = released([&] {
      return queries::travel_time_percentiles_from_points(
          *net, query, workers::pool_of("travel_time_percentiles_from_points", workers), reports.reporting());
    });
    queries::PointTimes times = or_raise(std::move(result));
    // The third dimension is the engine's percentile count. For example, 3 origins, 4 destinations
    // and 2 percentiles need 24 cells in found.
    return point_result(std::move(times.found),
                        {static_cast<npy_intp>(times.rows), static_cast<npy_intp>(times.columns),
                         static_cast<npy_intp>(times.percentiles)});
  });
}

// Both docstrings are built at static initialization and must outlive the class, because the
// method table keeps only their c_str.
const std::string kTravelTimeMatrixFromPointsDoc = kTravelTimeMatrixFromPoints.doc(
    "Travel times between coordinate points, as a matrix.\n\n"
    "Every point is linked once against the street network (its walkable\n"
    "stops with access times); one transit search then serves each origin, and a\n"
    "destination's time is the minimum over its links of the arrival at the\n"
    "link's stop after at least one ride plus the egress walk, or the direct\n"
    "walk between the two points when quicker (walking to a stop and on from\n"
    "it is no journey). Runs in parallel with the interpreter\n"
    "lock released. Requires a walking street network (set_street_network).\n\n"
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
    "points caps every percentile. Requires a walking street network\n"
    "(set_street_network).\n\n"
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

// Each entry pairs a function with the docstring built from the same table, so the text signature
// always matches what parse accepts.
PyMethodDef kMethods[] = {
    kTravelTimeMatrixFromPoints.def(&travel_time_matrix_from_points, kTravelTimeMatrixFromPointsDoc),
    kTravelTimePercentilesFromPoints.def(&travel_time_percentiles_from_points, kTravelTimePercentilesFromPointsDoc)};
MethodTable kTable{kMethods, {}};
// Registration happens at static initialization, alongside the tables of the other
// TransportNetwork method files.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::point_matrices
