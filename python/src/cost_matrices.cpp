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
#include "exclusions.hpp"
#include "fare_tables.hpp"
#include "ids.hpp"
#include "network.hpp"
#include "params.hpp"
#include "point_queries.hpp"
#include "pelmor_network/point_cost_matrix.hpp"
#include "pelmor_network/trip_based.hpp"
#include "pelmor_network/ultra_cost_rows.hpp"
#include "pelmor_core/routers/raptor/cost_products.hpp"
#include "pelmor_core/routers/tbtr/cost_products.hpp"
#include "requests.hpp"
#include "router_choice.hpp"
#include "service_masks.hpp"
#include "street_modes.hpp"
#include "time_query.hpp"
#include "trip_factors.hpp"
#include "workers.hpp"

namespace pelmor_py::cost_matrices {

namespace {

namespace cp = pelmor_core::routers::raptor::cost_products;
using network::ReadAccess;
using pelmor_core::routers::router::Request;
using pelmor_core::timetable::StopIdx;
using time_query::TimeQuery;
using namespace params;

// The label of the worker and progress reports of every cost matrix.
constexpr std::string_view kLabel = "travel_cost_matrix";

// The door-to-door rows of every slot, slot-major, each slot reporting
// progress on its own ticker.  Runs without the interpreter lock.
std::vector<cp::CostColumns> door_to_door_rows(const pelmor_network::TransportNetwork& net,
                                               const TimeQuery& query, std::span<const StopIdx> targets,
                                               const cp::CostInputs& inputs) {
  if (!net.walking_streets) pelmor_core::invariant_failed("ultra_usable implies a street network");
  const Request prototype = time_query::prototype_request(query);
  std::vector<cp::CostColumns> rows;
  rows.reserve(query.row_count());
  for (const std::uint32_t slot : query.slots) {
    logging::ProgressTicker ticker(std::string(kLabel), query.origins.size());
    auto slot_rows = pelmor_network::ultra_cost_rows(net, *net.walking_streets, query.origins, targets, slot,
                                                           *query.door_to_door, prototype, inputs,
                                                           time_query::progress_of(ticker));
    for (auto& r : slot_rows) rows.push_back(std::move(r));
  }
  return rows;
}

// The costing options every cost matrix takes.
constexpr Default<bool> kGeometries{"geometries", false};
constexpr NoneDefault<Dict> kFares{"fares"};
constexpr Default<bool> kPieces{"pieces", false};

// The router text a cost matrix runs, refused unless "auto", "raptor" or
// "tbtr"; "raptor" with pieces, which are reconstructed from RAPTOR labels only.
std::string cost_router(std::string router, bool pieces) {
  if (router != "raptor" && router != "auto" && router != "tbtr") raise_invalid_router(router);
  return pieces ? std::string("raptor") : router;
}

// The installed tables a cost matrix prices with.
struct CostingTables {
  const pelmor_core::geometry::TripGeometry* distances = nullptr;
  std::optional<pelmor_core::fares::FareTables> fares;
  const pelmor_core::fares::FareTables* fares_or_null() const { return fares ? &*fares : nullptr; }
};

// Refused in this order: no trip distances, no leg geometries while
// geometries are asked for, the fare tables' own errors.
CostingTables costing_tables(const pelmor_network::TransportNetwork& net, bool geometries,
                             const std::optional<Dict>& fares) {
  CostingTables out{&trip_factors::installed_trip_distances(net), std::nullopt};
  if (geometries && !net.leg_geometry)
    value_error("no leg geometries installed; build the network with leg geometries enabled");
  if (fares)
    out.fares = fare_tables::read(fares->object, static_cast<std::uint32_t>(net.feed.routes.size()),
                                  net.timetable().stop_count);
  return out;
}

// One request per (slot, origin), slot-major, boarding at the origin.
std::vector<Request> stop_requests(const TimeQuery& query) {
  std::vector<Request> requests;
  requests.reserve(query.row_count());
  for (const std::uint32_t slot : query.slots)
    for (const StopIdx origin : query.origins) {
      Request request = time_query::prototype_request(query);
      request.access.assign(1, {origin, 0});
      request.departure = slot;
      requests.push_back(std::move(request));
    }
  return requests;
}

// Every stop of the network, in index order.
std::vector<StopIdx> all_stops(std::uint32_t count) {
  std::vector<StopIdx> stops(count);
  for (std::uint32_t s = 0; s < count; ++s) stops[s] = StopIdx(s);
  return stops;
}

constexpr auto kTravelCostMatrix =
    method("travel_cost_matrix", Required<std::vector<std::string>>{"from_stops"}, kDate,
           Required<Departures>{"departure"}, kFactors, kMaxTransfers,
           NoneDefault<std::vector<std::string>>{"to_stops"}, kRouter, kExcludeRoutes, kExcludeTrips, kExcludeStops,
           kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance, kGeometries, kFares, kPieces,
           kWorkers);

PyObject* travel_cost_matrix(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kTravelCostMatrix.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [from_stops, date, departure, factor_rows, max_transfers, to_stops, router, exclude_routes, exclude_trips,
          exclude_stops, walking_speed_kmph, max_walking_time, max_snap_distance, geometries, fares, pieces,
          workers] = kTravelCostMatrix.extract(a);

    router = cost_router(std::move(router), pieces);
    const CostingTables tables = costing_tables(*net, geometries, fares);

    TimeQuery query;
    query.date = date;
    query.origins = ids::resolve_stops(*net, from_stops);
    const std::vector<StopIdx> targets =
        to_stops ? ids::resolve_stops(*net, *to_stops) : all_stops(net->timetable().stop_count);
    const std::vector<double> factors = trip_factors::per_trip_factors(*net, factor_rows);
    query.slots = or_raise(departure.parsed());
    for (const std::uint32_t slot : query.slots) or_raise(within_router_clock("departure", slot));
    query.services = service_masks::active_services(*net, date);
    query.previous_services = service_masks::active_services_previous(*net, date);
    const exclusions::ExclusionLists excluded{std::move(exclude_routes), std::move(exclude_trips),
                                              std::move(exclude_stops)};
    query.exclusions = exclusions::exclusion_masks(*net, excluded);
    query.max_transfers = max_transfers;
    query.workers = workers;

    query.tbtr = router_choice::resolve_time_router(*net, router, date, excluded.any()) ==
                 router_choice::RouterChoice::Tbtr;
    if (!pieces)
      time_query::open_door_to_door(*net, query, router, excluded.any(),
                                    {walking_speed_kmph, max_walking_time, max_snap_distance});

    const cp::CostInputs inputs{factors, geometries ? &*net->leg_geometry : nullptr, tables.fares_or_null(),
                                tables.distances, geometries, pieces};
    pelmor_network::TbtrResult<cost_columns::CostTable> table;
    {
      NoGil released;
      table = workers::with_workers(kLabel, query.workers,
                                    [&]() -> pelmor_network::TbtrResult<cost_columns::CostTable> {
        std::vector<cp::CostColumns> rows;
        if (query.door_to_door) {
          rows = door_to_door_rows(*net, query, targets, inputs);
        } else {
          const std::vector<Request> requests = stop_requests(query);
          logging::ProgressTicker ticker(std::string(kLabel), requests.size());
          if (query.tbtr) {
            auto engine = pelmor_network::tbtr_engine(*net, net->transfers, query.date, query.services,
                                                            query.previous_services);
            if (!engine) return std::unexpected(engine.error());
            auto lists = pelmor_core::routers::tbtr::cost_products::cost_matrix_with_progress(
                *engine, inputs, requests, targets, time_query::progress_of(ticker));
            rows.reserve(lists.size());
            for (auto& list : lists) rows.push_back(cp::columns_of(std::move(list), inputs));
          } else {
            rows = cp::cost_matrix_with_progress<cp::CostColumns>(net->timetable(), net->transfers, requests,
                                                                  targets, inputs, time_query::progress_of(ticker));
          }
        }
        return cost_columns::gather_columns(std::move(rows), pieces);
      });
    }
    return cost_columns::cost_rows_dict(or_raise(std::move(table)), geometries, pieces);
  });
}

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
    "    factor makes the emissions of every row riding it NaN.\n"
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
    "    and the optional columns above. Trip distances must be installed.");

namespace core_points = pelmor_network::points;

// The gathered rows of a point cost matrix and its points off the walking graph.
struct PointCostTable {
  cost_columns::CostTable table;
  std::vector<std::uint32_t> unsnapped_from;
  std::vector<std::uint32_t> unsnapped_to;
};

constexpr auto kTravelCostMatrixFromPoints =
    method("travel_cost_matrix_from_points", streets::kOrigins, streets::kDestinations, kDate,
           Required<Departures>{"departure"}, kFactors, kMaxTransfers, kRouter, kExcludeRoutes, kExcludeTrips,
           kExcludeStops, kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance, kGeometries, kFares, kPieces,
           kWorkers);

PyObject* travel_cost_matrix_from_points(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                         PyObject* kwnames) {
  return boundary([&] {
    const Args a = kTravelCostMatrixFromPoints.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [origins, destinations, date, departure, factor_rows, max_transfers, router, exclude_routes, exclude_trips,
          exclude_stops, walking_speed_kmph, max_walking_time, max_snap_distance, geometries, fares, pieces,
          workers] = kTravelCostMatrixFromPoints.extract(a);

    router = cost_router(std::move(router), pieces);
    const exclusions::ExclusionLists excluded{std::move(exclude_routes), std::move(exclude_trips),
                                              std::move(exclude_stops)};
    const point_queries::EngineInputs engine = point_queries::engine_inputs(*net, router, date, excluded);
    const CostingTables tables = costing_tables(*net, geometries, fares);
    const point_queries::WalkInputs walk = point_queries::walk_inputs(walking_speed_kmph, max_walking_time,
                                                                      max_snap_distance, origins, destinations);
    const std::vector<double> factors = trip_factors::per_trip_factors(*net, factor_rows);
    const std::vector<std::uint32_t> slots = or_raise(departure.parsed());
    for (const std::uint32_t slot : slots) or_raise(within_router_clock("departure", slot));
    const Request prototype = point_queries::point_prototype(*net, date, engine, max_transfers);
    const core_points::PointQuery query{walk.from, walk.to, slots, prototype, walk.limits};
    const cp::CostInputs inputs{factors, net->leg_geometry ? &*net->leg_geometry : nullptr, tables.fares_or_null(),
                                tables.distances, geometries, pieces};

    pelmor_network::TbtrResult<PointCostTable> result;
    {
      NoGil released;
      result = workers::with_workers(
          "travel_cost_matrix_from_points", workers, [&]() -> pelmor_network::TbtrResult<PointCostTable> {
            logging::ProgressTicker ticker(std::string(kLabel), slots.size() * walk.from.size());
            auto found = point_queries::on_engine<core_points::PointCostRows>(
                *net, engine, date, prototype, [&](core_points::TripEngine tbtr) {
                  return core_points::cost_matrix_from_points(*net, *engine.streets, query, tbtr, inputs,
                                                              time_query::progress_of(ticker));
                });
            if (!found) return std::unexpected(found.error());
            std::vector<cp::CostColumns> rows;
            rows.reserve(found->rows.size());
            for (auto& list : found->rows) rows.push_back(cp::columns_of(std::move(list), inputs));
            return PointCostTable{cost_columns::gather_columns(std::move(rows), pieces),
                                  std::move(found->unsnapped_from), std::move(found->unsnapped_to)};
          });
    }
    PointCostTable found = or_raise(std::move(result));
    Ref dict = cost_columns::cost_rows_dict(std::move(found.table), geometries, pieces);
    point_queries::put_unsnapped(dict, std::move(found.unsnapped_from), std::move(found.unsnapped_to));
    return dict;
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
    "    Grams CO2e per passenger-kilometre per trip id.\n"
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
    "    Needs a street network and trip distances installed.");

PyMethodDef kMethods[] = {
    kTravelCostMatrix.def(&travel_cost_matrix, kTravelCostMatrixDoc),
    kTravelCostMatrixFromPoints.def(&travel_cost_matrix_from_points, kTravelCostMatrixFromPointsDoc)};
MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::cost_matrices
