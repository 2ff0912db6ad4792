// Arrive-by travel-time matrices and percentiles between coordinate points:
// TransportNetwork._arrive_by_time_matrix_from_points and
// _arrive_by_time_percentiles_from_points.
#include <string>
#include <vector>

#include "errors.hpp"
#include "exclusions.hpp"
#include "installed_streets.hpp"
#include "network.hpp"
#include "numpy.hpp"
#include "params.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_network/arrive_by_points.hpp"
#include "point_queries.hpp"
#include "requests.hpp"
#include "service_masks.hpp"
#include "street_modes.hpp"
#include "time_query.hpp"
#include "workers.hpp"

namespace pelmor_py::arrive_by_points {

namespace {

namespace core_points = pelmor_network::points;
using network::ReadAccess;
using pelmor_network::TransportNetwork;
using pelmor_core::routers::common::Progress;
using pelmor_core::routers::router::Request;
using point_queries::point_result;
using point_queries::walk_inputs;
using point_queries::WalkInputs;
using namespace params;

// The query's request less its egress and deadline: the date's services and
// the day before's, the exclusions, max_transfers.
Request prototype(const TransportNetwork& net, std::string_view date,
                  const std::shared_ptr<const exclusions::Exclusions>& masks, std::uint8_t max_transfers) {
  return requests::make_request({}, {}, service_masks::active_services(net, date),
                                service_masks::active_services_previous(net, date), masks, 0, max_transfers);
}

// Runs the checked query on the worker pool with the interpreter lock
// released; `label` names the call in the worker log record.
core_points::PointMatrix run(const char* label, const TransportNetwork& net,
                             const pelmor_core::streets::graph::StreetNetwork& streets,
                             const core_points::ArriveByPointQuery& query, std::optional<std::size_t> workers) {
  NoGil released;
  return workers::with_workers(label, workers, [&] {
    return time_query::with_arrive_by_progress(query.destinations.size(), [&](const Progress& progress) {
      return core_points::arrive_by_from_points(net, streets, query, progress);
    });
  });
}

constexpr auto kArriveByTimeMatrixFromPoints =
    method("_arrive_by_time_matrix_from_points", streets::kOrigins, streets::kDestinations, kDate, kDeadline,
           kMaxTransfers, kExcludeRoutes, kExcludeTrips, kExcludeStops, kWalkingSpeed, kMaxWalkingTime,
           kMaxSnapDistance, kWorkers);

PyObject* arrive_by_time_matrix_from_points(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                            PyObject* kwnames) {
  return boundary([&] {
    const Args a = kArriveByTimeMatrixFromPoints.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [origins, destinations, date, deadline_text, max_transfers, exclude_routes, exclude_trips, exclude_stops,
          walking_speed_kmph, max_walking_time, max_snap_distance, workers] =
        kArriveByTimeMatrixFromPoints.extract(a);

    const auto masks = exclusions::exclusion_masks(*net, exclude_routes, exclude_trips, exclude_stops);
    const auto& streets = network::installed_streets(*net);
    const WalkInputs walk = walk_inputs(walking_speed_kmph, max_walking_time, max_snap_distance, origins, destinations);
    const std::uint32_t deadline = or_raise(parse_clock_time("deadline", deadline_text));
    const Request shared = prototype(*net, date, masks, max_transfers);
    const std::size_t first_rank = 0;
    const core_points::ArriveByPointQuery query{walk.from, walk.to,     std::span(&deadline, 1),
                                                std::span(&first_rank, 1), shared, walk.limits};

    core_points::PointMatrix result = run("arrive_by_time_matrix_from_points", *net, streets, query, workers);
    return point_result(std::move(result),
                        {static_cast<npy_intp>(walk.from.size()), static_cast<npy_intp>(walk.to.size())});
  });
}

constexpr auto kArriveByTimePercentilesFromPoints =
    method("_arrive_by_time_percentiles_from_points", streets::kOrigins, streets::kDestinations, kDate, kArrival,
           kWindow, kPercentiles, kMaxTransfers, kExcludeRoutes, kExcludeTrips, kExcludeStops, kWalkingSpeed,
           kMaxWalkingTime, kMaxSnapDistance, kWorkers);

PyObject* arrive_by_time_percentiles_from_points(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                                 PyObject* kwnames) {
  return boundary([&] {
    const Args a = kArriveByTimePercentilesFromPoints.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [origins, destinations, date, arrival_text, window, percentiles, max_transfers, exclude_routes,
          exclude_trips, exclude_stops, walking_speed_kmph, max_walking_time, max_snap_distance, workers] =
        kArriveByTimePercentilesFromPoints.extract(a);

    or_raise(validate_window(window, percentiles));
    const auto masks = exclusions::exclusion_masks(*net, exclude_routes, exclude_trips, exclude_stops);
    const auto& streets = network::installed_streets(*net);
    const WalkInputs walk = walk_inputs(walking_speed_kmph, max_walking_time, max_snap_distance, origins, destinations);
    const std::uint32_t arrival = or_raise(parse_clock_time("arrival", arrival_text));
    const std::vector<std::uint32_t> marks = or_raise(arrival_marks(arrival, window));
    pelmor_core::check_invariant(!marks.empty(), "a validated window has at least one mark");
    const Request shared = prototype(*net, date, masks, max_transfers);
    const std::vector<std::size_t> ranks = time_query::percentile_ranks(percentiles, marks.size());
    const core_points::ArriveByPointQuery query{walk.from, walk.to, marks, ranks, shared, walk.limits};

    core_points::PointMatrix result = run("arrive_by_time_percentiles_from_points", *net, streets, query, workers);
    return point_result(std::move(result),
                        {static_cast<npy_intp>(walk.from.size()), static_cast<npy_intp>(walk.to.size()),
                         static_cast<npy_intp>(ranks.size())});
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

PyMethodDef kMethods[] = {
    kArriveByTimeMatrixFromPoints.def(&arrive_by_time_matrix_from_points, kArriveByTimeMatrixFromPointsDoc),
    kArriveByTimePercentilesFromPoints.def(&arrive_by_time_percentiles_from_points,
                                           kArriveByTimePercentilesFromPointsDoc),
};
MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::arrive_by_points
