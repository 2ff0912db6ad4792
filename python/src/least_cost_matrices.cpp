// Least-cost matrices: TransportNetwork.least_cost_matrix between stops and
// least_cost_matrix_from_points between coordinate points, the
// lowest-emissions or lowest-fare journey of a departure window per pair.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cost_columns.hpp"
#include "errors.hpp"
#include "fare_tables.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/least_cost_matrix.hpp"
#include "point_results.hpp"
#include "reports.hpp"
#include "street_modes.hpp"
#include "worker_pools.hpp"

namespace pelmor_py::least_cost_matrices {

namespace {

namespace queries = pelmor_network::queries;
using network::ReadAccess;
using namespace params;

// Parameter list in positional order; extract returns the values in this same order, so the
// structured binding in least_cost_matrix must name them identically, and a new parameter has to
// be added in both places.
constexpr auto kLeastCostMatrix =
    method("least_cost_matrix", Required<std::vector<std::string>>{"from_stops"}, kDate,
           Required<std::string>{"departure"}, kWindow, kFactors, Default<std::string>{"objective", "emissions"},
           fare_tables::kFares, NoneDefault<std::uint32_t>{"budget"}, kMaxTransfers,
           NoneDefault<std::vector<std::string>>{"to_stops"}, Default<std::string>{"candidates", "time"}, kBucket,
           kRouter, kExcludeRoutes, kExcludeTrips, kExcludeStops, kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance,
           Default<bool>{"geometries", false}, kWorkers, NoneDefault<std::size_t>{"fare_workers"});

// Everything, from parsing the arguments to building the result dictionary, runs inside the lambda
// given to boundary, which receives the returned Ref.
PyObject* least_cost_matrix(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kLeastCostMatrix.parse(args, nargs, kwnames);
    // Read access is taken only after parsing, so a malformed call never reaches the network; the
    // object lives until the lambda returns, covering both the released query and the conversion
    // of its result.
    ReadAccess net(self);
    // factor_rows and fares arrive here in their parsed form and are converted only while the
    // query is built below.
    auto [from_stops, date, departure, window, factor_rows, objective, fares, budget, max_transfers, to_stops,
          candidates, bucket, router, exclude_routes, exclude_trips, exclude_stops, walking_speed_kmph,
          max_walking_time, max_snap_distance, geometries, workers, fare_workers] = kLeastCostMatrix.extract(a);
    // Aggregate initialisation: the first nested block holds the shared cost settings from date to
    // geometries, with the three exclusion lists grouped, and the second the walking settings; the
    // parsed strings and lists are moved in because nothing reads them afterwards.
    const queries::LeastCostMatrixQuery query{
        std::move(from_stops),
        std::move(to_stops),
        {std::move(date),
         std::move(departure),
         window,
         factor_pairs(std::move(factor_rows)),
         std::move(objective),
         fare_tables::reader(fares),
         budget,
         max_transfers,
         {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
         geometries},
        std::move(candidates),
        bucket,
        std::move(router),
        {walking_speed_kmph, max_walking_time, max_snap_distance},
        workers::fare_refinement_pool(fare_workers)};
    // Declared before the released call so it stays alive for the whole query, which writes
    // through reports.reporting().
    logging::QueryReports reports;
    // The lambda touches only the network, the query and the worker pool, no Python object, which
    // is what allows it to run with the interpreter lock let go.
    auto table = released([&] {
      return queries::least_cost_matrix(*net, query, workers::pool_of("least_cost_matrix", workers),
                                        reports.reporting());
    });
    // or_raise runs after the released call has returned, so a refused table is turned into an
    // exception on this thread; geometries is passed on so the converter knows whether to build
    // the geometry column.
    return cost_columns::cost_rows_dict(or_raise(std::move(table)), geometries, false);
  });
}

// Kept as a namespace-scope string built from the same parameter list, so the signature shown in
// the docstring stays in step with what parse accepts; kMethods below is built from it.
const std::string kLeastCostMatrixDoc = kLeastCostMatrix.doc(
    "Costs of the cleanest or cheapest journey of a departure window from\n"
    "several stops to stops, in long format.\n\n"
    "Per (origin, destination) pair one journey wins among the pair's\n"
    "candidates whose travel time fits ``budget``: the one lowest in the\n"
    "objective, ties going to the strictly shorter travel time (then to the\n"
    "later departure). A candidate whose objective is NaN (a ridden trip\n"
    "without a factor, a fare that cannot be priced) never wins; a pair without\n"
    "a winner has no row. Runs one request per origin in parallel with the\n"
    "interpreter lock released.\n\n"
    "Parameters\n"
    "----------\n"
    "from_stops : list of str\n"
    "    Origin stop ids; \"from\" is the position in this list.\n"
    "date : str\n"
    "    Service date ``YYYY-MM-DD``.\n"
    "departure : str\n"
    "    First second of the departure window, ``HH:MM:SS``.\n"
    "window : int\n"
    "    Length of the window in seconds (positive). The departures searched\n"
    "    are every boarding instant in the window and its last second.\n"
    "factors : list of (str, float)\n"
    "    Grams CO2e per passenger-kilometre per trip id; a negative factor\n"
    "    takes grams away.\n"
    "objective : str\n"
    "    ``\"emissions\"`` (grams) or ``\"fare\"`` (needs ``fares``).\n"
    "fares : dict or None\n"
    "    Flat fare tables (zone or rule form) pricing every row into \"fare\";\n"
    "    without them \"fare\" is NaN. The fare objective prices rule-form\n"
    "    tables exactly; over zone-form tables the window's RAPTOR winners\n"
    "    warm-start an exact zone-ticket search per pair, which replaces a row\n"
    "    by the cheapest journey within the budget (slower ones included) and\n"
    "    adds rows for pairs without a priced winner. router='tbtr' and\n"
    "    exclusions are refused with zone tables (ValueError).\n"
    "budget : int or None\n"
    "    Longest admitted travel time in seconds (equal is admitted); None\n"
    "    admits whatever the window reaches.\n"
    "max_transfers : int\n"
    "    Transfers allowed between rides (0..255).\n"
    "to_stops : list of str or None\n"
    "    Destination stop ids (a repeat gives a repeated row); None is every\n"
    "    stop in index order.\n"
    "candidates : str\n"
    "    ``\"time\"``: a pair's candidates are the window's fastest journeys\n"
    "    (each arriving earlier than every journey with no more rides leaving\n"
    "    then or later). ``\"pareto\"`` (emissions only): a multi-criteria\n"
    "    search's journeys, cleaner but slower ones included.\n"
    "bucket : float\n"
    "    Emissions bucket in grams of the \"pareto\" candidates (positive);\n"
    "    ignored by \"time\".\n"
    "router : str\n"
    "    ``\"auto\"``, ``\"raptor\"`` or ``\"tbtr\"``. \"auto\" runs on the\n"
    "    trip-based engine when a stored transfer set matches ``date`` (and, for\n"
    "    \"pareto\", the factors) and nothing is excluded. With \"pareto\", a\n"
    "    whole-day McULTRA set for these factors and a walking street network\n"
    "    installed, no exclusions and router \"auto\" or \"raptor\", the search\n"
    "    runs door to door from the origin stops' coordinates, the direct walk\n"
    "    competing (it wins a cell it is at least as clean as and, at equal\n"
    "    grams, faster than; a destination reached on foot only gains a walking\n"
    "    row after the origin's other rows).\n"
    "exclude_routes, exclude_trips, exclude_stops : list of str\n"
    "    Routes and trips never boarded, stops never used (need RAPTOR).\n"
    "walking_speed_kmph, max_walking_time, max_snap_distance : float\n"
    "    Walking of the door-to-door search; ignored otherwise.\n"
    "geometries : bool\n"
    "    Add \"geometry\": per row the WKB MultiLineString of its ridden legs\n"
    "    (needs installed leg geometries).\n"
    "workers : int or None\n"
    "    Threads of a pool built for this call; None uses the shared pool.\n"
    "fare_workers : int or None\n"
    "    Threads of the exact zone-fare search: a pool of its own, by default\n"
    "    min(4, threads of the query's pool).\n\n"
    "Returns\n"
    "-------\n"
    "dict of equal-length NumPy columns, one entry per pair with a winner\n"
    "    \"from\" (origin position), \"to\" (destination stop index),\n"
    "    \"travel_time_s\", \"rides\" (uint32), \"transit_distance\",\n"
    "    \"walk_distance\" (metres), \"emissions\" (grams), \"fare\" (float64),\n"
    "    and \"geometry\" when asked. Trip distances must be installed\n"
    "    (`set_trip_distances`).");

// Same layout as kLeastCostMatrix except that the origin and destination coordinates take the
// place of from_stops and to_stops, and there is no candidates or bucket; the structured binding
// below follows this order.
constexpr auto kLeastCostMatrixFromPoints =
    method("least_cost_matrix_from_points", streets::kOrigins, streets::kDestinations, kDate,
           Required<std::string>{"departure"}, kWindow, kFactors, Default<std::string>{"objective", "emissions"},
           fare_tables::kFares, NoneDefault<std::uint32_t>{"budget"}, kMaxTransfers, kRouter, kExcludeRoutes,
           kExcludeTrips, kExcludeStops, kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance,
           Default<bool>{"geometries", false}, kWorkers, NoneDefault<std::size_t>{"fare_workers"});

// Follows the same steps as least_cost_matrix: parse, take read access, build the query, run it
// without the interpreter lock, then convert the result.
PyObject* least_cost_matrix_from_points(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kLeastCostMatrixFromPoints.parse(args, nargs, kwnames);
    ReadAccess net(self);
    // Must list the values in the order of kLeastCostMatrixFromPoints; a swap between two values
    // of the same type would still compile.
    auto [origins, destinations, date, departure, window, factor_rows, objective, fares, budget, max_transfers, router,
          exclude_routes, exclude_trips, exclude_stops, walking_speed_kmph, max_walking_time, max_snap_distance,
          geometries, workers, fare_workers] = kLeastCostMatrixFromPoints.extract(a);
    // lat_lons converts the parsed (lat, lon) lists into the query's coordinates; the
    // cost-settings block is filled exactly as in least_cost_matrix, so a change to one query's
    // settings usually belongs in both.
    const queries::PointLeastCostQuery query{
        streets::lat_lons(origins),
        streets::lat_lons(destinations),
        {std::move(date),
         std::move(departure),
         window,
         factor_pairs(std::move(factor_rows)),
         std::move(objective),
         fare_tables::reader(fares),
         budget,
         max_transfers,
         {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
         geometries},
        std::move(router),
        {walking_speed_kmph, max_walking_time, max_snap_distance},
        workers::fare_refinement_pool(fare_workers)};
    // Kept outside the released lambda for the same reason as in least_cost_matrix: it must
    // outlive the query that reports into it.
    logging::QueryReports reports;
    // Only the network, the query and the pool are used inside, so no Python object is touched
    // while the lock is released.
    auto result = released([&] {
      return queries::least_cost_matrix_from_points(
          *net, query, workers::pool_of("least_cost_matrix_from_points", workers), reports.reporting());
    });
    // The result is moved through or_raise into point_cost_result, which builds the returned
    // dictionary; geometries decides whether it carries a geometry column.
    return point_results::point_cost_result(or_raise(std::move(result)), geometries, false);
  });
}

// Built from kLeastCostMatrixFromPoints so its signature follows any change to that parameter
// list.
const std::string kLeastCostMatrixFromPointsDoc = kLeastCostMatrixFromPoints.doc(
    "Costs of the cleanest or cheapest journey of a departure window between\n"
    "coordinate points, in long format.\n\n"
    "Every point is linked once to the stops it reaches on foot over the\n"
    "walking street network; per origin the window's fastest journeys (each\n"
    "arriving earlier than every journey with no more rides leaving then or\n"
    "later) from its walked stops reach each destination through its walked\n"
    "stops, and the one lowest in the objective within ``budget`` wins, ties\n"
    "going to the strictly shorter travel time. The direct walk between the\n"
    "points costs nothing: within the budget it takes every cell whose winner\n"
    "costs more than 0 (or as little while slower), and a destination reached\n"
    "on foot only gains a walking row. Runs in parallel with the interpreter\n"
    "lock released, over the installed footpaths (never a shortcut set).\n\n"
    "Parameters\n"
    "----------\n"
    "origins, destinations : list of (float, float)\n"
    "    (lat, lon) coordinates in EPSG:4326.\n"
    "date : str\n"
    "    Service date ``YYYY-MM-DD``.\n"
    "departure : str\n"
    "    First second of the departure window, ``HH:MM:SS``.\n"
    "window : int\n"
    "    Length of the window in seconds (positive).\n"
    "factors : list of (str, float)\n"
    "    Grams CO2e per passenger-kilometre per trip id; a negative factor\n"
    "    takes grams away.\n"
    "objective : str\n"
    "    ``\"emissions\"`` or ``\"fare\"`` (needs ``fares``).\n"
    "fares : dict or None\n"
    "    Fare tables pricing every row into \"fare\" (a walking row costs 0.0);\n"
    "    without them \"fare\" is NaN. The fare objective over zone-form tables\n"
    "    refines the rows, walks merged, to the exact zone fares of the window\n"
    "    (as in ``least_cost_matrix``); router='tbtr' and exclusions are refused\n"
    "    with them (ValueError).\n"
    "budget : int or None\n"
    "    Longest admitted travel time in seconds, walks included; None admits\n"
    "    any.\n"
    "max_transfers : int\n"
    "    Transfers allowed between rides (0..255).\n"
    "router : str\n"
    "    ``\"auto\"``, ``\"raptor\"`` or ``\"tbtr\"``, as in ``least_cost_matrix``.\n"
    "exclude_routes, exclude_trips, exclude_stops : list of str\n"
    "    Routes and trips never boarded, stops never used (need RAPTOR).\n"
    "walking_speed_kmph, max_walking_time, max_snap_distance : float\n"
    "    Speed and seconds bound of every walk (access, egress, direct), and\n"
    "    how far a point may lie from the walking network.\n"
    "geometries : bool\n"
    "    Add \"geometry\": per row the WKB MultiLineString of its ridden legs,\n"
    "    or of the walked street path for a walking row.\n"
    "workers : int or None\n"
    "    Threads of a pool built for this call; None uses the shared pool.\n"
    "fare_workers : int or None\n"
    "    Threads of the exact zone-fare search: a pool of its own, by default\n"
    "    min(4, threads of the query's pool).\n\n"
    "Returns\n"
    "-------\n"
    "dict\n"
    "    The columns of ``least_cost_matrix``, \"to\" being the destination's\n"
    "    position, rows of an origin ascending by \"to\"; then \"unsnapped_from\"\n"
    "    and \"unsnapped_to\" (uint32): the points farther than\n"
    "    ``max_snap_distance`` from the walking network, whose cells stay empty.\n"
    "    Needs a walking street network (`set_street_network`) and trip\n"
    "    distances (`set_trip_distances`) installed.");

// Both entry points with their docstrings; the same objects that parse the arguments also build
// these definitions, so names and signatures cannot drift apart.
PyMethodDef kMethods[] = {
    kLeastCostMatrix.def(&least_cost_matrix, kLeastCostMatrixDoc),
    kLeastCostMatrixFromPoints.def(&least_cost_matrix_from_points, kLeastCostMatrixFromPointsDoc)};
// Kept at namespace scope so the table outlives its registration.
MethodTable kTable{kMethods, {}};
// The call runs while this file's globals are initialised; the bool exists only to give the
// registration a place to run, and nothing else names it.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::least_cost_matrices
