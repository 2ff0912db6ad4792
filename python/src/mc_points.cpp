// Batched multi-criteria journeys between two lists of coordinate points:
// TransportNetwork.mc_frontier_table_from_points and
// mc_frontier_matrix_from_points.
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "frontier_columns.hpp"
#include "journeys.hpp"
#include "network.hpp"
#include "numpy.hpp"
#include "params.hpp"
#include "pelmor_network/queries/mc_points.hpp"
#include "reports.hpp"
#include "street_modes.hpp"

namespace pelmor_py::mc_points {

namespace {

namespace queries = pelmor_network::queries;
using network::ReadAccess;
using namespace params;

// Sixteen parameters in call order: origins and destinations come from streets, and the three
// walking options follow bucket; the binding in the table function names them in this same order.
constexpr auto kTable = method("mc_frontier_table_from_points", streets::kOrigins, streets::kDestinations, kDate,
                               Required<std::string>{"departure"}, kFactors, kWindow, kMaxTransfers, kBucket,
                               kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance, kExcludeRoutes, kExcludeTrips,
                               kExcludeStops, kMaxSlower, kRouter);
// As kTable with geometries (default false) placed after the snap distance, seventeen in all; here
// geometries follows the walking options, so its binding position differs from the one in
// mc_frontier_matrix.
constexpr auto kMatrix = method("mc_frontier_matrix_from_points", streets::kOrigins, streets::kDestinations, kDate,
                                Required<std::string>{"departure"}, kFactors, kWindow, kMaxTransfers, kBucket,
                                kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance, Default<bool>{"geometries", false},
                                kExcludeRoutes, kExcludeTrips, kExcludeStops, kMaxSlower, kRouter);

// Sets "unsnapped_from" and "unsnapped_to" of `dict` as uint32 arrays.
void put_unsnapped(const Ref& dict, queries::Unsnapped&& unsnapped) {
  // Both vectors are moved into to_numpy, so unsnapped must not be read after this call; the two
  // keys are added to the dict passed in, beside whatever keys it already holds.
  set_item(dict, "unsnapped_from", to_numpy(std::move(unsnapped.from)));
  set_item(dict, "unsnapped_to", to_numpy(std::move(unsnapped.to)));
}

PyObject* mc_frontier_table_from_points(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                        PyObject* kwnames) {
  return boundary([&] {
    const Args a = kTable.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [origins, destinations, date, departure, factors, window, max_transfers, bucket, walking_speed_kmph,
          max_walking_time, max_snap_distance, exclude_routes, exclude_trips, exclude_stops, max_slower, router] =
        kTable.extract(a);
    // Positional initialisation in the field order of McPointFrontierQuery; the literal false is
    // the geometries field, fixed for the table form, and the walking options form the nested
    // brace after bucket. lat_lons converts each point list into the coordinates the query reads.
    const queries::McPointFrontierQuery query{
        streets::lat_lons(origins),
        streets::lat_lons(destinations),
        std::move(date),
        std::move(departure),
        params::factor_pairs(std::move(factors)),
        window,
        max_transfers,
        bucket,
        {walking_speed_kmph, max_walking_time, max_snap_distance},
        false,
        {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
        max_slower,
        std::move(router)};
    // reports outlives the released call below, so what reporting() hands to the query remains
    // valid throughout.
    logging::QueryReports reports;
    auto found = released([&] { return queries::mc_frontier_table_from_points(*net, query, reports.reporting()); });
    queries::McPointTable table = or_raise(std::move(found));
    // The columns and the unsnapped positions are moved out of table separately: columns_dict
    // builds the dict from the columns, then put_unsnapped adds the two uint32 arrays to that same
    // dict, so the column keys come first and unsnapped_from and unsnapped_to follow.
    Ref dict = frontiers::columns_dict(std::move(table.columns));
    put_unsnapped(dict, std::move(table.unsnapped));
    return dict;
  });
}

PyObject* mc_frontier_matrix_from_points(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                         PyObject* kwnames) {
  return boundary([&] {
    const Args a = kMatrix.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [origins, destinations, date, departure, factors, window, max_transfers, bucket, walking_speed_kmph,
          max_walking_time, max_snap_distance, geometries, exclude_routes, exclude_trips, exclude_stops, max_slower,
          router] = kMatrix.extract(a);
    // Same layout as the table query, with the caller's geometries in place of the literal false.
    const queries::McPointFrontierQuery query{
        streets::lat_lons(origins),
        streets::lat_lons(destinations),
        std::move(date),
        std::move(departure),
        params::factor_pairs(std::move(factors)),
        window,
        max_transfers,
        bucket,
        {walking_speed_kmph, max_walking_time, max_snap_distance},
        geometries,
        {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
        max_slower,
        std::move(router)};
    // As in the table form, reports lives across the query that receives reporting().
    logging::QueryReports reports;
    auto found = released([&] { return queries::mc_frontier_matrix_from_points(*net, query, reports.reporting()); });
    queries::McPointMatrix matrix = or_raise(std::move(found));
    // Builds the nested journey lists as in mc_frontier_matrix, but walks matrix.journeys instead
    // of the whole result, because the result also carries the unsnapped positions.
    Ref rows = check(PyList_New(0));
    for (const auto& cells : matrix.journeys) {
      Ref row = check(PyList_New(0));
      for (const auto& cell : cells) append(row, journeys::journey_list(cell));
      append(rows, std::move(row));
    }
    // Unlike the table form, the lists go under the "journeys" key of a fresh dict and the
    // unsnapped arrays join them there, so callers index result["journeys"][i][j].
    Ref dict = check(PyDict_New());
    set_item(dict, "journeys", std::move(rows));
    put_unsnapped(dict, std::move(matrix.unsnapped));
    return dict;
  });
}

// Shared text for both docstrings; as a char pointer it needs the std::string(...) start in each
// docstring for the concatenation to compile.
constexpr const char* kShared =
    "For every (origin, destination) pair of (lat, lon) points the journeys\n"
    "of ``mc_frontier_table`` between the stops each point reaches on foot:\n"
    "one multi-criteria window profile per origin from its walked stops\n"
    "(within ``max_walking_time``), each destination reached by its walk from\n"
    "its stops, run in parallel. When the two points are joined by a walk\n"
    "within ``max_walking_time`` (0 s between equal points), a riding journey\n"
    "not strictly quicker than that walk is dropped, and the zero-emission\n"
    "walk-only journey leaving at ``departure`` joins the cell when both\n"
    "points snap (with ``max_slower``, only when it arrives at most that many\n"
    "seconds after the cell's earliest riding arrival). Without exclusions,\n"
    "rides change over the whole-day McULTRA shortcuts when they were\n"
    "computed for exactly these ``factors``, else over the installed\n"
    "footpaths. Requires trip distances (set_trip_distances) and a walking\n"
    "street network (set_street_network).\n"
    "``router`` 'raptor' runs multi-criteria RAPTOR and 'tbtr' multi-criteria\n"
    "TBTR over the same transfers (computing the day's McTBTR set unless the\n"
    "one stored by ``compute_mctbtr_transfers`` has this ``date`` and these\n"
    "factors); emissions are compared in buckets as in ``mc_frontier_table``.\n"
    "McTBTR changes trains only over a transfer set of exact Pareto\n"
    "journeys, so a stop label there yields to a label of another trip in\n"
    "its bucket only when that one has no more grams: the two engines can\n"
    "keep different journeys of one bucket, each within the band. 'auto'\n"
    "runs McTBTR when the stored set matches and there are no exclusions,\n"
    "else McRAPTOR.\n\n";

// Built before kMethods, which is defined after it in this file and refers to it.
const std::string kTableDoc = kTable.doc(
    std::string("Pareto frontiers between two point lists as flat columns.\n\n") + kShared +
    "Returns the columns of ``mc_frontier_table`` (the walk-only journey a\n"
    "row of 0 rides and 0.0 grams, sorted and marked like any other) with\n"
    "\"from_index\" / \"to_index\" positions in ``origins`` / ``destinations``,\n"
    "then \"unsnapped_from\" and \"unsnapped_to\": uint32 positions of the points\n"
    "farther than ``max_snap_distance`` from the walking network.");
const std::string kMatrixDoc = kMatrix.doc(
    std::string("Pareto frontiers between two point lists as journey dicts.\n\n") + kShared +
    "Returns {\"journeys\": ``result[i][j]``, the walk-only journey first when\n"
    "it joins, then the riding journeys sorted by departure, arrival and\n"
    "rides; \"unsnapped_from\", \"unsnapped_to\": as in the table form}. With\n"
    "``geometries`` the legs carry WKB geometries (leg geometries must be\n"
    "installed).");

// Both entries refer to the docstrings defined above them, already initialised at this point.
PyMethodDef kMethods[] = {
    kTable.def(&mc_frontier_table_from_points, kTableDoc),
    kMatrix.def(&mc_frontier_matrix_from_points, kMatrixDoc),
};
MethodTable kMethodTable{kMethods, {}};
// This initialiser registers both point methods on ClassId::TransportNetwork during static
// initialisation.
const bool kRegistered = register_table(ClassId::TransportNetwork, kMethodTable);

}  // namespace

}  // namespace pelmor_py::mc_points
