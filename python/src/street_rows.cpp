// TransportNetwork._street_access_seconds and _street_egress_seconds: one
// street mode's seconds between a coordinate and every stop's link for it.
#include <string>
#include <utility>

#include "errors.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/street_rows.hpp"

namespace pelmor_py::network {

namespace {

namespace queries = pelmor_network::queries;
using namespace params;

// This variable template gives one parameter spec per direction; the two specs share the same four
// arguments and differ only in their Python name.
template <bool Egress>
constexpr auto kStreetSeconds =
    method(Egress ? "_street_egress_seconds" : "_street_access_seconds", Required<double>{"latitude"},
           Required<double>{"longitude"}, Required<std::string>{"mode"}, Required<double>{"max_seconds"});

// A single body is instantiated twice: the access search runs from the coordinate to the stops,
// and the egress search runs from the stops to the coordinate.
template <bool Egress>
PyObject* street_seconds(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kStreetSeconds<Egress>.parse(args, nargs, kwnames);
    auto [latitude, longitude, mode, max_seconds] = kStreetSeconds<Egress>.extract(a);
    ReadAccess net(self);
    // Egress is passed as the query's direction flag, and mode is moved in.
    const queries::StreetRowQuery query{std::move(mode), Egress, latitude, longitude, max_seconds};
    // A coordinate that fails to snap comes back as an engine error, and or_raise raises it; per
    // the docstring, that raise is a ValueError.
    auto rows = or_raise(released([&] { return queries::street_row_seconds(*net, query); }));
    // One slot is created per reached stop, in the engine's stop order. Stops not reached within
    // max_seconds are absent, so the list can be shorter than the stop count.
    Ref out = check(PyList_New(Py_ssize_t(rows.size())));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& r = rows[i];
      // link.distance is the connector length in metres; each tuple is `(stop_id, seconds,
      // link_edge, link_fraction, connector_meters)`.
      PyList_SET_ITEM(out.get(), Py_ssize_t(i),
                      tuple(r.stop_id, r.seconds, r.link.edge, r.link.fraction, r.link.distance).release());
    }
    return out;
  });
}

// Each docstring is built from its own instantiation, so the signature line carries that
// direction's method name.
const std::string kAccessDoc = kStreetSeconds<false>.doc(
    "Seconds by one street mode from a coordinate to every stop's link for\n"
    "that mode on the multimodal street graph, one directed search for all.\n\n"
    "Returns a list of ``(stop_id, seconds, link_edge, link_fraction,\n"
    "connector_meters)`` in stop order, for the stops reached within\n"
    "``max_seconds`` (a linked stop on the coordinate itself takes 0). The\n"
    "coordinate snaps within 1600 m; ValueError when it does not. Internal.");
const std::string kEgressDoc = kStreetSeconds<true>.doc(
    "Seconds by one street mode from every stop's link for that mode to a\n"
    "coordinate on the multimodal street graph, one directed search for all.\n\n"
    "Returns a list of ``(stop_id, seconds, link_edge, link_fraction,\n"
    "connector_meters)`` in stop order, for the stops that reach the\n"
    "coordinate within ``max_seconds`` (a linked stop on the coordinate\n"
    "itself takes 0). The coordinate snaps within 1600 m; ValueError when it\n"
    "does not. Internal.");

// Both template instances are registered, one per direction.
PyMethodDef kMethods[] = {
    kStreetSeconds<false>.def(&street_seconds<false>, kAccessDoc),
    kStreetSeconds<true>.def(&street_seconds<true>, kEgressDoc),
};

// This table has only the two row methods.
MethodTable kTable{kMethods, {}};
// These methods belong to TransportNetwork, whose street graph these searches run on.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::network
