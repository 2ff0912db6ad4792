// TransportNetwork._fare_probe: one boarding sequence priced by the compiled
// fare model, so that the surrounding package can check its own fares.
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "fare_tables.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/fares.hpp"

namespace pelmor_py::network {

namespace {

namespace queries = pelmor_network::queries;

using BoardingList = std::vector<std::tuple<std::uint32_t, std::uint32_t>>;

// Takes the fares dict and a list of (route position, board time) pairs, each converted to two
// uint32 values.
constexpr auto kFareProbe = params::method("_fare_probe", params::Required<Dict>{"fares"},
                                           params::Required<BoardingList>{"legs"});

PyObject* fare_probe(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kFareProbe.parse(args, nargs, kwnames);
    auto [fares_dict, boardings] = kFareProbe.extract(a);
    // The network is opened only after both arguments have converted.
    ReadAccess net(self);
    // The route and stop counts of the network bound the fares dict: read checks stop_zone or the
    // rule tables against them and raises before any pricing happens.
    const queries::FareBounds bounds = queries::fare_bounds(*net);
    // The dict is read directly with the interpreter lock still held, because this query is not
    // run inside released as the table queries are.
    const queries::FareProbeQuery query{fare_tables::read(fares_dict.object, bounds), std::move(boardings)};
    // The engine result is unwrapped by or_raise, so a refusal is raised as its Python exception;
    // otherwise the price becomes a Python float.
    return to_py(or_raise(queries::fare_probe(*net, query)));
  });
}

const std::string kFareProbeDoc = kFareProbe.doc(
    "Price one boarding sequence of (route position, board time) pairs in\n"
    "ride order through the compiled fare calculator, for the Python-parity\n"
    "property tests. Internal.\n\n"
    "Parameters\n"
    "----------\n"
    "fares : dict\n"
    "    Fare tables in the zone form (\"stop_zone\", \"products\") or the rule\n"
    "    form (\"route_type\", \"route_fare\", \"unlimited_transfers\",\n"
    "    \"allow_same_route\", \"pair_fare\", \"max_discounted_transfers\",\n"
    "    \"transfer_allowance\", \"fare_cap\").\n"
    "legs : list of (int, int)\n"
    "    (route position, boarding time in seconds) per ride, in ride order;\n"
    "    a route position indexes the network's routes. Zone fares price\n"
    "    every ride as boarding and alighting at stop 0.\n\n"
    "Returns\n"
    "-------\n"
    "float\n"
    "    The fare; NaN when the sequence cannot be priced.");

PyMethodDef kMethods[] = {
    kFareProbe.def(&fare_probe, kFareProbeDoc),
};

MethodTable kTable{kMethods, {}};
// Registers _fare_probe as a TransportNetwork method at static initialisation.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::network
