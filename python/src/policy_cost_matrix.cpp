// TransportNetwork._cost_matrix_with_access: the street-policy cost matrix
// between points from their reduced access and egress rows.
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cost_columns.hpp"
#include "errors.hpp"
#include "fare_tables.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/cost_matrix.hpp"
#include "pelmor_network/queries/policy_costs.hpp"
#include "point_results.hpp"
#include "reports.hpp"
#include "street_modes.hpp"
#include "worker_pools.hpp"

namespace pelmor_py::policy_cost_matrix {

namespace {

namespace queries = pelmor_network::queries;
using network::ReadAccess;
using namespace params;

// (stop id, seconds, vehicle_network_m, vehicle_connector_m, walk_m, factor,
// transfer_network_m, transfer_total_m, transfer_rental).
using ReducedRow = std::tuple<std::string, std::uint32_t, double, double, double, double, double, double, bool>;
using ReducedRows = std::vector<std::vector<ReducedRow>>;
// (mode, budget, rental factor).
using TransferMode = std::tuple<std::string, double, double>;

// Argument spec of the method: its order fixes the positional order seen from Python and the order
// of the structured binding in cost_matrix_with_access, so a parameter added or moved here must be
// mirrored there.
constexpr auto kCostMatrixWithAccess =
    method("_cost_matrix_with_access", Required<ReducedRows>{"access_rows"}, Required<ReducedRows>{"egress_rows"},
           streets::kOrigins, streets::kDestinations, kDate, Required<std::string>{"departure"}, kFactors,
           Required<double>{"walk_budget"}, kMaxTransfersRequired, kExcludeRoutes, kExcludeTrips, kExcludeStops,
           Default<bool>{"geometries", false}, NoneDefault<TransferMode>{"transfer_mode"},
           NoneDefault<std::string>{"direct_mode"}, fare_tables::kFares, kWorkers);

// Converts the Python tuples into engine rows, keeping one inner list per point and each list in
// caller order; stop ids are moved out, so `rows` is spent. The seven trailing fields go, in tuple
// order, into the third member, e.g. ("s1", 120, 800.0, 50.0, 200.0, 0.1, 0.0, 0.0, false) becomes
// {"s1", 120, {800, 50, 200, 0.1, 0, 0, false}}.
std::vector<std::vector<queries::ReducedStreetRow>> reduced_rows(ReducedRows&& rows) {
  std::vector<std::vector<queries::ReducedStreetRow>> out;
  out.reserve(rows.size());
  for (auto& list : rows) {
    // The inner vector is added before it is filled, so a point with no rows still gets an empty
    // list and row i stays aligned with point i.
    auto& converted = out.emplace_back();
    converted.reserve(list.size());
    for (auto& [stop_id, seconds, vehicle_network_m, vehicle_connector_m, walk_m, factor, transfer_network_m,
                transfer_total_m, transfer_rental] : list)
      converted.push_back({std::move(stop_id),
                           seconds,
                           {vehicle_network_m, vehicle_connector_m, walk_m, factor, transfer_network_m,
                            transfer_total_m, transfer_rental}});
  }
  return out;
}

// Parses and builds the query with the interpreter lock held, runs the engine with it released,
// then builds the result dict once the lock is held again.
PyObject* cost_matrix_with_access(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kCostMatrixWithAccess.parse(args, nargs, kwnames);
    auto [access_rows, egress_rows, origins, destinations, date, departure, factor_rows, walk_budget, max_transfers,
          exclude_routes, exclude_trips, exclude_stops, geometries, transfer_mode, direct_mode, fares, workers] =
        kCostMatrixWithAccess.extract(a);
    // `net` is dereferenced inside the released call below, so it must stay alive until that call
    // returns.
    ReadAccess net(self);
    std::optional<queries::PolicyTransferMode> mode;
    // With no transfer_mode, `mode` stays empty and the search uses the base footpaths rather than
    // a merged street-policy set.
    if (transfer_mode) {
      auto& [name, budget, rental_factor] = *transfer_mode;
      mode = queries::PolicyTransferMode{std::move(name), budget, rental_factor};
    }
    // Everything is moved into the query in PolicyCostQuery's field order; after this only
    // `geometries` and `workers` among the extracted locals are still read.
    const queries::PolicyCostQuery query{
        reduced_rows(std::move(access_rows)),
        reduced_rows(std::move(egress_rows)),
        streets::lat_lons(origins),
        streets::lat_lons(destinations),
        std::move(date),
        std::move(departure),
        factor_pairs(std::move(factor_rows)),
        walk_budget,
        max_transfers,
        {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
        geometries,
        std::move(mode),
        std::move(direct_mode),
        fare_tables::reader(fares)};
    // The Reporting handed to the query is valid only while `reports` lives, so it must be
    // declared before the released call and outlive it.
    logging::QueryReports reports;
    // Only engine work runs without the lock; the result is checked and converted after the lock
    // is taken back.
    auto result = released([&] {
      return queries::cost_matrix_with_access(*net, query, workers::pool_of("cost_matrix_with_access", workers),
                                              reports.reporting());
    });
    // A refused query becomes a Python error here, with the lock held again.
    queries::PolicyCostTable found = or_raise(std::move(result));
    // The unsnapped arrays are moved out before policy_cost_rows_dict consumes the table, then
    // added as the dict's last two keys.
    auto from = std::move(found.unsnapped_from);
    auto to = std::move(found.unsnapped_to);
    Ref dict = cost_columns::policy_cost_rows_dict(std::move(found), geometries);
    point_results::put_unsnapped(dict, std::move(from), std::move(to));
    return dict;
  });
}

const std::string kCostMatrixWithAccessDoc = kCostMatrixWithAccess.doc(
    "Costs of the fastest journey between coordinate points under a street\n"
    "policy, in long format, from caller-reduced street rows.\n\n"
    "``access_rows`` (one list per origin) and ``egress_rows`` (one per\n"
    "destination) hold ``(stop_id, seconds, vehicle_network_m,\n"
    "vehicle_connector_m, walk_m, factor, transfer_network_m,\n"
    "transfer_total_m, transfer_rental)``: the street seconds between the\n"
    "point and the stop and the facts of the winning choice. One RAPTOR\n"
    "search per origin runs in parallel with the interpreter lock released,\n"
    "seeded with the rows' seconds, over the base footpaths or the merged\n"
    "street-policy set of ``transfer_mode`` (mode, budget, grams per rental\n"
    "metre). The street part of each journey is then added from the rows of\n"
    "its access and egress stops: walked metres to \"walk_distance\", vehicle\n"
    "and transfer-edge metres to \"street_distance\", vehicle grams\n"
    "(metres / 1000 x factor) and rental grams to \"emissions\". With\n"
    "``direct_mode`` the direct street trip of that mode (within\n"
    "``walk_budget`` seconds) takes the place of a slower journey, or of an\n"
    "equally fast one that rides, and a destination reached only that way\n"
    "gains a walking row; the rows of each origin then come by \"to\".\n\n"
    "Returns the columns of ``travel_cost_matrix_from_points`` without\n"
    "pieces (\"fare\" prices the rides only), then \"street_distance\",\n"
    "\"access_stop\", \"egress_stop\", \"rental_transfers\", \"rental_minutes\",\n"
    "\"unsnapped_from\" and \"unsnapped_to\" (the points the direct mode did\n"
    "not snap; empty without it). Needs trip distances. Internal.");

PyMethodDef kMethods[] = {kCostMatrixWithAccess.def(&cost_matrix_with_access, kCostMatrixWithAccessDoc)};
MethodTable kTable{kMethods, {}};
// register_table runs when kRegistered is initialized, during static initialization, which
// attaches this method to the TransportNetwork class.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::policy_cost_matrix
