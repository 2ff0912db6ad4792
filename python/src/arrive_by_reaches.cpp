// The stop reaches of an arrive-by catchment: TransportNetwork._arrive_by_reaches
// and _arrive_by_percentile_reaches.
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/arrive_by_reaches.hpp"
#include "worker_pools.hpp"

namespace pelmor_py::arrive_by_reaches {

namespace {

namespace queries = pelmor_network::queries;
using network::ReadAccess;
using namespace params;

// Parameter descriptors shared by both methods. The egress row and all three exclusion lists are
// required, so a caller must pass each one, even when it is empty.
constexpr Required<queries::OffsetRow> kEgress{"egress"};
constexpr Required<std::vector<std::string>> kRequiredExcludeRoutes{"exclude_routes"};
constexpr Required<std::vector<std::string>> kRequiredExcludeTrips{"exclude_trips"};
constexpr Required<std::vector<std::string>> kRequiredExcludeStops{"exclude_stops"};

// [(stop index, latest departure, rides, achieved arrival), ...]
Ref reach_list(const std::vector<queries::Reach>& reaches) {
  // PyList_New makes a list whose slots start empty. The loop fills every index from 0 to size - 1
  // before the list is returned, because a list with an unset slot must not reach Python.
  Ref list = check(PyList_New(Py_ssize_t(reaches.size())));
  for (std::size_t i = 0; i < reaches.size(); ++i) {
    const queries::Reach& r = reaches[i];
    // PyList_SET_ITEM steals the tuple's reference, so release hands ownership to the list. For
    // example, a reach with stop 3, departure 28800, rides 1 and arrival 30000 becomes (3, 28800,
    // 1, 30000). The list keeps the order of reaches.
    PyList_SET_ITEM(list.get(), Py_ssize_t(i),
                    tuple(static_cast<unsigned long>(r.stop), static_cast<unsigned long>(r.departure),
                          static_cast<unsigned long>(r.rides), static_cast<unsigned long>(r.arrival))
                        .release());
  }
  return list;
}

constexpr auto kArriveByReaches =
    method("_arrive_by_reaches", kEgress, kDate, kDeadline, kMaxTransfersRequired, kRequiredExcludeRoutes,
           kRequiredExcludeTrips, kRequiredExcludeStops, kWorkers);

PyObject* arrive_by_reaches(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    // Arguments are parsed before ReadAccess is made, so the network is borrowed only after
    // parsing is done. The extracted values are then moved into the query.
    const Args a = kArriveByReaches.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [egress, date, deadline, max_transfers, exclude_routes, exclude_trips, exclude_stops, workers] =
        kArriveByReaches.extract(a);
    // Aggregate initialisation is positional, so the fields follow the query's declaration order.
    // The inner braces fill the exclusions in the order routes, trips, stops.
    const queries::ArriveByReachesQuery query{
        std::move(egress),
        std::move(date),
        std::move(deadline),
        max_transfers,
        {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)}};
    // net is still in scope while the search runs inside released, so whatever it holds covers the
    // whole call. The pool is picked from the workers argument under this query's name.
    auto result = released(
        [&] { return queries::arrive_by_reaches(*net, query, workers::pool_of("arrive_by_reaches", workers)); });
    // Only the reaches of a result that passes or_raise are turned into the Python list.
    return reach_list(or_raise(std::move(result)));
  });
}

constexpr auto kArriveByPercentileReaches =
    method("_arrive_by_percentile_reaches", kEgress, kDate, kArrival, kWindow, Required<double>{"percentile"},
           kMaxTransfersRequired, kRequiredExcludeRoutes, kRequiredExcludeTrips, kRequiredExcludeStops, kWorkers);

PyObject* arrive_by_percentile_reaches(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kArriveByPercentileReaches.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [egress, date, arrival, window, percentile, max_transfers, exclude_routes, exclude_trips, exclude_stops,
          workers] = kArriveByPercentileReaches.extract(a);
    // Same positional layout as the single search, with the arrival, window and percentile in
    // place of the deadline.
    const queries::ArriveByPercentileReachesQuery query{
        std::move(egress),
        std::move(date),
        std::move(arrival),
        window,
        percentile,
        max_transfers,
        {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)}};
    auto result = released([&] {
      return queries::arrive_by_percentile_reaches(*net, query,
                                                   workers::pool_of("arrive_by_percentile_reaches", workers));
    });
    return reach_list(or_raise(std::move(result)));
  });
}

// The doc strings live at namespace scope and are declared before kMethods. Within this file they
// are therefore built first, and they live as long as the table that points at them.
const std::string kArriveByReachesDoc = kArriveByReaches.doc(
    "Internal: the stop reaches of an arrive-by catchment from ONE reverse\n"
    "search seeded at the egress stops (`(stop_id, seconds)` to the\n"
    "target). Per stop from which a journey boarding there arrives by the\n"
    "deadline, its winner (latest departure, then fewer rides, then the\n"
    "earlier arrival) as (stop index, latest departure, rides, achieved\n"
    "arrival), in ascending stop index.");
const std::string kArriveByPercentileReachesDoc = kArriveByPercentileReaches.doc(
    "Internal: `_arrive_by_reaches` over the minute marks of\n"
    "`[arrival, arrival + window)` from ONE search at the final mark: per\n"
    "stop the winner whose own duration is the nearest-rank `percentile`\n"
    "of the per-mark durations (unreachable marks sort last; the earliest\n"
    "such mark supplies it). Any window that fits the router clock.");

PyMethodDef kMethods[] = {
    kArriveByReaches.def(&arrive_by_reaches, kArriveByReachesDoc),
    kArriveByPercentileReaches.def(&arrive_by_percentile_reaches, kArriveByPercentileReachesDoc),
};
MethodTable kTable{kMethods, {}};
// The flag exists only for its initialiser: registering this file's table on TransportNetwork
// happens during static initialisation.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::arrive_by_reaches
