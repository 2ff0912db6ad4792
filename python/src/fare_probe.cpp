// TransportNetwork._fare_probe: one boarding sequence priced by the compiled
// fare model, so that the surrounding package can check its own fares.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "fare_tables.hpp"
#include "network.hpp"
#include "params.hpp"

namespace pelmor_py::network {

namespace {

namespace fares = pelmor_core::fares;
using pelmor_core::timetable::StopIdx;

using BoardingList = std::vector<std::tuple<std::uint32_t, std::uint32_t>>;

constexpr auto kFareProbe = params::method("_fare_probe", params::Required<Dict>{"fares"},
                                           params::Required<BoardingList>{"legs"});

PyObject* fare_probe(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kFareProbe.parse(args, nargs, kwnames);
    auto [fares_dict, boardings] = kFareProbe.extract(a);
    ReadAccess net(self);
    const auto route_count = static_cast<std::uint32_t>(net->feed.routes.size());
    const std::uint32_t stop_count = net->timetable().stop_count;
    const fares::FareTables tables = fare_tables::read(fares_dict.object, route_count, stop_count);

    // The per-route arrays cover the network's routes and nothing beyond;
    // zone legs are priced as boarding and alighting at stop 0.
    std::vector<fares::FareLeg> legs;
    legs.reserve(boardings.size());
    for (std::size_t i = 0; i < boardings.size(); ++i) {
      const auto [route, board_time] = boardings[i];
      if (route >= route_count)
        value_error(fmt::format("legs[{}] names route position {}, but the network has {} routes", i, route,
                                route_count));
      legs.push_back(fares::FareLeg{route, StopIdx(0), StopIdx(0), board_time});
    }
    if (tables.zone() && stop_count == 0)
      value_error("zone fares price the legs at stop 0, but the network has no stops");
    return to_py(tables.price(legs));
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
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::network
