// The ULTRA shortcut set of TransportNetwork: computing and storing it over
// the walking graph, listing it, and its count.
#include <cstdint>
#include <string>

#include "errors.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/shortcuts.hpp"

namespace pelmor_py::network {

namespace {

namespace queries = pelmor_network::queries;

// Computes, lists and counts the ULTRA shortcut set over the walking graph.
// compute_ultra_shortcuts parses a walking speed and a departure window, and max_transfer_time
// defaults to 1800 seconds. It builds a ShortcutQuery and runs the computation through released
// under write access, returning how many shortcuts were stored. ultra_shortcuts and
// ultra_shortcut_count read the stored set under read access and return None when none is stored.
// The defaults of 0 and 4294967294 form the whole-day window, which the docstring names as the
// only one queries relax.
constexpr auto kComputeUltraShortcuts = params::method(
    "compute_ultra_shortcuts", params::kWalkingSpeed, params::Default<double>{"max_transfer_time", 1800.0},
    params::Default<std::uint32_t>{"min_departure", 0},
    params::ElidedDefault<std::uint32_t>{"max_departure", 4294967294u});

PyObject* compute_ultra_shortcuts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kComputeUltraShortcuts.parse(args, nargs, kwnames);
    auto [walking_speed_kmph, max_transfer_time, min_departure, max_departure] = kComputeUltraShortcuts.extract(a);
    WriteAccess net(self);
    // The query fields follow the extraction order: speed in km/h, transfer seconds, then the
    // departure bounds.
    const queries::ShortcutQuery query{walking_speed_kmph, max_transfer_time, min_departure, max_departure};
    auto computed = released([&] { return queries::compute_ultra_shortcuts(*net, query); });
    // or_raise yields the stored shortcut count, which becomes a Python int.
    return to_py(static_cast<unsigned long long>(or_raise(std::move(computed))));
  });
}

PyObject* ultra_shortcuts(PyObject* self, PyObject*) {
  return boundary([&] {
    ReadAccess net(self);
    // The rows are optional: an empty result means no set is stored, as opposed to a stored but
    // empty list.
    const auto rows = queries::ultra_shortcut_rows(*net);
    if (!rows) return none();
    Ref out = check(PyList_New(0));
    for (const auto& [from, to, seconds, meters] : *rows)
      append(out, tuple(from, to, static_cast<unsigned long>(seconds), meters));
    return out;
  });
}

PyObject* ultra_shortcut_count(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess net(self);
    if (!net->ultra_transfers) return none();
    // Counts the stored set's edges directly rather than building the rows.
    return to_py(static_cast<unsigned long long>(net->ultra_transfers->size()));
  });
}

const std::string kComputeUltraShortcutsDoc = kComputeUltraShortcuts.doc(
    "Precompute and store the ULTRA shortcuts of the walking street network.\n\n"
    "The walks between the stops linked to the walking network (at\n"
    "``walking_speed_kmph``, each at most ``max_transfer_time`` seconds) are\n"
    "chained freely; of all the walks between two rides, only those some\n"
    "journey needs to arrive strictly earliest are kept, for journeys whose\n"
    "source departure lies in [``min_departure``, ``max_departure``] (the\n"
    "default: the whole day).\n\n"
    "Returns the number of shortcuts stored. The set replaces any earlier one;\n"
    "installing a street network drops it. Only a whole-day set (``min_departure``\n"
    "0, ``max_departure`` at least 4294967294) is relaxed by queries: door-to-door\n"
    "stop matrices and the point queries use it in place of the footpaths.\n"
    "Runs in parallel on the process-wide pool with the interpreter lock\n"
    "released.");

const char* const kUltraShortcutsDoc =
    "ultra_shortcuts($self)\n--\n\n"
    "The stored ULTRA shortcuts as (origin stop id, destination stop id,\n"
    "seconds, metres) tuples, by origin stop index and then destination stop\n"
    "index; None when none are stored.";

PyMethodDef kMethods[] = {
    kComputeUltraShortcuts.def(&compute_ultra_shortcuts, kComputeUltraShortcutsDoc),
    method_noargs("ultra_shortcuts", &ultra_shortcuts, kUltraShortcutsDoc),
};

PyGetSetDef kGetters[] = {
    getter("ultra_shortcut_count", &ultra_shortcut_count,
           "Edges of the stored ULTRA shortcut set; None when none is stored."),
};

MethodTable kTable{kMethods, kGetters};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::network
