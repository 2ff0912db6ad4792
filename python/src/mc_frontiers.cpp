// Batched multi-criteria journeys between two lists of stops:
// TransportNetwork.mc_frontier_table and mc_frontier_matrix.
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "frontier_columns.hpp"
#include "journeys.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/mc_frontiers.hpp"
#include "reports.hpp"

namespace pelmor_py::mc_frontiers {

namespace {

namespace queries = pelmor_network::queries;
using network::ReadAccess;
using namespace params;

// Both stop lists are required and shared by the two method descriptions below, so a change here
// changes both keyword signatures at once.
inline constexpr Required<std::vector<std::string>> kFromStops{"from_stops"};
inline constexpr Required<std::vector<std::string>> kToStops{"to_stops"};

// Thirteen parameters in call order; the table form has no geometries parameter, and the binding
// in mc_frontier_table names the same thirteen in this order.
constexpr auto kTable = method("mc_frontier_table", kFromStops, kToStops, kDate, Required<std::string>{"departure"},
                               kFactors, kWindow, kMaxTransfers, kBucket, kExcludeRoutes, kExcludeTrips,
                               kExcludeStops, kMaxSlower, kRouter);
// Same as kTable with geometries (default false) inserted after bucket, fourteen in all; the
// binding in mc_frontier_matrix takes geometries at that same ninth position.
constexpr auto kMatrix = method("mc_frontier_matrix", kFromStops, kToStops, kDate, Required<std::string>{"departure"},
                                kFactors, kWindow, kMaxTransfers, kBucket, Default<bool>{"geometries", false},
                                kExcludeRoutes, kExcludeTrips, kExcludeStops, kMaxSlower, kRouter);

PyObject* mc_frontier_table(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kTable.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [from_stops, to_stops, date, departure, factors, window, max_transfers, bucket, exclude_routes, exclude_trips,
          exclude_stops, max_slower, router] = kTable.extract(a);
    // Designated initialisers must follow the declaration order of McFrontierQuery's fields, so a
    // reordering there needs the same reordering here. geometries is fixed to false because the
    // table form takes no geometries argument.
    const queries::McFrontierQuery query{
        .from_stops = std::move(from_stops),
        .to_stops = std::move(to_stops),
        .date = std::move(date),
        .departure = std::move(departure),
        .factors = params::factor_pairs(std::move(factors)),
        .window = window,
        .max_transfers = max_transfers,
        .bucket = bucket,
        .geometries = false,
        .exclusions = {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
        .max_slower = max_slower,
        .router = std::move(router)};
    // reports is declared before the released call and lives until the lambda returns, so whatever
    // reporting() passes to the query stays valid for its whole run.
    logging::QueryReports reports;
    auto columns = released([&] { return queries::mc_frontier_table(*net, query, reports.reporting()); });
    // columns_dict turns the unwrapped columns into the returned dict of arrays described in
    // kTableDoc.
    return frontiers::columns_dict(or_raise(std::move(columns)));
  });
}

PyObject* mc_frontier_matrix(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kMatrix.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [from_stops, to_stops, date, departure, factors, window, max_transfers, bucket, geometries, exclude_routes,
          exclude_trips, exclude_stops, max_slower, router] = kMatrix.extract(a);
    // Identical to the table query except that geometries comes from the caller instead of being
    // fixed to false.
    const queries::McFrontierQuery query{
        .from_stops = std::move(from_stops),
        .to_stops = std::move(to_stops),
        .date = std::move(date),
        .departure = std::move(departure),
        .factors = params::factor_pairs(std::move(factors)),
        .window = window,
        .max_transfers = max_transfers,
        .bucket = bucket,
        .geometries = geometries,
        .exclusions = {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
        .max_slower = max_slower,
        .router = std::move(router)};
    // As in the table form, reports outlives the query that receives reporting().
    logging::QueryReports reports;
    auto found = released([&] { return queries::mc_frontier_matrix(*net, query, reports.reporting()); });
    // Unwrapped into a local so the loops below can walk it row by row.
    const queries::JourneyMatrix matrix = or_raise(std::move(found));
    // Builds result[i][j]: an outer list holding one inner list per matrix row, each cell turned
    // into its own journey list; with the docstring's shape, 2 from_stops and 3 to_stops give 2
    // rows of 3 journey lists.
    Ref rows = check(PyList_New(0));
    for (const auto& cells : matrix) {
      Ref row = check(PyList_New(0));
      for (const auto& cell : cells) append(row, journeys::journey_list(cell));
      append(rows, std::move(row));
    }
    return rows;
  });
}

// Text shared by both docstrings; it is a plain char pointer, so each docstring starts with
// std::string(...) to make the + concatenations legal.
constexpr const char* kShared =
    "For every (origin, destination) pair the journeys that are Pareto-optimal\n"
    "over departure, arrival and emissions (compared in buckets of ``bucket``\n"
    "grams) for departures in [departure, departure + window), one\n"
    "multi-criteria window profile per origin, run in parallel. Journeys board\n"
    "at the origin stop and walk the installed footpaths after rides.\n"
    "``factors`` is a list of (trip_id, grams CO2e per passenger-kilometre);\n"
    "trips without a resolved, finite factor are never ridden and a negative\n"
    "factor takes grams away. With ``max_slower``\n"
    "(seconds) only journeys arriving at most that much after the fastest one\n"
    "of their departure are kept. Installed trip distances are required.\n"
    "Arrivals are exact and emissions within a band of buckets: against the\n"
    "exact set of ``pareto_oracle`` for one departure, either engine keeps\n"
    "its earliest arrival and meets each exact point with a journey arriving no\n"
    "later with less than one bucket more grams per ride of the point (each\n"
    "comparison on the way, one after each ride, can cost up to a bucket).\n"
    "While a factor is negative the labels on the way compare exact grams and\n"
    "only the destination buckets: less than one bucket more in all.\n"
    "``router`` 'raptor' runs multi-criteria RAPTOR and 'tbtr' multi-criteria\n"
    "TBTR, which first computes the day's McTBTR transfer set unless the one\n"
    "stored by ``compute_mctbtr_transfers`` has this ``date`` and these\n"
    "factors. McTBTR changes trains only over a transfer set of exact Pareto\n"
    "journeys, so a stop label there yields to a label of another trip in\n"
    "its bucket only when that one has no more grams: the two engines can\n"
    "keep different journeys of one bucket, each within the band. 'auto'\n"
    "runs McTBTR when the stored set matches and there are no exclusions,\n"
    "else McRAPTOR.\n\n";

// Initialised during static initialisation before kMethods, which is defined after it in this file
// and refers to it.
const std::string kTableDoc = kTable.doc(
    std::string("Pareto frontiers between two stop lists as flat columns.\n\n") + kShared +
    "Returns a dict of equal-length NumPy arrays \"from_index\", \"to_index\",\n"
    "\"departure_s\", \"arrival_s\", \"travel_time_s\", \"rides\", \"emissions\"\n"
    "and \"frontier\": one row per journey, cells in row-major order, each\n"
    "cell sorted by travel time then emissions, \"frontier\" marking the rows\n"
    "no other row of the cell beats on both.");
// Same construction as kTableDoc, sharing kShared and adding the matrix return shape.
const std::string kMatrixDoc = kMatrix.doc(
    std::string("Pareto frontiers between two stop lists as journey dicts.\n\n") + kShared +
    "Returns ``result[i][j]``, the journeys from ``from_stops[i]`` to\n"
    "``to_stops[j]`` sorted by departure, arrival and rides; with\n"
    "``geometries`` transit legs carry WKB geometries (leg geometries must be\n"
    "installed).");

// Both entries refer to docstrings defined above them, so their strings exist when this array is
// initialised.
PyMethodDef kMethods[] = {
    kTable.def(&mc_frontier_table, kTableDoc),
    kMatrix.def(&mc_frontier_matrix, kMatrixDoc),
};
MethodTable kMethodTable{kMethods, {}};
// Registration happens in this initialiser, adding both methods to ClassId::TransportNetwork; the
// table is named kMethodTable because kTable here is the method description.
const bool kRegistered = register_table(ClassId::TransportNetwork, kMethodTable);

}  // namespace

}  // namespace pelmor_py::mc_frontiers
