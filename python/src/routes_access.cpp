// Journeys and travel times from caller-supplied access and egress tables,
// for callers that work out the street parts themselves:
// TransportNetwork._route_with_access, _reverse_route_with_access,
// _time_matrix_with_access and _travel_times_with_access.
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "journeys.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/access_tables.hpp"
#include "worker_pools.hpp"

namespace pelmor_py::routes_access {

namespace {

namespace queries = pelmor_network::queries;
using network::ReadAccess;
using queries::OffsetRow;
using namespace params;

using TransferMode = std::tuple<std::string, double>;

// None stays nullopt, which the queries treat as the base footpaths. Otherwise the (mode, budget)
// tuple is copied into the query layer's struct, e.g. ("walk", 600.0) becomes {"walk", 600.0}.
std::optional<queries::TransferMode> transfer_mode_of(const std::optional<TransferMode>& mode) {
  if (!mode) return std::nullopt;
  return queries::TransferMode{std::get<0>(*mode), std::get<1>(*mode)};
}

// One descriptor shared by _route_with_access, _time_matrix_with_access and
// _travel_times_with_access; it defaults to None.
constexpr NoneDefault<TransferMode> kTransferMode{"transfer_mode"};

// The forward form requires max_transfers and defaults geometries to true. Its access and egress
// rows are lists of (stop id, seconds) tuples.
constexpr auto kRouteWithAccess =
    method("_route_with_access", Required<OffsetRow>{"access"}, Required<OffsetRow>{"egress"}, kDate,
           Required<std::string>{"departure"}, kMaxTransfersRequired, kExcludeRoutes, kExcludeTrips, kExcludeStops,
           Default<bool>{"geometries", true}, kTransferMode);

// Same parse, ReadAccess, query, released, convert sequence as the stop methods; the ten names in
// the binding follow kRouteWithAccess's order.
PyObject* route_with_access(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kRouteWithAccess.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [access, egress, date, departure, max_transfers, exclude_routes, exclude_trips, exclude_stops, geometries,
          transfer_mode] = kRouteWithAccess.extract(a);

    // AccessRouteQuery takes its fields in declaration order. The exclusion lists are grouped in
    // braces, and the optional transfer mode comes last after conversion.
    const queries::AccessRouteQuery query{
        std::move(access), std::move(egress),
        std::move(date),   std::move(departure),
        max_transfers,     {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
        geometries,        transfer_mode_of(transfer_mode)};
    // net and query are captured by reference and stay alive for the whole released call.
    auto journeys = released([&] { return queries::route_with_access(*net, query); });
    return journeys::journey_list(or_raise(std::move(journeys)));
  });
}

// The arrive-by form takes a deadline in place of a departure and has an optional max_transfers.
// It offers no transfer_mode and defaults geometries to false.
constexpr auto kReverseRouteWithAccess =
    method("_reverse_route_with_access", Required<OffsetRow>{"access"}, Required<OffsetRow>{"egress"}, kDate,
           kDeadline, kMaxTransfers, kExcludeRoutes, kExcludeTrips, kExcludeStops,
           Default<bool>{"geometries", false});

PyObject* reverse_route_with_access(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kReverseRouteWithAccess.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [access, egress, date, deadline, max_transfers, exclude_routes, exclude_trips, exclude_stops, geometries] =
        kReverseRouteWithAccess.extract(a);

    // The deadline fills the departure slot of the shared AccessRouteQuery, and the transfer mode
    // is fixed to nullopt, so this query always runs over the base footpaths.
    const queries::AccessRouteQuery query{
        std::move(access), std::move(egress),
        std::move(date),   std::move(deadline),
        max_transfers,     {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
        geometries,        std::nullopt};
    // reverse_route_with_access reads the departure slot as the arrival deadline.
    auto journeys = released([&] { return queries::reverse_route_with_access(*net, query); });
    return journeys::journey_list(or_raise(std::move(journeys)));
  });
}

// One access row per origin and one egress row per destination; router and workers are extra
// arguments that only the matrix and travel-times forms take.
constexpr auto kTimeMatrixWithAccess =
    method("_time_matrix_with_access", Required<std::vector<OffsetRow>>{"access_rows"},
           Required<std::vector<OffsetRow>>{"egress_rows"}, kDate, Required<std::string>{"departure"},
           kMaxTransfersRequired, kExcludeRoutes, kExcludeTrips, kExcludeStops, kTransferMode, kRouter, kWorkers);

PyObject* time_matrix_with_access(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kTimeMatrixWithAccess.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [access_rows, egress_rows, date, departure, max_transfers, exclude_routes, exclude_trips, exclude_stops,
          transfer_mode, router, workers] = kTimeMatrixWithAccess.extract(a);

    // The two row lists are moved into the query rather than copied.
    const queries::AccessMatrixQuery query{
        std::move(access_rows),
        std::move(egress_rows),
        std::move(date),
        std::move(departure),
        max_transfers,
        {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
        transfer_mode_of(transfer_mode),
        std::move(router)};
    // The worker pool comes from pool_of with this method's name and the workers argument, and is
    // used inside the released call. The result keeps one row per origin and one cell per
    // destination, in input order.
    auto matrix = released([&] {
      return queries::time_matrix_with_access(*net, query, workers::pool_of("time_matrix_with_access", workers));
    });
    // List building starts only after the lock-free part is done and or_raise has accepted the
    // matrix. The range-for keeps or_raise's result alive for the whole loop.
    Ref list = check(PyList_New(0));
    for (const auto& row : or_raise(std::move(matrix))) {
      Ref cells = check(PyList_New(0));
      // An unreachable destination (empty cell) becomes None; a reached one becomes its seconds.
      // Cells are appended in destination order, so index j of each inner list is egress row j.
      for (const auto& cell : row) append(cells, cell ? to_py(*cell) : none());
      append(list, std::move(cells));
    }
    return list;
  });
}

// Here router comes before transfer_mode, so the binding below follows this order, not the order
// of kTimeMatrixWithAccess.
constexpr auto kTravelTimesWithAccess =
    method("_travel_times_with_access", Required<OffsetRow>{"access"}, kDate, Required<std::string>{"departure"},
           kMaxTransfersRequired, kRouter, kTransferMode, kExcludeRoutes, kExcludeTrips, kExcludeStops, kWorkers);

PyObject* travel_times_with_access(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kTravelTimesWithAccess.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [access, date, departure, max_transfers, router, transfer_mode, exclude_routes, exclude_trips, exclude_stops,
          workers] = kTravelTimesWithAccess.extract(a);

    // AccessTimesQuery has yet another field order: router, then transfer mode, then exclusions
    // last. The initialiser follows the struct, not the parameter list.
    const queries::AccessTimesQuery query{
        std::move(access),
        std::move(date),
        std::move(departure),
        max_transfers,
        std::move(router),
        transfer_mode_of(transfer_mode),
        {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)}};
    // The pool is named after this method so that its workers are chosen separately from those of
    // the matrix.
    auto times = released([&] {
      return queries::travel_times_with_access(*net, query, workers::pool_of("travel_times_with_access", workers));
    });
    // stop_times_dict builds the {public stop id: seconds} dict; unreachable stops are left out.
    return journeys::stop_times_dict(or_raise(std::move(times)));
  });
}

// The leading underscore and the word Internal mark these four methods as helpers for Python-side
// code rather than public API.
const std::string kRouteWithAccessDoc = kRouteWithAccess.doc(
    "Pareto journeys from caller-supplied access and egress tables at one\n"
    "departure: ``access`` and ``egress`` are (stop id, seconds) rows, the\n"
    "street parts the caller worked out itself. One search over the base\n"
    "footpaths, or over the merged street-policy transfer set bound to\n"
    "``transfer_mode`` (mode, budget), runs with the interpreter lock\n"
    "released. Journeys come sorted by departure, then rides; access and\n"
    "egress legs carry no distance or street geometry. Internal.");
const std::string kReverseRouteWithAccessDoc = kReverseRouteWithAccess.doc(
    "The arrive-by twin of ``_route_with_access``: the latest-departure\n"
    "journeys from the access stops to the egress stops arriving by\n"
    "``deadline`` (fewest rides, then earliest arrival, breaking ties),\n"
    "latest departure first, over the base footpaths; each is rebuilt by a\n"
    "forward search over the same tables. The walk-only alternative is the\n"
    "caller's to place. Internal.");
const std::string kTimeMatrixWithAccessDoc = kTimeMatrixWithAccess.doc(
    "Travel times from caller-supplied access tables (one per origin) to\n"
    "caller-supplied egress tables (one per destination), leaving at\n"
    "``departure``: one search per origin in parallel with the interpreter\n"
    "lock released, folded over every destination's egress pairs. Returns\n"
    "a list per origin of seconds per destination, None where unreachable.\n"
    "Relaxes the base footpaths or the street-policy set of\n"
    "``transfer_mode``; ``router`` chooses RAPTOR or TBTR as the travel-time\n"
    "matrix does. Internal.");
const std::string kTravelTimesWithAccessDoc = kTravelTimesWithAccess.doc(
    "Earliest-arrival travel times from one origin's caller-supplied access\n"
    "table to every stop, as a dict from public stop id to seconds\n"
    "(unreachable stops absent), over the base footpaths or the\n"
    "street-policy set of ``transfer_mode``. Internal.");

// Lists all four access-table methods, each built from its descriptor, function and docstring.
PyMethodDef kMethods[] = {
    kRouteWithAccess.def(&route_with_access, kRouteWithAccessDoc),
    kReverseRouteWithAccess.def(&reverse_route_with_access, kReverseRouteWithAccessDoc),
    kTimeMatrixWithAccess.def(&time_matrix_with_access, kTimeMatrixWithAccessDoc),
    kTravelTimesWithAccess.def(&travel_times_with_access, kTravelTimesWithAccessDoc),
};
MethodTable kTable{kMethods, {}};
// These methods join the same TransportNetwork class as those in routes.cpp, through a separate
// table registered at load time.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::routes_access
