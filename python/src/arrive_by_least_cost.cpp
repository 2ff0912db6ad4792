// The arrive-by least-cost matrices: TransportNetwork._arrive_by_least_cost_matrix
// between stops and _arrive_by_least_cost_matrix_from_points between
// coordinate points, the lowest-emissions or lowest-fare journey arriving by
// the marks of a window per pair.
#include <string>
#include <utility>
#include <vector>

#include "cost_columns.hpp"
#include "errors.hpp"
#include "fare_tables.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/arrive_by_least_cost.hpp"
#include "point_results.hpp"
#include "reports.hpp"
#include "street_modes.hpp"
#include "worker_pools.hpp"

namespace pelmor_py::arrive_by_least_cost {

namespace {

namespace queries = pelmor_network::queries;
using network::ReadAccess;
using namespace params;

// extract returns values in this order: to_stops comes tenth, after kMaxTransfers, though the
// query takes it second, so the binding below follows this list and not the query. objective
// defaults to "emissions", budget and to_stops accept None, and geometries defaults to false.
constexpr auto kArriveByLeastCostMatrix =
    method("_arrive_by_least_cost_matrix", Required<std::vector<std::string>>{"from_stops"}, kDate,
           Required<std::string>{"arrival"}, kWindow, kFactors, Default<std::string>{"objective", "emissions"},
           fare_tables::kFares, NoneDefault<std::uint32_t>{"budget"}, kMaxTransfers,
           NoneDefault<std::vector<std::string>>{"to_stops"}, kExcludeRoutes, kExcludeTrips, kExcludeStops,
           Default<bool>{"geometries", false}, kWorkers);

// Fastcall entry point: positional values come first in args, keyword values after, named by
// kwnames.
PyObject* arrive_by_least_cost_matrix(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kArriveByLeastCostMatrix.parse(args, nargs, kwnames);
    // net stays held until the lambda returns, across both search phases and the building of the
    // result columns.
    ReadAccess net(self);
    auto [from_stops, date, arrival, window, factor_rows, objective, fares, budget, max_transfers, to_stops,
          exclude_routes, exclude_trips, exclude_stops, geometries, workers] = kArriveByLeastCostMatrix.extract(a);
    // Outer braces take the origin and destination stops; the inner group holds the cost settings,
    // laid out exactly as in the point form. factor_pairs turns the (trip id, grams) rows into
    // pairs, fare_tables::reader wraps fares, which may be None, and the routes, trips, stops
    // triple keeps that order.
    const queries::ArriveByLeastCostQuery query{
        std::move(from_stops),
        std::move(to_stops),
        {std::move(date),
         std::move(arrival),
         window,
         factor_pairs(std::move(factor_rows)),
         std::move(objective),
         fare_tables::reader(fares),
         budget,
         max_transfers,
         {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
         geometries}};
    logging::QueryReports reports;
    // With budget 1800, a candidate leaving 07:25:00 and arriving 07:58:00 has travel time 1980 s
    // and cannot win even when lowest in the objective; one leaving 07:35:00 and arriving 07:59:00
    // (1440 s) can.
    auto table = released([&] {
      return queries::arrive_by_least_cost_matrix(*net, query, workers::pool_of("arrive_by_least_cost_matrix", workers),
                                                  reports.reporting());
    });
    // The same geometries flag goes into the query and into cost_rows_dict, so the search and the
    // column builder agree on whether a geometry column exists.
    return cost_columns::cost_rows_dict(or_raise(std::move(table)), geometries, false);
  });
}

// With arrival 08:00:00 and window 150, arrival + window is 08:02:30, so the marks are 08:00:00,
// 08:01:00 and 08:02:00; the final mark 08:02:00 is where each destination's single reverse search
// runs.
const std::string kArriveByLeastCostMatrixDoc = kArriveByLeastCostMatrix.doc(
    "Internal: ``least_cost_matrix`` on the arrival axis. Costs of the cleanest\n"
    "or cheapest journey arriving by the marks of a window, from several stops\n"
    "to stops, in long format.\n\n"
    "The marks are ``arrival``, ``arrival`` + 60 s, ... below ``arrival`` +\n"
    "``window``; the last is the final mark. A pair's candidates are, at every\n"
    "mark, the journeys arriving by it that leave latest for each number of\n"
    "rides, kept when no other leaves as late with as few rides: all marks come\n"
    "from one reverse search per destination at the final mark. Each origin's\n"
    "candidates are then priced by a forward search run only at their departure\n"
    "instants, latest first, arrivals after the final mark never counting. The\n"
    "winner is the candidate lowest in the objective whose travel time fits\n"
    "``budget``, ties going to the shorter travel time (then to the later\n"
    "departure); a NaN objective never wins and a pair without a winner has no\n"
    "row. An origin that is its own destination answers it at zero (travel time\n"
    "0, no ride) unless the stop is excluded. Both phases run in parallel with\n"
    "the interpreter lock released.\n\n"
    "Parameters\n"
    "----------\n"
    "from_stops : list of str\n"
    "    Origin stop ids; duplicates are answered separately.\n"
    "date : str\n"
    "    Service date ``YYYY-MM-DD``.\n"
    "arrival : str\n"
    "    The first mark, ``HH:MM:SS`` (hours may pass 23).\n"
    "window : int\n"
    "    Seconds covered by the marks (at least 1; ``arrival`` + ``window`` must\n"
    "    not pass 4294967295).\n"
    "factors : list of (str, float)\n"
    "    Grams CO2e per passenger-kilometre per trip id; a trip without a\n"
    "    factor makes the emissions of every journey riding it NaN; a negative\n"
    "    factor takes grams away, and such a journey beats the zero answer of an\n"
    "    origin that is its own destination.\n"
    "objective : str\n"
    "    ``\"emissions\"`` or ``\"fare\"`` (which needs ``fares``).\n"
    "fares : dict or None\n"
    "    Flat fare tables pricing each row into \"fare\"; without them \"fare\"\n"
    "    is NaN. Zone fare tables are refused under the fare objective.\n"
    "budget : int or None\n"
    "    Largest travel time (arrival - departure) of a winner, in seconds.\n"
    "max_transfers : int\n"
    "    Transfers allowed between rides (0..255).\n"
    "to_stops : list of str or None\n"
    "    Destination stop ids (duplicates give duplicate rows); None is every\n"
    "    stop in index order.\n"
    "exclude_routes, exclude_trips, exclude_stops : list of str\n"
    "    Routes and trips never boarded, stops never used, in both searches.\n"
    "geometries : bool\n"
    "    Add \"geometry\": per row the WKB MultiLineString of its ridden legs\n"
    "    (needs installed leg geometries).\n"
    "workers : int or None\n"
    "    Threads of a pool built for this call; None uses the shared pool.\n\n"
    "Returns\n"
    "-------\n"
    "dict of equal-length NumPy columns, one entry per pair with a winner\n"
    "    \"from\" (origin position), \"to\" (destination stop index),\n"
    "    \"travel_time_s\", \"rides\" (uint32), \"transit_distance\",\n"
    "    \"walk_distance\" (metres), \"emissions\" (grams), \"fare\" (float64),\n"
    "    and \"geometry\" when asked. Rows come origin by origin, in destination\n"
    "    order. Trip distances must be installed\n"
    "    (`set_trip_distances`).");

// The point form replaces the stop lists with streets::kOrigins and kDestinations, has no
// to_stops, and adds kWalkingSpeed, kMaxWalkingTime and kMaxSnapDistance before geometries; the
// binding below follows this order.
constexpr auto kArriveByLeastCostMatrixFromPoints = method(
    "_arrive_by_least_cost_matrix_from_points", streets::kOrigins, streets::kDestinations, kDate,
    Required<std::string>{"arrival"}, kWindow, kFactors, Default<std::string>{"objective", "emissions"},
    fare_tables::kFares, NoneDefault<std::uint32_t>{"budget"}, kMaxTransfers, kExcludeRoutes, kExcludeTrips,
    kExcludeStops, kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance, Default<bool>{"geometries", false}, kWorkers);

PyObject* arrive_by_least_cost_matrix_from_points(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                                  PyObject* kwnames) {
  return boundary([&] {
    const Args a = kArriveByLeastCostMatrixFromPoints.parse(args, nargs, kwnames);
    // net is held for the whole lambda, covering street linking, both search phases and the
    // conversion of the result.
    ReadAccess net(self);
    auto [origins, destinations, date, arrival, window, factor_rows, objective, fares, budget, max_transfers,
          exclude_routes, exclude_trips, exclude_stops, walking_speed_kmph, max_walking_time, max_snap_distance,
          geometries, workers] = kArriveByLeastCostMatrixFromPoints.extract(a);
    // The nesting matches the stop query, with points converted by streets::lat_lons and a third
    // group of walking settings in speed (km/h), longest walk, largest snap distance order.
    const queries::PointArriveByLeastCostQuery query{
        streets::lat_lons(origins),
        streets::lat_lons(destinations),
        {std::move(date),
         std::move(arrival),
         window,
         factor_pairs(std::move(factor_rows)),
         std::move(objective),
         fare_tables::reader(fares),
         budget,
         max_transfers,
         {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
         geometries},
        {walking_speed_kmph, max_walking_time, max_snap_distance}};
    logging::QueryReports reports;
    // Linking every point to its reachable stops, the reverse elections and the forward pricing
    // all happen inside this one released call.
    auto result = released([&] {
      return queries::arrive_by_least_cost_matrix_from_points(
          *net, query, workers::pool_of("arrive_by_least_cost_matrix_from_points", workers), reports.reporting());
    });
    // geometries is passed again here so that the point result and the query agree on the geometry
    // column.
    return point_results::point_cost_result(or_raise(std::move(result)), geometries, false);
  });
}

// A winner costing 12 g loses its cell to a direct walk that fits within the final mark and the
// budget, since the walk costs 0; a 0 g winner keeps the cell only if it is not slower than the
// walk.
const std::string kArriveByLeastCostMatrixFromPointsDoc = kArriveByLeastCostMatrixFromPoints.doc(
    "Internal: ``_arrive_by_least_cost_matrix`` between coordinate points.\n\n"
    "Every point is linked once to the stops it reaches on foot over the\n"
    "walking street network. Per pair the journey of the deadline profile of\n"
    "the marks (every 60 s from ``arrival`` across ``window``) lowest in the\n"
    "objective within ``budget`` wins, ties to the strictly shorter travel\n"
    "time: one reverse search per destination at the final mark elects every\n"
    "origin's candidates for every mark, the direct walk competing in each\n"
    "mark's election (a transit journey leaving no later than the walk would\n"
    "is not elected there), and one forward replay per origin prices them.\n"
    "The direct walk costs nothing (0 g, fare 0.0 with ``fares``): lasting at\n"
    "most the final mark and the budget, it takes every cell whose winner\n"
    "costs more than 0 (or as little while slower) and fills the cells no\n"
    "ride reaches. Runs on RAPTOR over the installed footpaths with the\n"
    "interpreter lock released.\n\n"
    "Returns the columns of ``least_cost_matrix_from_points`` (\"to\" the\n"
    "destination's position) and \"unsnapped_from\", \"unsnapped_to\".\n"
    "Needs a walking street network (`set_street_network`) and trip\n"
    "distances (`set_trip_distances`) installed.");

PyMethodDef kMethods[] = {kArriveByLeastCostMatrix.def(&arrive_by_least_cost_matrix, kArriveByLeastCostMatrixDoc),
                          kArriveByLeastCostMatrixFromPoints.def(&arrive_by_least_cost_matrix_from_points,
                                                                 kArriveByLeastCostMatrixFromPointsDoc)};
MethodTable kTable{kMethods, {}};
// Runs at static initialization and adds both least-cost methods to ClassId::TransportNetwork.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::arrive_by_least_cost
