// The multi-criteria trip-based transfer set of TransportNetwork: computing
// and storing it for one service date and one factor vector, and its getters.
#include <string>
#include <vector>

#include "errors.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/shortcuts.hpp"
#include "reports.hpp"

namespace pelmor_py::network {

namespace {

// Both parameters are shared definitions from params, so their parsing matches the other methods
// that use kDate and kFactors.
constexpr auto kComputeMctbtrTransfers =
    params::method("compute_mctbtr_transfers", params::kDate, params::kFactors);

// Computes the transfer set for one date and one factor vector. The network keeps the result, and
// Python gets None.
PyObject* compute_mctbtr_transfers(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kComputeMctbtrTransfers.parse(args, nargs, kwnames);
    auto [date, factor_rows] = kComputeMctbtrTransfers.extract(a);
    // Converts the parsed factor rows into the pair form that the query takes.
    const auto factors = params::factor_pairs(std::move(factor_rows));
    // Write access is taken after all argument work, so bad arguments fail before the network is
    // opened for writing.
    WriteAccess net(self);
    // `phases` lives in this scope, so the reporting object it hands out stays valid for the whole
    // computation inside released.
    logging::BuildPhases phases;
    // Only the query runs inside released. The result is kept and passed to or_raise afterwards,
    // outside the lambda.
    auto computed = released(
        [&] { return pelmor_network::queries::compute_mctbtr_transfers(*net, date, factors, phases.reporting()); });
    // The value that or_raise returns is discarded; the computation's effect is the set stored on
    // the network.
    or_raise(std::move(computed));
    return none();
  });
}

PyObject* has_mctbtr_transfers(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess net(self);
    // Presence alone is reported; an empty stored set still answers True.
    return to_py(net->mctbtr_transfers.has_value());
  });
}

PyObject* mctbtr_transfer_count(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess net(self);
    // Returns None when no set is stored, so None tells "no set" apart from a stored set with zero
    // transfers.
    if (!net->mctbtr_transfers) return none();
    // The count is the size of set.transfers, widened for to_py.
    return to_py(static_cast<unsigned long long>(net->mctbtr_transfers->set.transfers.size()));
  });
}

// Built from the parameter spec, so the generated signature lines follow kComputeMctbtrTransfers.
const std::string kComputeMctbtrTransfersDoc = kComputeMctbtrTransfers.doc(
    "Precompute and store the multi-criteria trip-based (McTBTR) transfer set\n"
    "of one service date and one set of emission factors.\n\n"
    "Parameters\n"
    "----------\n"
    "date : str\n"
    "    Service date \"YYYY-MM-DD\". The set covers the trips running on it\n"
    "    and the previous day's trips still running after midnight.\n"
    "factors : list of (str, float)\n"
    "    (trip_id, grams CO2e per passenger-kilometre); trips without a\n"
    "    resolved, finite factor are never ridden; a negative factor takes\n"
    "    grams away.\n\n"
    "Installed trip distances are required. The set replaces any set stored\n"
    "before. Multi-criteria queries use it only when their ``date`` is the\n"
    "same text, character for character, and their factors give every trip\n"
    "the same value, bit for bit (list order does not matter):\n"
    "``router=\"auto\"`` then runs on McTBTR, and ``router=\"tbtr\"`` skips\n"
    "computing a set of its own. Installing trip distances drops the set;\n"
    "installing footpaths keeps it. Runs in parallel on the process-wide\n"
    "pool with the interpreter lock released.");

PyMethodDef kMethods[] = {
    kComputeMctbtrTransfers.def(&compute_mctbtr_transfers, kComputeMctbtrTransfersDoc),
};

PyGetSetDef kGetters[] = {
    getter("has_mctbtr_transfers", &has_mctbtr_transfers, "Whether a McTBTR transfer set is stored."),
    getter("mctbtr_transfer_count", &mctbtr_transfer_count,
           "Trip transfers in the stored McTBTR transfer set; None when none is stored."),
};

MethodTable kTable{kMethods, kGetters};
// Registers this file's table under the same ClassId as the other TransportNetwork files.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::network
