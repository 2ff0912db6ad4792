// Journeys and travel times from caller-supplied access and egress tables,
// for callers that work out the street parts themselves:
// TransportNetwork._route_with_access, _reverse_route_with_access,
// _time_matrix_with_access and _travel_times_with_access.
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "access_tables.hpp"
#include "errors.hpp"
#include "exclusions.hpp"
#include "forward_journeys.hpp"
#include "journeys.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/trip_based.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "requests.hpp"
#include "reverse_journeys.hpp"
#include "router_choice.hpp"
#include "service_masks.hpp"
#include "workers.hpp"

namespace pelmor_py::routes_access {

namespace {

namespace raptor = pelmor_core::routers::raptor;
using network::ReadAccess;
using network::TransportNetwork;
using pelmor_network::TbtrResult;
using pelmor_core::routers::router::Request;
using pelmor_core::transfers::Transfers;
using requests::OffsetRow;
using namespace params;

using TransferMode = std::tuple<std::string, double>;

void guard(const std::optional<TransferMode>& mode, std::span<const std::string> exclude_stops) {
  std::optional<std::pair<std::string, double>> pair;
  if (mode) pair.emplace(std::get<0>(*mode), std::get<1>(*mode));
  or_raise(access_tables::transfer_mode_guard(pair, exclude_stops));
}

// The footpaths a street-policy query relaxes: the base footpaths without a
// transfer mode.  With one it is the merged mode-transfer set bound to that
// mode and budget, which joins with the street-vehicle transfer sets.
const Transfers& policy_transfers(const TransportNetwork& net, const std::optional<TransferMode>& mode) {
  if (!mode) return net.transfers;
  value_error(
      "street_policy transfers= needs the merged transfer set;                  compute it with "
      "compute_mode_transfers(mode, budget)");
}

// The request of a journey query over caller-given access and egress rows.
// Refusals come in this order: the rows' stop ids, the date, the exclusions.
Request table_request(const TransportNetwork& net, const OffsetRow& access, const OffsetRow& egress,
                      std::string_view date, std::span<const std::string> exclude_routes,
                      std::span<const std::string> exclude_trips, std::span<const std::string> exclude_stops,
                      std::uint32_t at, std::uint8_t max_transfers) {
  auto access_offsets = requests::resolve_offsets(net, access);
  auto egress_offsets = requests::resolve_offsets(net, egress);
  auto services = service_masks::active_services(net, date);
  auto previous = service_masks::active_services_previous(net, date);
  auto excluded = exclusions::exclusion_masks(net, exclude_routes, exclude_trips, exclude_stops);
  return requests::make_request(std::move(access_offsets), std::move(egress_offsets), std::move(services),
                                std::move(previous), std::move(excluded), at, max_transfers);
}

constexpr NoneDefault<TransferMode> kTransferMode{"transfer_mode"};

constexpr auto kRouteWithAccess =
    method("_route_with_access", Required<OffsetRow>{"access"}, Required<OffsetRow>{"egress"}, kDate,
           Required<std::string>{"departure"}, kMaxTransfersRequired, kExcludeRoutes, kExcludeTrips, kExcludeStops,
           Default<bool>{"geometries", true}, kTransferMode);

PyObject* route_with_access(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kRouteWithAccess.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [access, egress, date, departure, max_transfers, exclude_routes, exclude_trips, exclude_stops, geometries,
          transfer_mode] = kRouteWithAccess.extract(a);

    guard(transfer_mode, exclude_stops);
    const std::uint32_t at = or_raise(parse_clock_time("departure", departure));
    const Request request =
        table_request(*net, access, egress, date, exclude_routes, exclude_trips, exclude_stops, at, max_transfers);
    const Transfers& closure = policy_transfers(*net, transfer_mode);

    std::vector<pelmor_core::journey::Journey> journeys;
    {
      NoGil released;
      journeys = raptor::Raptor{}.route(net->timetable(), closure, request);
    }
    Ref list = check(PyList_New(0));
    for (const auto& journey : journeys)
      append(list, journeys::journey_to_dict(*net, journey, nullptr, geometries, closure));
    return list;
  });
}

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

    const std::uint32_t at = or_raise(parse_clock_time("deadline", deadline));
    const Request request =
        table_request(*net, access, egress, date, exclude_routes, exclude_trips, exclude_stops, at, max_transfers);
    return reverse_journeys::reverse_route_request(*net, request, std::nullopt, geometries);
  });
}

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

    guard(transfer_mode, exclude_stops);
    const std::uint32_t at = or_raise(parse_clock_time("departure", departure));
    const auto excluded = exclusions::exclusion_masks(*net, exclude_routes, exclude_trips, exclude_stops);
    const auto services = service_masks::active_services(*net, date);
    const auto previous = service_masks::active_services_previous(*net, date);
    std::vector<Request> requests;
    requests.reserve(access_rows.size());
    for (const OffsetRow& row : access_rows)
      requests.push_back(requests::make_request(requests::resolve_offsets(*net, row), {}, services, previous,
                                                excluded, at, max_transfers));
    const auto egress = requests::resolve_rows(*net, egress_rows);
    const Transfers& closure = policy_transfers(*net, transfer_mode);
    // Exclusions count only when they mask something.
    const bool tbtr = router_choice::resolve_time_router(*net, router, date, excluded != nullptr) ==
                      router_choice::RouterChoice::Tbtr;

    TbtrResult<std::vector<std::vector<std::optional<std::uint32_t>>>> folded;
    {
      NoGil released;
      folded = workers::with_workers(
          "time_matrix_with_access", workers,
          [&]() -> TbtrResult<std::vector<std::vector<std::optional<std::uint32_t>>>> {
            if (!tbtr) return raptor::matrices::egress_matrix(net->timetable(), closure, requests, egress, {});
            auto engine = pelmor_network::tbtr_engine(*net, closure, date, services, previous);
            if (!engine) return std::unexpected(engine.error());
            return engine->egress_matrix(requests, egress, {});
          });
    }
    const auto matrix = or_raise(std::move(folded));
    Ref list = check(PyList_New(0));
    for (const auto& row : matrix) {
      Ref cells = check(PyList_New(0));
      for (const auto& cell : row) append(cells, cell ? to_py(*cell) : none());
      append(list, std::move(cells));
    }
    return list;
  });
}

constexpr auto kTravelTimesWithAccess =
    method("_travel_times_with_access", Required<OffsetRow>{"access"}, kDate, Required<std::string>{"departure"},
           kMaxTransfersRequired, kRouter, kTransferMode, kExcludeRoutes, kExcludeTrips, kExcludeStops, kWorkers);

PyObject* travel_times_with_access(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kTravelTimesWithAccess.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [access, date, departure, max_transfers, router, transfer_mode, exclude_routes, exclude_trips, exclude_stops,
          workers] = kTravelTimesWithAccess.extract(a);

    guard(transfer_mode, exclude_stops);
    // Here a given list counts, even one that masks nothing.
    const bool lists_given = !exclude_routes.empty() || !exclude_trips.empty() || !exclude_stops.empty();
    const auto excluded = exclusions::exclusion_masks(*net, exclude_routes, exclude_trips, exclude_stops);
    const std::uint32_t at = or_raise(parse_clock_time("departure", departure));
    auto offsets = requests::resolve_offsets(*net, access);
    auto services = service_masks::active_services(*net, date);
    auto previous = service_masks::active_services_previous(*net, date);
    const bool tbtr =
        router_choice::resolve_time_router(*net, router, date, lists_given) == router_choice::RouterChoice::Tbtr;
    const Request request = requests::make_request(std::move(offsets), {}, std::move(services), std::move(previous),
                                                   excluded, at, max_transfers);
    const Transfers& closure = policy_transfers(*net, transfer_mode);

    TbtrResult<std::vector<std::optional<std::uint32_t>>> arrivals;
    {
      NoGil released;
      arrivals = workers::with_workers(
          "travel_times_with_access", workers, [&]() -> TbtrResult<std::vector<std::optional<std::uint32_t>>> {
            if (!tbtr) return raptor::Raptor{}.one_to_all(net->timetable(), closure, request);
            auto engine = pelmor_network::tbtr_engine(*net, closure, date, request.services,
                                                            request.previous_services);
            if (!engine) return std::unexpected(engine.error());
            return engine->one_to_all(at, request.access, max_transfers);
          });
    }
    return forward_journeys::arrivals_dict(*net, or_raise(std::move(arrivals)), at);
  });
}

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

PyMethodDef kMethods[] = {
    kRouteWithAccess.def(&route_with_access, kRouteWithAccessDoc),
    kReverseRouteWithAccess.def(&reverse_route_with_access, kReverseRouteWithAccessDoc),
    kTimeMatrixWithAccess.def(&time_matrix_with_access, kTimeMatrixWithAccessDoc),
    kTravelTimesWithAccess.def(&travel_times_with_access, kTravelTimesWithAccessDoc),
};
MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::routes_access
