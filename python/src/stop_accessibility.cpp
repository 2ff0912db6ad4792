// Accessibility from stops: TransportNetwork._accessibility_from_stops and
// _stop_indices.
#include <string>
#include <utility>
#include <vector>

#include "aggregate.hpp"
#include "errors.hpp"
#include "network.hpp"
#include "numpy.hpp"
#include "params.hpp"
#include "pelmor_network/queries/stop_accessibility.hpp"
#include "reports.hpp"
#include "worker_pools.hpp"

namespace pelmor_py::stop_accessibility {

namespace {

namespace queries = pelmor_network::queries;
using network::ReadAccess;
using namespace params;

// Registers two TransportNetwork methods. `_accessibility_from_stops` turns stop lists,
// opportunity weights, a schedule day, routing choices, exclusions and walking limits into one
// StopAccessibilityQuery and returns the engine's sums as a 2-D NumPy array. `_stop_indices`
// returns a plain list of integer indices. Each entry runs inside boundary, parses against its
// constexpr signature, holds a ReadAccess on the network while it works, and turns an engine error
// into a Python exception through or_raise. Registration happens during static initialisation,
// through kRegistered.
constexpr auto kAccessibilityFromStops =
    method("_accessibility_from_stops", Required<std::vector<std::string>>{"from_stops"},
           Required<std::vector<std::string>>{"destination_stops"}, access::kOpportunities, access::kFields,
           access::kBudgets, access::kDecay, access::kDecayParam, kDate, Required<std::string>{"departure"},
           kMaxTransfersRequired, Required<std::string>{"router"}, Required<std::vector<std::string>>{"exclude_routes"},
           Required<std::vector<std::string>>{"exclude_trips"}, Required<std::vector<std::string>>{"exclude_stops"},
           Required<double>{"walking_speed_kmph"}, Required<double>{"max_walking_time"},
           Required<double>{"max_snap_distance"}, kWorkers);

PyObject* accessibility_from_stops(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kAccessibilityFromStops.parse(args, nargs, kwnames);
    ReadAccess net(self);
    // The binding order must match the parameter order of kAccessibilityFromStops exactly. Several
    // neighbours share a type (three string lists, three doubles), so reordering either side
    // compiles but silently swaps values.
    auto [from_stops, destination_stops, opportunities, fields, budgets, decay, decay_param, date, departure,
          max_transfers, router, exclude_routes, exclude_trips, exclude_stops, walking_speed_kmph, max_walking_time,
          max_snap_distance, workers] = kAccessibilityFromStops.extract(a);
    // The inner braces group the aggregate's sub-records: opportunity weighting (opportunities,
    // fields, budgets, decay, decay_param), the three exclusion lists, and the walking limits
    // (speed in km/h, walking time, snap distance). Their member order is fixed by the query type.
    const queries::StopAccessibilityQuery query{
        std::move(from_stops),
        std::move(destination_stops),
        {std::move(opportunities), fields, std::move(budgets), std::move(decay), decay_param},
        std::move(date),
        std::move(departure),
        max_transfers,
        std::move(router),
        {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
        {walking_speed_kmph, max_walking_time, max_snap_distance}};
    // Created before the released call so that the reporting handle it gives out outlives the
    // query.
    logging::QueryReports reports;
    // Only the engine call runs inside released. `net` and `query` are built beforehand and stay
    // alive until it returns, and the result is unwrapped only after the call comes back.
    auto result = released([&] {
      return queries::accessibility_from_stops(*net, query, workers::pool_of("accessibility", workers),
                                               reports.reporting());
    });
    auto sums = or_raise(std::move(result));
    // The flat values become a row-major origins × width array. For example, 3 origin stops, 2
    // budgets and 2 fields give width 4 and a 3×4 array.
    return to_numpy(std::move(sums.values), {npy_intp(sums.origins), npy_intp(sums.width)});
  });
}

constexpr auto kStopIndices = method("_stop_indices", Required<std::vector<std::string>>{"stops"});

PyObject* stop_indices(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kStopIndices.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [stops] = kStopIndices.extract(a);
    // Unlike the accessibility query, this lookup is not wrapped in released. An unknown or
    // malformed stop id surfaces through or_raise.
    const auto indices = or_raise(queries::stop_indices(*net, stops));
    Ref list = check(PyList_New(Py_ssize_t(indices.size())));
    for (std::size_t i = 0; i < indices.size(); ++i)
      PyList_SET_ITEM(list.get(), Py_ssize_t(i), to_py(static_cast<unsigned long>(indices[i])).release());
    return list;
  });
}

const std::string kAccessibilityFromStopsDoc = kAccessibilityFromStops.doc(
    "Internal: decay-weighted opportunity sums from origin stops on the\n"
    "time axis (seconds). The travel time to each destination stop is\n"
    "exactly `travel_time_matrix`'s for the same arguments (RAPTOR, TBTR\n"
    "or the whole-day ULTRA arm), weighed as `aggregate_opportunity_sums`\n"
    "weighs it. `opportunities` holds `fields` amounts per destination,\n"
    "destination-major; returns float64 `[origin][budget * fields]`.");
const std::string kStopIndicesDoc = kStopIndices.doc(
    "Internal: the global stop index of each stop id (plain, or\n"
    "'<feed_index>:<stop_id>' when feeds were merged), as the\n"
    "index-based methods (the catchment fields) take them.");

PyMethodDef kMethods[] = {
    kStopIndices.def(&stop_indices, kStopIndicesDoc),
    kAccessibilityFromStops.def(&accessibility_from_stops, kAccessibilityFromStopsDoc),
};
MethodTable kTable{kMethods, {}};
// The bool exists only to force register_table to run for this table at static initialisation.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::stop_accessibility
