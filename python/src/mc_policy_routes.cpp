// Multi-criteria journeys seeded by a street policy's label sets:
// TransportNetwork._mc_route_with_access.
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "journeys.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/mc_policy_routes.hpp"

namespace pelmor_py::mc_policy_routes {

namespace {

namespace queries = pelmor_network::queries;
using network::ReadAccess;
using namespace params;

using TransferMode = std::tuple<std::string, double, double>;  // (mode, budget, factor)

// Fifteen parameters in call order; here max_transfers uses kMaxTransfersRequired, bucket is a
// Required<double>, the factors go by trip_factors, router comes before the exclusions, and
// transfer_mode defaults to None. The binding below follows this exact order.
constexpr auto kRoute =
    method("_mc_route_with_access", Required<std::vector<queries::PolicyAccessRow>>{"access"},
           Required<std::vector<queries::PolicyEgressRow>>{"egress"}, kDate, Required<std::string>{"departure"},
           Required<std::vector<FactorRow>>{"trip_factors"}, kMaxTransfersRequired, Required<double>{"bucket"}, kSlack,
           kMaxOptions, kRouter, kExcludeRoutes, kExcludeTrips, kExcludeStops, Default<bool>{"geometries", true},
           NoneDefault<TransferMode>{"transfer_mode"});

PyObject* mc_route_with_access(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kRoute.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [access, egress, date, departure, factors, max_transfers, bucket, slack, max_options, router, exclude_routes,
          exclude_trips, exclude_stops, geometries, transfer_mode] = kRoute.extract(a);
    // transfer_mode arrives as an optional (mode, budget, factor) tuple; when given, its three
    // parts are copied in that order into a PolicyTransferMode, and when None the query gets an
    // empty mode.
    std::optional<queries::PolicyTransferMode> mode;
    if (transfer_mode)
      mode = queries::PolicyTransferMode{std::get<0>(*transfer_mode), std::get<1>(*transfer_mode),
                                         std::get<2>(*transfer_mode)};
    // Positional, in the field order of McPolicyRouteQuery; the access and egress rows are moved
    // in as extracted, with no checks made on them here.
    const queries::McPolicyRouteQuery query{
        std::move(access),
        std::move(egress),
        std::move(date),
        std::move(departure),
        params::factor_pairs(std::move(factors)),
        max_transfers,
        bucket,
        slack,
        max_options,
        std::move(router),
        {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
        geometries,
        std::move(mode)};
    // No reporting object is passed, unlike the frontier methods; the lambda reads net and query
    // by reference inside released, and or_raise unwraps the result before journey_list converts
    // it.
    auto found = released([&] { return queries::mc_route_with_access(*net, query); });
    return journeys::journey_list(or_raise(std::move(found)));
  });
}

// Built during static initialisation before kMethods, which refers to it.
const std::string kRouteDoc = kRoute.doc(
    "Multi-criteria journeys seeded by a street policy's label sets.\n\n"
    "The label sets arrive from the Pareto reduction (``_pareto_street_rows``):\n"
    "each access row (stop_id, seconds, grams, vehicle) seeds the search and\n"
    "each egress row (stop_id, seconds, grams) drains it with its street\n"
    "grams inside the (arrival, emissions bucket) dominance, on either\n"
    "multi-criteria engine, at ``departure`` alone; an access stop that is\n"
    "also an egress stop reaches the destination without a ride. 'auto'\n"
    "resolves to McTBTR when the cached multi-criteria transfer set matches\n"
    "the query's date and factors and no slack or exclusion asks for\n"
    "McRAPTOR, else McRAPTOR; the cached set concerns trips and intermediate\n"
    "transfers only, so the seeds never enter its precompute. Both engines\n"
    "relax the full transfer closure; the McULTRA shortcut set never serves a\n"
    "policy query (its witness pruning runs under bucket arithmetic at zero\n"
    "access grams, which a policy's gram offsets can re-split).\n"
    "``transfer_mode`` (mode, budget, factor) runs McRAPTOR over the merged\n"
    "mode-transfer set bound to that mode and budget. Journeys come back as\n"
    "``route_between_stops``-shaped dicts whose access and egress legs carry\n"
    "no distances. Internal until the policy surface stabilises.");

// Registered on TransportNetwork under its leading-underscore name, in the same way as the public
// methods.
PyMethodDef kMethods[] = {
    kRoute.def(&mc_route_with_access, kRouteDoc),
};
MethodTable kTable{kMethods, {}};
// Registration runs in this initialiser during static initialisation, after kMethods and kTable
// are built.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::mc_policy_routes
