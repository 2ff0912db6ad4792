// Journeys and travel times from caller-supplied access and egress tables,
// for callers that work out the street parts themselves:
// TransportNetwork._route_with_access, _reverse_route_with_access,
// _time_matrix_with_access and _travel_times_with_access.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "args.hpp"
#include "network.hpp"
#include "options.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "router_choice.hpp"
#include "routes.hpp"
#include "routes_core.hpp"
#include "routes_reverse.hpp"
#include "workers.hpp"

namespace pelmor_py::routes {

namespace {

namespace raptor = pelmor_core::routers::raptor;
using network::ReadAccess;
using options::or_raise;
using pelmor_core::check_invariant;
using pelmor_core::routers::router::Exclusions;
using pelmor_core::routers::router::UNREACHED;
using pelmor_core::transfers::Transfers;

using TransferMode = std::tuple<std::string, double>;

std::optional<std::pair<std::string, double>> as_pair(const std::optional<TransferMode>& mode) {
  if (!mode) return std::nullopt;
  return std::pair(std::get<0>(*mode), std::get<1>(*mode));
}

void guard(const std::optional<TransferMode>& mode, std::span<const std::string> exclude_stops) {
  or_raise(transfer_mode_guard(as_pair(mode), exclude_stops));
}

// The footpaths a street-policy query relaxes: the base footpaths without a
// transfer mode; with one, the installed merged mode-transfer set bound to
// exactly that mode and budget.
const Transfers& policy_transfers(const TransportNetwork& net, const std::optional<TransferMode>& mode) {
  if (!mode) return net.transfers;
  const auto& [name, budget] = *mode;
  if (!net.mode_transfers)
    value_error(
        "street_policy transfers= needs the merged transfer set;                  compute it with "
        "compute_mode_transfers(mode, budget)");
  const auto& set = *net.mode_transfers;
  if (set.mode == name && set.budget == budget) return set.transfers;
  value_error(fmt::format(
      "the computed mode-transfer set is bound to ('{}', {} s), not                  ('{}', {} s); recompute with "
      "compute_mode_transfers",
      set.mode, shortest_decimal(set.budget), name, shortest_decimal(budget)));
}

// The request of a journey query over caller-given access and egress rows.
// Refusals come in this order: the rows' stop ids, the date, the exclusions.
Request table_request(const TransportNetwork& net, const OffsetRow& access, const OffsetRow& egress,
                      std::string_view date, std::span<const std::string> exclude_routes,
                      std::span<const std::string> exclude_trips, std::span<const std::string> exclude_stops,
                      std::uint32_t at, std::uint8_t max_transfers) {
  auto access_offsets = resolve_offsets(net, access);
  auto egress_offsets = resolve_offsets(net, egress);
  auto services = options::active_services(net, date);
  auto previous = options::active_services_previous(net, date);
  auto exclusions = options::exclusion_masks(net, exclude_routes, exclude_trips, exclude_stops);
  return make_request(std::move(access_offsets), std::move(egress_offsets), std::move(services), std::move(previous),
                      std::move(exclusions), at, max_transfers);
}

PyObject* route_with_access(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    Args a("_route_with_access",
           {"access", "egress", "date", "departure", "max_transfers", "exclude_routes", "exclude_trips",
            "exclude_stops", "geometries", "transfer_mode"},
           5, args, nargs, kwnames);
    ReadAccess net(self);
    const auto access = a.get<OffsetRow>(0);
    const auto egress = a.get<OffsetRow>(1);
    const auto date = a.get<std::string>(2);
    const auto departure = a.get<std::string>(3);
    const auto max_transfers = a.get<std::uint8_t>(4);
    const auto [exclude_routes, exclude_trips, exclude_stops] = options::exclusion_lists(a, 5);
    const auto geometries = a.get_or<bool>(8, true);
    const auto transfer_mode = a.maybe<TransferMode>(9);

    guard(transfer_mode, exclude_stops);
    const std::uint32_t at = or_raise(parse_time(departure));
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
      append(list, options::journey_to_dict(*net, journey, nullptr, nullptr, geometries, closure));
    return list;
  });
}

PyObject* reverse_route_with_access(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    Args a("_reverse_route_with_access",
           {"access", "egress", "date", "deadline", "max_transfers", "exclude_routes", "exclude_trips",
            "exclude_stops", "geometries"},
           4, args, nargs, kwnames);
    ReadAccess net(self);
    const auto access = a.get<OffsetRow>(0);
    const auto egress = a.get<OffsetRow>(1);
    const auto date = a.get<std::string>(2);
    const auto deadline = a.get<std::string>(3);
    const auto max_transfers = a.get_or<std::uint8_t>(4, 7);
    const auto [exclude_routes, exclude_trips, exclude_stops] = options::exclusion_lists(a, 5);
    const auto geometries = a.get_or<bool>(8, false);

    const std::uint32_t at = or_raise(parse_time(deadline));
    const Request request =
        table_request(*net, access, egress, date, exclude_routes, exclude_trips, exclude_stops, at, max_transfers);
    return reverse_route_request(*net, request, std::nullopt, geometries);
  });
}

PyObject* time_matrix_with_access(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    Args a("_time_matrix_with_access",
           {"access_rows", "egress_rows", "date", "departure", "max_transfers", "exclude_routes", "exclude_trips",
            "exclude_stops", "transfer_mode", "router", "workers"},
           5, args, nargs, kwnames);
    ReadAccess net(self);
    const auto access_rows = a.get<std::vector<OffsetRow>>(0);
    const auto egress_rows = a.get<std::vector<OffsetRow>>(1);
    const auto date = a.get<std::string>(2);
    const auto departure = a.get<std::string>(3);
    const auto max_transfers = a.get<std::uint8_t>(4);
    const auto [exclude_routes, exclude_trips, exclude_stops] = options::exclusion_lists(a, 5);
    const auto transfer_mode = a.maybe<TransferMode>(8);
    const auto router = a.get_or<std::string>(9, "auto");
    const auto workers = a.maybe<std::size_t>(10);

    guard(transfer_mode, exclude_stops);
    const std::uint32_t at = or_raise(parse_time(departure));
    const auto exclusions = options::exclusion_masks(*net, exclude_routes, exclude_trips, exclude_stops);
    const auto services = options::active_services(*net, date);
    const auto previous = options::active_services_previous(*net, date);
    std::vector<Request> requests;
    requests.reserve(access_rows.size());
    for (const OffsetRow& row : access_rows)
      requests.push_back(make_request(resolve_offsets(*net, row), {}, services, previous, exclusions, at, max_transfers));
    const auto egress = resolve_rows(*net, egress_rows);
    const Transfers& closure = policy_transfers(*net, transfer_mode);
    // Exclusions count only when they mask something.
    if (options::resolve_time_router(*net, router, date, exclusions != nullptr) == options::RouterChoice::Tbtr)
      options::raise_trip_based_unavailable();

    std::vector<std::vector<std::optional<std::uint32_t>>> matrix(requests.size());
    {
      NoGil released;
      workers::with_workers("time_matrix_with_access", workers, [&] {
        const auto& timetable = net->timetable();
        const std::size_t stops = timetable.stop_count;
        // Each search's arrivals are folded over the egress rows at once, so
        // no origin's arrival row outlives its search.
        tbb::enumerable_thread_specific<std::vector<std::optional<std::uint32_t>>> rows;
        raptor::matrices::for_each_request(
            requests.size(), {}, [&](std::size_t i, std::optional<raptor::search::Search>& slot) {
              const Request& request = requests[i];
              raptor::search::prepare_search(slot, timetable, closure, request);
              slot->run(request.departure);
              check_invariant(slot->round_count() > 0, "search always has a round");
              const auto best = slot->best_arrivals();
              check_invariant(best.size() == stops, "search row length differs from the stop count");
              auto& row = rows.local();
              row.resize(stops);
              for (std::size_t s = 0; s < stops; ++s)
                row[s] = best[s] == UNREACHED ? std::nullopt : std::optional(best[s]);
              matrix[i] = egress_fold(row, egress, request.departure);
            });
      });
    }
    Ref list = check(PyList_New(0));
    for (const auto& row : matrix) {
      Ref cells = check(PyList_New(0));
      for (const auto& cell : row) append(cells, cell ? to_py(*cell) : none());
      append(list, std::move(cells));
    }
    return list;
  });
}

PyObject* travel_times_with_access(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    Args a("_travel_times_with_access",
           {"access", "date", "departure", "max_transfers", "router", "transfer_mode", "exclude_routes",
            "exclude_trips", "exclude_stops", "workers"},
           4, args, nargs, kwnames);
    ReadAccess net(self);
    const auto access = a.get<OffsetRow>(0);
    const auto date = a.get<std::string>(1);
    const auto departure = a.get<std::string>(2);
    const auto max_transfers = a.get<std::uint8_t>(3);
    const auto router = a.get_or<std::string>(4, "auto");
    const auto transfer_mode = a.maybe<TransferMode>(5);
    const auto [exclude_routes, exclude_trips, exclude_stops] = options::exclusion_lists(a, 6);
    const auto workers = a.maybe<std::size_t>(9);

    guard(transfer_mode, exclude_stops);
    // Here a given list counts, even one that masks nothing.
    const bool lists_given = !exclude_routes.empty() || !exclude_trips.empty() || !exclude_stops.empty();
    const auto exclusions = options::exclusion_masks(*net, exclude_routes, exclude_trips, exclude_stops);
    const std::uint32_t at = or_raise(parse_time(departure));
    auto offsets = resolve_offsets(*net, access);
    auto services = options::active_services(*net, date);
    auto previous = options::active_services_previous(*net, date);
    if (options::resolve_time_router(*net, router, date, lists_given) == options::RouterChoice::Tbtr)
      options::raise_trip_based_unavailable();
    const Request request =
        make_request(std::move(offsets), {}, std::move(services), std::move(previous), exclusions, at, max_transfers);
    const Transfers& closure = policy_transfers(*net, transfer_mode);

    std::vector<std::optional<std::uint32_t>> arrivals;
    {
      NoGil released;
      arrivals = workers::with_workers("travel_times_with_access", workers, [&] {
        return raptor::Raptor{}.one_to_all(net->timetable(), closure, request);
      });
    }
    check_invariant(arrivals.size() == net->timetable().stop_count, "arrival row length differs from the stop count");
    return arrivals_dict(*net, arrivals, at);
  });
}

PyMethodDef kMethods[] = {
    method_kw("_route_with_access", &route_with_access,
              "_route_with_access($self, access, egress, date, departure, max_transfers, exclude_routes=..., "
              "exclude_trips=..., exclude_stops=..., geometries=True, transfer_mode=None)\n--\n\n"
              "Pareto journeys from caller-supplied access and egress tables at one\n"
              "departure: ``access`` and ``egress`` are (stop id, seconds) rows, the\n"
              "street parts the caller worked out itself. One search over the base\n"
              "footpaths, or over the merged street-policy transfer set bound to\n"
              "``transfer_mode`` (mode, budget), runs with the interpreter lock\n"
              "released. Journeys come sorted by departure, then rides; access and\n"
              "egress legs carry no distance or street geometry. Internal."),
    method_kw("_reverse_route_with_access", &reverse_route_with_access,
              "_reverse_route_with_access($self, access, egress, date, deadline, max_transfers=7, "
              "exclude_routes=..., exclude_trips=..., exclude_stops=..., geometries=False)\n--\n\n"
              "The arrive-by twin of ``_route_with_access``: the latest-departure\n"
              "journeys from the access stops to the egress stops arriving by\n"
              "``deadline`` (fewest rides, then earliest arrival, breaking ties),\n"
              "latest departure first, over the base footpaths; each is rebuilt by a\n"
              "forward search over the same tables. The walk-only alternative is the\n"
              "caller's to place. Internal."),
    method_kw("_time_matrix_with_access", &time_matrix_with_access,
              "_time_matrix_with_access($self, access_rows, egress_rows, date, departure, max_transfers, "
              "exclude_routes=..., exclude_trips=..., exclude_stops=..., transfer_mode=None, router=\"auto\", "
              "workers=None)\n--\n\n"
              "Travel times from caller-supplied access tables (one per origin) to\n"
              "caller-supplied egress tables (one per destination), leaving at\n"
              "``departure``: one search per origin in parallel with the interpreter\n"
              "lock released, folded over every destination's egress pairs. Returns\n"
              "a list per origin of seconds per destination, None where unreachable.\n"
              "Relaxes the base footpaths or the street-policy set of\n"
              "``transfer_mode``; ``router`` chooses RAPTOR or TBTR as the travel-time\n"
              "matrix does. Internal."),
    method_kw("_travel_times_with_access", &travel_times_with_access,
              "_travel_times_with_access($self, access, date, departure, max_transfers, router=\"auto\", "
              "transfer_mode=None, exclude_routes=..., exclude_trips=..., exclude_stops=..., workers=None)\n--\n\n"
              "Earliest-arrival travel times from one origin's caller-supplied access\n"
              "table to every stop, as a dict from public stop id to seconds\n"
              "(unreachable stops absent), over the base footpaths or the\n"
              "street-policy set of ``transfer_mode``. Internal."),
};
MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::routes
