// The trip-based transfer set of TransportNetwork: computing and storing it
// for one service date, and the getters that report it.
#include <string>

#include "errors.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/shortcuts.hpp"
#include "reports.hpp"

namespace pelmor_py::network {

namespace {

// Computes and reports the trip-based (TBTR) transfer set for one service date.
// compute_tbtr_transfers parses the date, takes write access and runs the computation through
// released, with a logging::BuildPhases reporting its phases. The two getters read
// tbtr_time_transfers under read access. A new computation replaces the stored set whatever its
// date. The method and getters are registered on ClassId::TransportNetwork through kTable.
constexpr auto kComputeTbtrTransfers = params::method("compute_tbtr_transfers", params::kDate);

PyObject* compute_tbtr_transfers(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kComputeTbtrTransfers.parse(args, nargs, kwnames);
    auto [date] = kComputeTbtrTransfers.extract(a);
    WriteAccess net(self);
    // phases is created before released and outlives it, so the reporter from reporting() stays
    // valid for the whole computation.
    logging::BuildPhases phases;
    auto computed =
        released([&] { return pelmor_network::queries::compute_tbtr_transfers(*net, date, phases.reporting()); });
    // The result is checked after released returns, so a failure is raised outside the released
    // section.
    or_raise(std::move(computed));
    return none();
  });
}

PyObject* has_tbtr_transfers(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess net(self);
    return to_py(net->tbtr_time_transfers.has_value());
  });
}

PyObject* tbtr_transfer_count(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess net(self);
    // None means no set is stored, while 0 means a stored set with no transfers.
    if (!net->tbtr_time_transfers) return none();
    // The size is cast to unsigned long long so to_py yields a Python int on every platform.
    return to_py(static_cast<unsigned long long>(net->tbtr_time_transfers->set.transfers.size()));
  });
}

const std::string kComputeTbtrTransfersDoc = kComputeTbtrTransfers.doc(
    "Precompute and store the trip-based (TBTR) transfer set of one service date.\n\n"
    "Parameters\n"
    "----------\n"
    "date : str\n"
    "    Service date \"YYYY-MM-DD\". The set covers the trips running on it\n"
    "    and the previous day's trips still running after midnight.\n\n"
    "The set replaces any set stored before, for whatever date. Queries use\n"
    "it only when their ``date`` is the same text, character for character:\n"
    "``router=\"auto\"`` then runs on TBTR (without exclusions), and\n"
    "``router=\"tbtr\"`` skips computing a set of its own. The set holds the\n"
    "changes made at a stop; queries walk the installed footpaths\n"
    "themselves, so installing footpaths later keeps the set and queries\n"
    "go on using it. It pays most on bus networks and for departure\n"
    "windows (percentiles: 0.5 to 0.8 of RAPTOR's time); one-to-all rows\n"
    "over a subway's station footpaths are as fast or faster on RAPTOR. Runs in\n"
    "parallel on the process-wide pool with the interpreter lock released.");

PyMethodDef kMethods[] = {
    kComputeTbtrTransfers.def(&compute_tbtr_transfers, kComputeTbtrTransfersDoc),
};

PyGetSetDef kGetters[] = {
    getter("has_tbtr_transfers", &has_tbtr_transfers, "Whether a TBTR transfer set is stored."),
    getter("tbtr_transfer_count", &tbtr_transfer_count,
           "Trip transfers in the stored TBTR transfer set; None when none is stored."),
};

MethodTable kTable{kMethods, kGetters};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::network
