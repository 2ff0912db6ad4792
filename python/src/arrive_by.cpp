// Arrive-by travel-time matrices between stops:
// TransportNetwork._arrive_by_time_matrix, _arrive_by_time_percentiles and
// _arrive_by_time_matrix_with_access.

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "args.hpp"
#include "logging.hpp"
#include "errors.hpp"
#include "exclusions.hpp"
#include "ids.hpp"
#include "network.hpp"
#include "numpy.hpp"
#include "params.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/reverse/matrices.hpp"
#include "pelmor_core/transfers.hpp"
#include "requests.hpp"
#include "service_masks.hpp"
#include "time_query.hpp"
#include "workers.hpp"

namespace pelmor_py::arrive_by {

namespace matrices = pelmor_core::routers::reverse::matrices;
using pelmor_core::check_invariant;
using pelmor_core::memory::ResultBuffer;
using pelmor_core::routers::common::Progress;
using pelmor_core::routers::router::Exclusions;
using pelmor_core::routers::router::Request;
using pelmor_core::timetable::StopIdx;

namespace {

using network::ReadAccess;
using network::TransportNetwork;
using ids::resolve_stops;
using requests::OffsetRow;
using namespace params;

// One request per destination: seeded from the stop, the deadline as
// departure, boarding nothing on the access side.
std::vector<Request> stop_requests(std::span<const StopIdx> destinations, const std::vector<bool>& services,
                                   const std::vector<bool>& previous_services,
                                   const std::shared_ptr<const Exclusions>& masks, std::uint32_t deadline,
                                   std::uint8_t max_transfers) {
  std::vector<Request> requests;
  requests.reserve(destinations.size());
  for (const StopIdx d : destinations)
    requests.push_back(
        requests::make_request({}, {{d, 0}}, services, previous_services, masks, deadline, max_transfers));
  return requests;
}

constexpr auto kArriveByTimeMatrix =
    method("_arrive_by_time_matrix", Required<std::vector<std::string>>{"from_stops"},
           Required<std::vector<std::string>>{"to_stops"}, kDate, kDeadline, kMaxTransfers,
           kExcludeRoutes, kExcludeTrips, kExcludeStops, kWorkers);

PyObject* arrive_by_time_matrix(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kArriveByTimeMatrix.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [from_stops, to_stops, date, deadline_text, max_transfers, exclude_routes, exclude_trips, exclude_stops, workers] =
        kArriveByTimeMatrix.extract(a);

    const std::vector<StopIdx> origins = resolve_stops(*net, from_stops);
    const std::vector<StopIdx> destinations = resolve_stops(*net, to_stops);
    const std::uint32_t deadline = or_raise(parse_clock_time("deadline", deadline_text));
    const std::vector<bool> services = service_masks::active_services(*net, date);
    const std::vector<bool> previous = service_masks::active_services_previous(*net, date);
    const auto masks = exclusions::exclusion_masks(*net, exclude_routes, exclude_trips, exclude_stops);
    const std::vector<Request> requests =
        stop_requests(destinations, services, previous, masks, deadline, max_transfers);

    ResultBuffer<std::uint32_t> cells;
    {
      NoGil released;
      cells = workers::with_workers("arrive_by_time_matrix", workers, [&] {
        return time_query::with_arrive_by_progress(requests.size(), [&](const Progress& progress) {
          return matrices::arrive_by_matrix(net->timetable(), net->reversed_transfers, requests, origins,
                                            destinations, progress);
        });
      });
    }
    return to_numpy(std::move(cells),
                    {static_cast<npy_intp>(origins.size()), static_cast<npy_intp>(destinations.size())});
  });
}

constexpr auto kArriveByTimePercentiles =
    method("_arrive_by_time_percentiles", Required<std::vector<std::string>>{"from_stops"},
           Required<std::vector<std::string>>{"to_stops"}, kDate, kArrival, kWindow, kPercentiles, kMaxTransfers,
           kExcludeRoutes, kExcludeTrips, kExcludeStops, kWorkers);

PyObject* arrive_by_time_percentiles(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kArriveByTimePercentiles.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [from_stops, to_stops, date, arrival_text, window, percentiles, max_transfers, exclude_routes, exclude_trips,
          exclude_stops, workers] =
        kArriveByTimePercentiles.extract(a);

    or_raise(validate_window(window, percentiles));
    const std::vector<StopIdx> origins = resolve_stops(*net, from_stops);
    const std::vector<StopIdx> destinations = resolve_stops(*net, to_stops);
    const std::uint32_t arrival = or_raise(parse_clock_time("arrival", arrival_text));
    const std::vector<std::uint32_t> marks = or_raise(arrival_marks(arrival, window));
    check_invariant(!marks.empty(), "a validated window has at least one mark");
    const std::vector<bool> services = service_masks::active_services(*net, date);
    const std::vector<bool> previous = service_masks::active_services_previous(*net, date);
    const auto masks = exclusions::exclusion_masks(*net, exclude_routes, exclude_trips, exclude_stops);
    const std::vector<Request> requests =
        stop_requests(destinations, services, previous, masks, marks.back(), max_transfers);

    const std::vector<std::size_t> ranks = time_query::percentile_ranks(percentiles, marks.size());

    ResultBuffer<std::uint32_t> cells;
    {
      NoGil released;
      cells = workers::with_workers("arrive_by_time_percentiles", workers, [&] {
        return time_query::with_arrive_by_progress(requests.size(), [&](const Progress& progress) {
          return matrices::arrive_by_percentiles(net->timetable(), net->reversed_transfers, requests, origins,
                                                 destinations, marks, ranks, progress);
        });
      });
    }
    return to_numpy(std::move(cells),
                    {static_cast<npy_intp>(origins.size()), static_cast<npy_intp>(destinations.size()),
                     static_cast<npy_intp>(ranks.size())});
  });
}

using requests::resolve_rows;

constexpr auto kArriveByTimeMatrixWithAccess =
    method("_arrive_by_time_matrix_with_access", Required<std::vector<OffsetRow>>{"access_rows"},
           Required<std::vector<OffsetRow>>{"egress_rows"}, kDate, kDeadline, kMaxTransfers,
           kExcludeRoutes, kExcludeTrips, kExcludeStops, kWorkers);

PyObject* arrive_by_time_matrix_with_access(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                            PyObject* kwnames) {
  return boundary([&] {
    const Args a = kArriveByTimeMatrixWithAccess.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [access_ids, egress_ids, date, deadline_text, max_transfers, exclude_routes, exclude_trips, exclude_stops,
          workers] =
        kArriveByTimeMatrixWithAccess.extract(a);

    const auto masks = exclusions::exclusion_masks(*net, exclude_routes, exclude_trips, exclude_stops);
    const std::uint32_t deadline = or_raise(parse_clock_time("deadline", deadline_text));
    const std::vector<bool> services = service_masks::active_services(*net, date);
    const std::vector<bool> previous = service_masks::active_services_previous(*net, date);
    const auto access_rows = resolve_rows(*net, access_ids);
    const auto egress_rows = resolve_rows(*net, egress_ids);

    const std::size_t origins = access_rows.size();
    const std::size_t destinations = egress_rows.size();
    std::vector<Request> requests;
    requests.reserve(destinations);
    for (const auto& row : egress_rows)
      requests.push_back(requests::make_request({}, row, services, previous, masks, deadline, max_transfers));
    matrices::AccessMatrix result;
    {
      NoGil released;
      result = workers::with_workers("arrive_by_time_matrix_with_access", workers, [&] {
        return time_query::with_arrive_by_progress(requests.size(), [&](const Progress& progress) {
          return matrices::arrive_by_access_matrix(net->timetable(), net->reversed_transfers, requests, access_rows,
                                                   egress_rows, progress);
        });
      });
    }
    const std::initializer_list<npy_intp> shape = {static_cast<npy_intp>(origins),
                                                   static_cast<npy_intp>(destinations)};
    Ref dict = check(PyDict_New());
    set_item(dict, "departure", to_numpy(std::move(result.departure), shape));
    set_item(dict, "matrix", to_numpy(std::move(result.matrix), shape));
    set_item(dict, "rounds", to_numpy(std::move(result.rounds), shape));
    set_item(dict, "access_stop", to_numpy(std::move(result.access_stop), shape));
    return dict;
  });
}

const std::string kArriveByTimeMatrixDoc = kArriveByTimeMatrix.doc(
    "The arrive-by stop-matrix core: one reverse one-to-all per\n"
    "destination stop fills a column \u2014 per cell the latest-departure\n"
    "journey arriving by the deadline (fewest rides, then earliest\n"
    "arrival, breaking ties), holding its own duration; the\n"
    "destination itself at 0. The reverse rides the closure \u2014 a\n"
    "whole-day ULTRA set is never claimed \u2014 and the Python wrapper\n"
    "owns axis validation and destination chunking. Internal until\n"
    "the arrive-by surface stabilises.");
const std::string kArriveByTimePercentilesDoc = kArriveByTimePercentiles.doc(
    "The windowed arrive-by stop-matrix core: deadlines profile at\n"
    "every minute mark in `[arrival, arrival + window)` from ONE\n"
    "reverse run per destination at the final mark \u2014 the frontier IS\n"
    "the deadline profile \u2014 and each cell holds nearest-rank\n"
    "percentiles of its per-mark durations (each mark's\n"
    "latest-departure journey's own duration; `2**32 - 1` where a\n"
    "mark is unreachable, sorting after every reachable mark).\n"
    "Internal.");
const std::string kArriveByTimeMatrixWithAccessDoc = kArriveByTimeMatrixWithAccess.doc(
    "The arrive-by twin of `_time_matrix_with_access`: caller-supplied\n"
    "per-origin access tables and per-destination egress tables, one\n"
    "reverse run per destination at a single deadline. Returns, per\n"
    "cell, the complete-journey winner's departure clock\n"
    "(`departure`), its own duration (`matrix`), its round\n"
    "(`rounds`), and the access stop it composed through\n"
    "(`access_stop`), `2**32 - 1` where unreachable; the walking\n"
    "alternative is the caller's to fold, with the same\n"
    "latest-departure rule. Internal until the policy surface\n"
    "stabilises.");

PyMethodDef kMethods[] = {
    kArriveByTimeMatrix.def(&arrive_by_time_matrix, kArriveByTimeMatrixDoc),
    kArriveByTimePercentiles.def(&arrive_by_time_percentiles, kArriveByTimePercentilesDoc),
    kArriveByTimeMatrixWithAccess.def(&arrive_by_time_matrix_with_access, kArriveByTimeMatrixWithAccessDoc),
};
MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::arrive_by
