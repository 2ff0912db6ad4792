// The McULTRA shortcut set of TransportNetwork: computing and storing it
// with its window and factors, its activation check and its getters.
#include <cstdint>
#include <string>
#include <vector>

#include "errors.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/mcultra.hpp"
#include "pelmor_network/queries/shortcuts.hpp"
#include "reports.hpp"

namespace pelmor_py::network {

namespace {

namespace queries = pelmor_network::queries;

// The positional order of the parameters is walking_speed_kmph, max_transfer_time, factors,
// min_departure, max_departure, and the extract below must unpack in exactly this order.
constexpr auto kComputeMcultraShortcuts = params::method(
    "compute_mcultra_shortcuts", params::Required<double>{"walking_speed_kmph"},
    params::Required<double>{"max_transfer_time"}, params::kFactors, params::Required<std::uint32_t>{"min_departure"},
    params::Required<std::uint32_t>{"max_departure"});

// Computes and stores the McULTRA shortcuts and returns their count to Python as an int.
PyObject* compute_mcultra_shortcuts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kComputeMcultraShortcuts.parse(args, nargs, kwnames);
    auto [walking_speed_kmph, max_transfer_time, factor_rows, min_departure, max_departure] =
        kComputeMcultraShortcuts.extract(a);
    // The factors are converted before write access is taken, so a bad factor list fails without
    // touching the network.
    const auto factors = params::factor_pairs(std::move(factor_rows));
    WriteAccess net(self);
    // ShortcutQuery is filled by position and leaves out the factors. Swapping its two doubles or
    // its two uint32 fields would go unnoticed by the compiler.
    const queries::ShortcutQuery query{walking_speed_kmph, max_transfer_time, min_departure, max_departure};
    // The query reads *net inside released. Its result is kept and passed to or_raise once
    // released returns.
    auto computed = released([&] { return queries::compute_mcultra_shortcuts(*net, query, factors); });
    // or_raise yields the shortcut count, which is widened to unsigned long long for Python.
    return to_py(static_cast<unsigned long long>(or_raise(std::move(computed))));
  });
}

// Takes only the factor list; the window and stored factors it is checked against come from the
// network.
constexpr auto kMcultraActiveFor = params::method("mcultra_active_for", params::kFactors);

PyObject* mcultra_active_for(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kMcultraActiveFor.parse(args, nargs, kwnames);
    auto [factor_rows] = kMcultraActiveFor.extract(a);
    const auto factors = params::factor_pairs(std::move(factor_rows));
    // Read access is enough because the check only compares against the stored set.
    ReadAccess net(self);
    // Whatever the query returns, after or_raise, is converted directly with to_py.
    return to_py(or_raise(queries::mcultra_active_for(*net, factors)));
  });
}

PyObject* mcultra_shortcut_count(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess net(self);
    // Returns None when no shortcut set is stored, so zero stays a real count.
    if (!net->mcultra_transfers) return none();
    return to_py(static_cast<unsigned long long>(net->mcultra_transfers->size()));
  });
}

PyObject* mcultra_window(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess net(self);
    // mcultra_window is optional on its own, so this getter can answer None independently of the
    // count getter.
    if (!net->mcultra_window) return none();
    const auto [start, end] = *net->mcultra_window;
    // The window is returned as a (start, end) tuple. For example, a stored window of (0,
    // 4294967295) comes back as that same pair.
    return tuple(static_cast<unsigned long>(start), static_cast<unsigned long>(end));
  });
}

PyObject* mcultra_factor(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess net(self);
    if (!net->mcultra_factors) return none();
    // Exposes a 64-bit fingerprint computed by factor_fingerprint, not the factor vector itself.
    // Equal fingerprints are what a caller can compare cheaply.
    return to_py(static_cast<unsigned long long>(pelmor_network::factor_fingerprint(*net->mcultra_factors)));
  });
}

const std::string kComputeMcultraShortcutsDoc = kComputeMcultraShortcuts.doc(
    "Precompute and store the emissions-aware (McULTRA) shortcuts of the\n"
    "walking street network.\n\n"
    "Like ``compute_ultra_shortcuts``, but journeys are compared on arrival\n"
    "and on grams CO2e: a walk between two rides is kept when some journey\n"
    "needs it to reach a stop with its own time-by-grams trade-off.\n"
    "``factors`` lists (trip id, grams CO2e per passenger-kilometre) pairs;\n"
    "trips without a finite factor are never ridden and a negative factor is\n"
    "refused (ValueError): the search orders grams that never fall below\n"
    "zero. Needs the trip\n"
    "distances (``set_trip_distances``) and a walking street network.\n\n"
    "Returns the number of shortcuts stored. The set replaces any earlier one\n"
    "and is stored with its window and factors; installing a street network\n"
    "or trip distances drops it. Only a whole-day set (``min_departure`` 0,\n"
    "``max_departure`` at least 4294967294) stands in for the footpaths, and\n"
    "only for emissions queries with the same factors (``mcultra_active_for``).\n"
    "Runs in parallel on the process-wide pool with the interpreter lock\n"
    "released.");

// Doc for a method that needs no write access, since it answers from the stored set.
const std::string kMcultraActiveForDoc = kMcultraActiveFor.doc(
    "Whether an emissions query with ``factors`` relaxes the stored McULTRA\n"
    "shortcuts: a whole-day set is stored and its factors, per trip, have the\n"
    "same bit patterns as these (list order does not matter).");

// The table has one entry per spec declared above, and each is paired with its doc string.
PyMethodDef kMethods[] = {
    kComputeMcultraShortcuts.def(&compute_mcultra_shortcuts, kComputeMcultraShortcutsDoc),
    kMcultraActiveFor.def(&mcultra_active_for, kMcultraActiveForDoc),
};

PyGetSetDef kGetters[] = {
    getter("mcultra_shortcut_count", &mcultra_shortcut_count,
           "Edges of the stored McULTRA shortcut set; None when none is stored."),
    getter("mcultra_window", &mcultra_window,
           "The (min_departure, max_departure) window of the stored McULTRA set; None when none is stored."),
    getter("_mcultra_factor", &mcultra_factor,
           "A 64-bit fingerprint of the stored McULTRA factor vector; None when none is stored."),
};

MethodTable kTable{kMethods, kGetters};
// Registered under the same ClassId as the other TransportNetwork tables.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::network
