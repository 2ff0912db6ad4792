// Arrive-by travel-time matrices and percentiles between coordinate points:
// TransportNetwork._arrive_by_time_matrix_from_points and
// _arrive_by_time_percentiles_from_points.
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "network.hpp"
#include "numpy.hpp"
#include "params.hpp"
#include "pelmor_network/queries/arrive_by_points.hpp"
#include "point_results.hpp"
#include "reports.hpp"
#include "street_modes.hpp"
#include "worker_pools.hpp"

namespace pelmor_py::arrive_by_points {

namespace {

namespace queries = pelmor_network::queries;
using network::ReadAccess;
using point_results::point_result;
using namespace params;

// The parameter order fixes both the Python signature and the structured binding below, so a new
// parameter must be added to both at the same position.
constexpr auto kArriveByTimeMatrixFromPoints =
    method("_arrive_by_time_matrix_from_points", streets::kOrigins, streets::kDestinations, kDate, kDeadline,
           kMaxTransfers, kExcludeRoutes, kExcludeTrips, kExcludeStops, kWalkingSpeed, kMaxWalkingTime,
           kMaxSnapDistance, kWorkers);

PyObject* arrive_by_time_matrix_from_points(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                            PyObject* kwnames) {
  return boundary([&] {
    const Args a = kArriveByTimeMatrixFromPoints.parse(args, nargs, kwnames);
    // net stays held until the lambda returns, across the released search and the building of the
    // result.
    ReadAccess net(self);
    auto [origins, destinations, date, deadline, max_transfers, exclude_routes, exclude_trips, exclude_stops,
          walking_speed_kmph, max_walking_time, max_snap_distance, workers] = kArriveByTimeMatrixFromPoints.extract(a);

    // Positional initializer: the points go through streets::lat_lons, then date, deadline,
    // transfers, the routes, trips, stops triple, and the walking speed (km/h), longest walk and
    // largest snap distance.
    const queries::ArriveByPointMatrixQuery query{
        streets::lat_lons(origins),
        streets::lat_lons(destinations),
        std::move(date),
        std::move(deadline),
        max_transfers,
        {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
        {walking_speed_kmph, max_walking_time, max_snap_distance}};
    logging::QueryReports reports;
    // reports outlives this released call, which receives reports.reporting() together with the
    // pool chosen by workers.
    auto result = released([&] {
      return queries::arrive_by_time_matrix_from_points(
          *net, query, workers::pool_of("arrive_by_time_matrix_from_points", workers), reports.reporting());
    });
    // PointTimes serves both methods in this file; only the shape passed to point_result differs.
    queries::PointTimes times = or_raise(std::move(result));
    // found is flat: 4 origin points and 5 destination points give a 4×5 shape, rows being
    // origins.
    return point_result(std::move(times.found),
                        {static_cast<npy_intp>(times.rows), static_cast<npy_intp>(times.columns)});
  });
}

// Adds kArrival, kWindow and kPercentiles in place of kDeadline; the binding below lists them at
// the same positions.
constexpr auto kArriveByTimePercentilesFromPoints =
    method("_arrive_by_time_percentiles_from_points", streets::kOrigins, streets::kDestinations, kDate, kArrival,
           kWindow, kPercentiles, kMaxTransfers, kExcludeRoutes, kExcludeTrips, kExcludeStops, kWalkingSpeed,
           kMaxWalkingTime, kMaxSnapDistance, kWorkers);

PyObject* arrive_by_time_percentiles_from_points(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                                 PyObject* kwnames) {
  return boundary([&] {
    const Args a = kArriveByTimePercentilesFromPoints.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [origins, destinations, date, arrival, window, percentiles, max_transfers, exclude_routes, exclude_trips,
          exclude_stops, walking_speed_kmph, max_walking_time, max_snap_distance, workers] =
        kArriveByTimePercentilesFromPoints.extract(a);

    const queries::ArriveByPointPercentilesQuery query{
        streets::lat_lons(origins),
        streets::lat_lons(destinations),
        std::move(date),
        std::move(arrival),
        window,
        std::move(percentiles),
        max_transfers,
        {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
        {walking_speed_kmph, max_walking_time, max_snap_distance}};
    logging::QueryReports reports;
    auto result = released([&] {
      return queries::arrive_by_time_percentiles_from_points(
          *net, query, workers::pool_of("arrive_by_time_percentiles_from_points", workers), reports.reporting());
    });
    queries::PointTimes times = or_raise(std::move(result));
    // The added third axis has one entry per requested percentile: 4 origins, 5 destinations and 3
    // percentiles give 4×5×3.
    return point_result(std::move(times.found),
                        {static_cast<npy_intp>(times.rows), static_cast<npy_intp>(times.columns),
                         static_cast<npy_intp>(times.percentiles)});
  });
}

const std::string kArriveByTimeMatrixFromPointsDoc = kArriveByTimeMatrixFromPoints.doc(
    "The arrive-by point-matrix core: each destination's street\n"
    "links seed one reverse run; a cell composes the origin's access\n"
    "links over the returned states beside the direct-walk candidate\n"
    "placed to arrive exactly at the deadline, and holds the\n"
    "complete-journey order winner's own duration. Internal until\n"
    "the arrive-by surface stabilises.");
const std::string kArriveByTimePercentilesFromPointsDoc = kArriveByTimePercentilesFromPoints.doc(
    "The windowed arrive-by point-matrix core: destination links\n"
    "seed the final-mark reverse run; each cell composes the\n"
    "origin's access links over the per-mark profile winners beside\n"
    "the per-mark direct-walk candidate, and holds nearest-rank\n"
    "percentiles of the winners' own durations. Internal.");

// Each def pairs a descriptor's name and parameters with its C function and a doc string defined
// above it.
PyMethodDef kMethods[] = {
    kArriveByTimeMatrixFromPoints.def(&arrive_by_time_matrix_from_points, kArriveByTimeMatrixFromPointsDoc),
    kArriveByTimePercentilesFromPoints.def(&arrive_by_time_percentiles_from_points,
                                           kArriveByTimePercentilesFromPointsDoc),
};
MethodTable kTable{kMethods, {}};
// Initializing kRegistered adds both point methods to ClassId::TransportNetwork during static
// initialization.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::arrive_by_points
