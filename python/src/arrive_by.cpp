// Arrive-by travel-time matrices between stops:
// TransportNetwork._arrive_by_time_matrix, _arrive_by_time_percentiles and
// _arrive_by_time_matrix_with_access.

#include <string>
#include <utility>
#include <vector>

#include "args.hpp"
#include "errors.hpp"
#include "network.hpp"
#include "numpy.hpp"
#include "params.hpp"
#include "pelmor_network/queries/arrive_by.hpp"
#include "reports.hpp"
#include "worker_pools.hpp"

namespace pelmor_py::arrive_by {

namespace {

namespace queries = pelmor_network::queries;
using network::ReadAccess;
using queries::OffsetRow;
using namespace params;

// Parameter order here is the order extract returns values in, so the structured binding in
// arrive_by_time_matrix must list the same names in the same order; from_stops and to_stops share
// a type, so reordering only one side would silently swap origins and destinations.
constexpr auto kArriveByTimeMatrix =
    method("_arrive_by_time_matrix", Required<std::vector<std::string>>{"from_stops"},
           Required<std::vector<std::string>>{"to_stops"}, kDate, kDeadline, kMaxTransfers,
           kExcludeRoutes, kExcludeTrips, kExcludeStops, kWorkers);

// Fastcall entry point: args holds nargs positional values followed by the keyword values named in
// kwnames; parsing comes before ReadAccess, so a malformed call fails before the network is
// touched.
PyObject* arrive_by_time_matrix(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kArriveByTimeMatrix.parse(args, nargs, kwnames);
    // net is destroyed only when the lambda returns, so it stays held across the released search
    // and the NumPy conversion that follows.
    ReadAccess net(self);
    auto [from_stops, to_stops, date, deadline, max_transfers, exclude_routes, exclude_trips, exclude_stops, workers] =
        kArriveByTimeMatrix.extract(a);

    // The query is brace-initialized positionally, so this order must follow the members of
    // ArriveByMatrixQuery; the inner triple is routes, trips, stops, and the moved-from locals are
    // not read again.
    const queries::ArriveByMatrixQuery query{
        std::move(from_stops), std::move(to_stops),
        std::move(date),       std::move(deadline),
        max_transfers,         {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)}};
    // reports is declared outside the released lambda so that it outlives the engine call that
    // receives reports.reporting().
    logging::QueryReports reports;
    // Only the engine call sits inside released; building the query before it and the NumPy
    // conversion after it stay outside.
    auto result = released([&] {
      return queries::arrive_by_time_matrix(*net, query, workers::pool_of("arrive_by_time_matrix", workers),
                                            reports.reporting());
    });
    queries::TimeMatrix matrix = or_raise(std::move(result));
    // cells is flat and viewed as (rows, columns): with 3 from_stops and 2 to_stops the array is
    // 3×2, each of the 2 columns filled by the one reverse run for that destination.
    return to_numpy(std::move(matrix.cells),
                    {static_cast<npy_intp>(matrix.rows), static_cast<npy_intp>(matrix.columns)});
  });
}

// Same layout as _arrive_by_time_matrix with kArrival, kWindow and kPercentiles in place of
// kDeadline, and the binding below follows this order.
constexpr auto kArriveByTimePercentiles =
    method("_arrive_by_time_percentiles", Required<std::vector<std::string>>{"from_stops"},
           Required<std::vector<std::string>>{"to_stops"}, kDate, kArrival, kWindow, kPercentiles, kMaxTransfers,
           kExcludeRoutes, kExcludeTrips, kExcludeStops, kWorkers);

PyObject* arrive_by_time_percentiles(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kArriveByTimePercentiles.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [from_stops, to_stops, date, arrival, window, percentiles, max_transfers, exclude_routes, exclude_trips,
          exclude_stops, workers] = kArriveByTimePercentiles.extract(a);

    const queries::ArriveByPercentilesQuery query{
        std::move(from_stops),
        std::move(to_stops),
        std::move(date),
        std::move(arrival),
        window,
        std::move(percentiles),
        max_transfers,
        {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)}};
    logging::QueryReports reports;
    auto result = released([&] {
      return queries::arrive_by_time_percentiles(*net, query, workers::pool_of("arrive_by_time_percentiles", workers),
                                                 reports.reporting());
    });
    queries::TimePercentiles cells = or_raise(std::move(result));
    // A third axis holds one value per requested percentile: 3 origins, 2 destinations and
    // percentiles [50, 90] give a 3×2×2 array.
    return to_numpy(std::move(cells.cells), {static_cast<npy_intp>(cells.rows), static_cast<npy_intp>(cells.columns),
                                             static_cast<npy_intp>(cells.percentiles)});
  });
}

// The stop lists become caller-built OffsetRow tables for access and egress; the remaining
// parameters match _arrive_by_time_matrix.
constexpr auto kArriveByTimeMatrixWithAccess =
    method("_arrive_by_time_matrix_with_access", Required<std::vector<OffsetRow>>{"access_rows"},
           Required<std::vector<OffsetRow>>{"egress_rows"}, kDate, kDeadline, kMaxTransfers,
           kExcludeRoutes, kExcludeTrips, kExcludeStops, kWorkers);

PyObject* arrive_by_time_matrix_with_access(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                            PyObject* kwnames) {
  return boundary([&] {
    const Args a = kArriveByTimeMatrixWithAccess.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [access_rows, egress_rows, date, deadline, max_transfers, exclude_routes, exclude_trips, exclude_stops,
          workers] = kArriveByTimeMatrixWithAccess.extract(a);

    const queries::ArriveByAccessQuery query{
        std::move(access_rows), std::move(egress_rows),
        std::move(date),        std::move(deadline),
        max_transfers,          {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)}};
    logging::QueryReports reports;
    auto result = released([&] {
      return queries::arrive_by_time_matrix_with_access(
          *net, query, workers::pool_of("arrive_by_time_matrix_with_access", workers), reports.reporting());
    });
    queries::AccessTimeMatrix found = or_raise(std::move(result));
    // All four layers have rows × columns cells, so one named shape list is built and passed to
    // each to_numpy call.
    const std::initializer_list<npy_intp> shape = {static_cast<npy_intp>(found.rows),
                                                   static_cast<npy_intp>(found.columns)};
    // The four arrays are read together: entry [i][j] of departure, matrix, rounds and access_stop
    // all describe the same winning journey for that cell.
    Ref dict = check(PyDict_New());
    set_item(dict, "departure", to_numpy(std::move(found.layers.departure), shape));
    set_item(dict, "matrix", to_numpy(std::move(found.layers.matrix), shape));
    set_item(dict, "rounds", to_numpy(std::move(found.layers.rounds), shape));
    set_item(dict, "access_stop", to_numpy(std::move(found.layers.access_stop), shape));
    return dict;
  });
}

// Namespace-scope objects in one file are initialized in definition order, so these doc strings
// must stay above kMethods, which is built from them.
const std::string kArriveByTimeMatrixDoc = kArriveByTimeMatrix.doc(
    "The arrive-by stop-matrix core: one reverse one-to-all per\n"
    "destination stop fills a column \u2014 per cell the latest-departure\n"
    "journey arriving by the deadline (fewest rides, then earliest\n"
    "arrival, breaking ties), holding its own duration; the\n"
    "destination itself at 0. The reverse rides the closure \u2014 a\n"
    "whole-day ULTRA set is never claimed \u2014 and the Python wrapper\n"
    "owns axis validation and destination chunking. Internal until\n"
    "the arrive-by surface stabilises.");
const std::string kArriveByTimePercentilesDoc = kArriveByTimePercentiles.doc(
    "The windowed arrive-by stop-matrix core: deadlines profile at\n"
    "every minute mark in `[arrival, arrival + window)` from ONE\n"
    "reverse run per destination at the final mark \u2014 the frontier IS\n"
    "the deadline profile \u2014 and each cell holds nearest-rank\n"
    "percentiles of its per-mark durations (each mark's\n"
    "latest-departure journey's own duration; `2**32 - 1` where a\n"
    "mark is unreachable, sorting after every reachable mark).\n"
    "Internal.");
const std::string kArriveByTimeMatrixWithAccessDoc = kArriveByTimeMatrixWithAccess.doc(
    "The arrive-by twin of `_time_matrix_with_access`: caller-supplied\n"
    "per-origin access tables and per-destination egress tables, one\n"
    "reverse run per destination at a single deadline. Returns, per\n"
    "cell, the complete-journey winner's departure clock\n"
    "(`departure`), its own duration (`matrix`), its round\n"
    "(`rounds`), and the access stop it composed through\n"
    "(`access_stop`), `2**32 - 1` where unreachable; the walking\n"
    "alternative is the caller's to fold, with the same\n"
    "latest-departure rule. Internal until the policy surface\n"
    "stabilises.");

// Each def pairs a descriptor's name and parameter list with its C function and doc string.
PyMethodDef kMethods[] = {
    kArriveByTimeMatrix.def(&arrive_by_time_matrix, kArriveByTimeMatrixDoc),
    kArriveByTimePercentiles.def(&arrive_by_time_percentiles, kArriveByTimePercentilesDoc),
    kArriveByTimeMatrixWithAccess.def(&arrive_by_time_matrix_with_access, kArriveByTimeMatrixWithAccessDoc),
};
MethodTable kTable{kMethods, {}};
// Initializing kRegistered calls register_table during this file's static initialization, adding
// kTable to ClassId::TransportNetwork with no explicit call from elsewhere.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::arrive_by
