// Cost matrices of the fastest journeys: TransportNetwork.travel_cost_matrix
// between stops and travel_cost_matrix_from_points between coordinate points,
// the costs per reached pair in long format.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cost_columns.hpp"
#include "departures.hpp"
#include "errors.hpp"
#include "fare_tables.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/cost_matrix.hpp"
#include "point_results.hpp"
#include "reports.hpp"
#include "street_modes.hpp"
#include "worker_pools.hpp"

namespace pelmor_py::cost_matrices {

namespace {

namespace queries = pelmor_network::queries;
using network::ReadAccess;
using namespace params;

// The costing options every cost matrix takes.
constexpr Default<bool> kGeometries{"geometries", false};
// Both cost matrices share these two flag defaults.
constexpr Default<bool> kPieces{"pieces", false};

// Parameter order sets the positional order of the Python call and the order of the tuple that
// extract returns. The binding in travel_cost_matrix must list its names in the same order.
constexpr auto kTravelCostMatrix =
    method("travel_cost_matrix", Required<std::vector<std::string>>{"from_stops"}, kDate,
           Required<Departures>{"departure"}, kFactors, kMaxTransfers,
           NoneDefault<std::vector<std::string>>{"to_stops"}, kRouter, kExcludeRoutes, kExcludeTrips, kExcludeStops,
           kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance, kGeometries, fare_tables::kFares, kPieces, kWorkers);

PyObject* travel_cost_matrix(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    // Parsing happens before ReadAccess exists, so a bad argument raises without taking access to
    // the network.
    const Args a = kTravelCostMatrix.parse(args, nargs, kwnames);
    // The access lasts until the lambda returns, covering both the released search and the
    // conversion of the table into NumPy columns.
    ReadAccess net(self);
    auto [from_stops, date, departure, factor_rows, max_transfers, to_stops, router, exclude_routes, exclude_trips,
          exclude_stops, walking_speed_kmph, max_walking_time, max_snap_distance, geometries, fares, pieces,
          workers] = kTravelCostMatrix.extract(a);
    // The shared costing options come in the aggregate order shown. With three origins and
    // departures "08:00:00" and "09:00:00", origin 1 at the second departure is request 1 * 3 + 1
    // = 4, which is its "from" value.
    const queries::CostMatrixQuery query{
        std::move(from_stops),
        std::move(to_stops),
        {std::move(date),
         std::move(departure),
         factor_pairs(std::move(factor_rows)),
         max_transfers,
         std::move(router),
         {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
         {walking_speed_kmph, max_walking_time, max_snap_distance},
         geometries,
         fare_tables::reader(fares),
         pieces}};
    // `reports` is declared outside the released lambda, so it outlasts the search that reports
    // into it.
    logging::QueryReports reports;
    auto table = released([&] {
      // The pool is chosen by queries::kCostLabel and `workers`. By the doc, None takes the shared
      // pool and a count builds a pool for this call.
      return queries::travel_cost_matrix(*net, query, workers::pool_of(queries::kCostLabel, workers),
                                         reports.reporting());
    });
    // The same `geometries` and `pieces` values given to the query also choose the optional
    // columns of the dict.
    return cost_columns::cost_rows_dict(or_raise(std::move(table)), geometries, pieces);
  });
}

// Built before kMethods, which points at its text, and kept for the life of the process.
const std::string kTravelCostMatrixDoc = kTravelCostMatrix.doc(
    "Costs of the fastest journey from several stops to stops, in long format.\n\n"
    "One earliest-arrival search runs per origin and departure, fanned out over\n"
    "the worker pool with the interpreter lock released; the fastest journey to\n"
    "each reached destination (fewest rides among equal arrivals) is costed:\n"
    "travel time, rides, metres ridden and walked, emissions and fare.\n\n"
    "Parameters\n"
    "----------\n"
    "from_stops : list of str\n"
    "    Origin stop ids; duplicates are answered separately.\n"
    "date : str\n"
    "    Service date ``YYYY-MM-DD``.\n"
    "departure : str or list of str\n"
    "    Departure time ``HH:MM:SS``, or several (the slot form): one request\n"
    "    per (departure, origin), departures outer, origins inner, so that\n"
    "    \"from\" = slot * len(from_stops) + origin position.\n"
    "factors : list of (str, float)\n"
    "    Grams CO2e per passenger-kilometre per trip id; a trip without a\n"
    "    finite factor makes the emissions of every row riding it NaN; a\n"
    "    negative factor takes grams away.\n"
    "max_transfers : int\n"
    "    Transfers allowed between rides (0..255).\n"
    "to_stops : list of str or None\n"
    "    Destination stop ids (duplicates give duplicate rows); None is every\n"
    "    stop in index order.\n"
    "router : str\n"
    "    ``\"auto\"``, ``\"raptor\"`` or ``\"tbtr\"``; with ``pieces`` RAPTOR runs\n"
    "    whatever is given. RAPTOR and TBTR give the same rows; \"auto\" runs on\n"
    "    TBTR when the stored TBTR transfer set matches ``date`` and nothing is\n"
    "    excluded. With a whole-day ULTRA shortcut set and a walking street\n"
    "    network installed, no exclusions and no pieces, \"auto\" and \"raptor\"\n"
    "    answer door to door from the stops' coordinates.\n"
    "exclude_routes, exclude_trips, exclude_stops : list of str\n"
    "    Routes and trips never boarded, stops never used.\n"
    "walking_speed_kmph, max_walking_time, max_snap_distance : float\n"
    "    Walking of the door-to-door answer; ignored otherwise.\n"
    "geometries : bool\n"
    "    Add \"geometry\": per row the WKB MultiLineString of its ridden legs\n"
    "    (needs installed leg geometries).\n"
    "fares : dict or None\n"
    "    Fare tables (zone or rule form) pricing each row into \"fare\"; without\n"
    "    them \"fare\" is NaN.\n"
    "pieces : bool\n"
    "    Add \"access_stop\" and the journey pieces: \"piece_offsets\" (row r's\n"
    "    pieces are piece_offsets[r] to piece_offsets[r + 1]), \"piece_kind\"\n"
    "    (0 access walk, 1 egress walk, 2 transfer, 3 wait), \"piece_stop\",\n"
    "    \"piece_other\" (a transfer's arrival stop, else 0), \"piece_seconds\".\n"
    "workers : int or None\n"
    "    Threads of a pool built for this call; None uses the shared pool.\n\n"
    "Returns\n"
    "-------\n"
    "dict of equal-length NumPy columns, one entry per reached pair\n"
    "    \"from\" (request index), \"to\" (destination stop index),\n"
    "    \"travel_time_s\", \"rides\" (uint32), \"transit_distance\",\n"
    "    \"walk_distance\" (metres), \"emissions\" (grams), \"fare\" (float64),\n"
    "    and the optional columns above. Trip distances must be installed\n"
    "    (`set_trip_distances`).");

// The origins and destinations parameters come from streets. The other parameters and their order
// match travel_cost_matrix, with the to_stops parameter replaced by the destination points.
constexpr auto kTravelCostMatrixFromPoints = method(
    "travel_cost_matrix_from_points", streets::kOrigins, streets::kDestinations, kDate,
    Required<Departures>{"departure"}, kFactors, kMaxTransfers, kRouter, kExcludeRoutes, kExcludeTrips, kExcludeStops,
    kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance, kGeometries, fare_tables::kFares, kPieces, kWorkers);

PyObject* travel_cost_matrix_from_points(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                         PyObject* kwnames) {
  return boundary([&] {
    const Args a = kTravelCostMatrixFromPoints.parse(args, nargs, kwnames);
    // As in travel_cost_matrix, access is held across the released search and the building of the
    // result.
    ReadAccess net(self);
    auto [origins, destinations, date, departure, factor_rows, max_transfers, router, exclude_routes, exclude_trips,
          exclude_stops, walking_speed_kmph, max_walking_time, max_snap_distance, geometries, fares, pieces,
          workers] = kTravelCostMatrixFromPoints.extract(a);
    // Both point lists are converted by streets::lat_lons before the search. The options block
    // matches the stop form field for field.
    const queries::PointCostMatrixQuery query{
        streets::lat_lons(origins),
        streets::lat_lons(destinations),
        {std::move(date),
         std::move(departure),
         factor_pairs(std::move(factor_rows)),
         max_transfers,
         std::move(router),
         {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
         {walking_speed_kmph, max_walking_time, max_snap_distance},
         geometries,
         fare_tables::reader(fares),
         pieces}};
    logging::QueryReports reports;
    auto result = released([&] {
      // This pool is labelled by the method's own name, whereas the stop form uses
      // queries::kCostLabel.
      return queries::travel_cost_matrix_from_points(
          *net, query, workers::pool_of("travel_cost_matrix_from_points", workers), reports.reporting());
    });
    // point_cost_result takes the same flags, so the optional columns match what the query was
    // asked for. By the doc it also adds the unsnapped_from and unsnapped_to columns.
    return point_results::point_cost_result(or_raise(std::move(result)), geometries, pieces);
  });
}

const std::string kTravelCostMatrixFromPointsDoc = kTravelCostMatrixFromPoints.doc(
    "Costs of the fastest journey between coordinate points, in long format.\n\n"
    "Every point is linked once to the stops it reaches on foot over the\n"
    "walking street network; one cost search runs per origin and departure\n"
    "from the origin's walked stops, and each destination is reached through\n"
    "its walked stops plus the walk from there. The direct walk between the two\n"
    "points competes in every cell: it takes the place of a slower journey (or\n"
    "of an equally fast one with rides), and a destination reached on foot only\n"
    "gains a walking row. Runs in parallel with the interpreter lock released.\n\n"
    "Parameters\n"
    "----------\n"
    "origins, destinations : list of (float, float)\n"
    "    (lat, lon) coordinates in EPSG:4326.\n"
    "date : str\n"
    "    Service date ``YYYY-MM-DD``.\n"
    "departure : str or list of str\n"
    "    Departure time ``HH:MM:SS``, or several: one request per (departure,\n"
    "    origin), departures outer, so that \"from\" = slot * len(origins) +\n"
    "    origin position.\n"
    "factors : list of (str, float)\n"
    "    Grams CO2e per passenger-kilometre per trip id; a negative factor\n"
    "    takes grams away.\n"
    "max_transfers : int\n"
    "    Transfers allowed between rides (0..255).\n"
    "router : str\n"
    "    ``\"auto\"``, ``\"raptor\"`` or ``\"tbtr\"``, as in ``travel_cost_matrix``;\n"
    "    with ``pieces`` RAPTOR runs. With a whole-day ULTRA shortcut set and no\n"
    "    exclusions both routers change over the shortcuts.\n"
    "exclude_routes, exclude_trips, exclude_stops : list of str\n"
    "    Routes and trips never boarded, stops never used.\n"
    "walking_speed_kmph, max_walking_time, max_snap_distance : float\n"
    "    Speed and seconds bound of every walk (access, egress, direct), and\n"
    "    how far a point may lie from the walking network.\n"
    "geometries : bool\n"
    "    Add \"geometry\": per row the WKB MultiLineString of its ridden legs,\n"
    "    or of the walked street path for a walking row.\n"
    "fares : dict or None\n"
    "    Fare tables pricing each row into \"fare\" (a walking row costs 0.0);\n"
    "    without them \"fare\" is NaN.\n"
    "pieces : bool\n"
    "    Add \"access_stop\" and the journey pieces as in ``travel_cost_matrix``\n"
    "    (a walking row has access stop 4294967295 and no pieces).\n"
    "workers : int or None\n"
    "    Threads of a pool built for this call; None uses the shared pool.\n\n"
    "Returns\n"
    "-------\n"
    "dict\n"
    "    The columns of ``travel_cost_matrix``, \"to\" being the destination's\n"
    "    position, rows of a request ascending by \"to\"; then \"unsnapped_from\"\n"
    "    and \"unsnapped_to\" (uint32): the points farther than\n"
    "    ``max_snap_distance`` from the walking network, whose cells stay empty.\n"
    "    Needs a walking street network (`set_street_network`) and trip\n"
    "    distances (`set_trip_distances`) installed.");

// Both methods sit in one table without a sentinel. The sentinel is appended when collected()
// joins the tables of TransportNetwork.
PyMethodDef kMethods[] = {
    kTravelCostMatrix.def(&travel_cost_matrix, kTravelCostMatrixDoc),
    kTravelCostMatrixFromPoints.def(&travel_cost_matrix_from_points, kTravelCostMatrixFromPointsDoc)};
MethodTable kTable{kMethods, {}};
// Registers during static initialisation, like every table of the class, before the type object is
// made.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::cost_matrices
