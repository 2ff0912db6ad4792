// The rental and carried-vehicle transfer sets of TransportNetwork:
// computing them, reading a rental token or a ride back, and their bindings.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "errors.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/mode_transfers.hpp"

namespace pelmor_py::network {

namespace {

namespace queries = pelmor_network::queries;
using namespace params;

// The rental and carriage specs have identical parameter lists, which the shared compute template
// relies on.
constexpr auto kComputeMode =
    method("_compute_mode_transfers", Required<std::string>{"mode"}, Required<double>{"max_seconds"});
constexpr auto kComputeCarriage =
    method("_compute_carriage_transfers", Required<std::string>{"mode"}, Required<double>{"max_seconds"});
constexpr auto kToken =
    method("_mode_transfer_token", Required<std::string>{"from_stop"}, Required<std::string>{"to_stop"});
constexpr auto kRideLeg =
    method("_mode_transfer_ride_leg", Required<std::string>{"from_stop"}, Required<std::string>{"to_stop"});
// This is the only ride-leg spec with a third parameter: `geometries` chooses whether a shape is
// drawn.
constexpr auto kCarriageRideLeg = method("_carriage_ride_leg", Required<std::string>{"from_stop"},
                                         Required<std::string>{"to_stop"}, Required<bool>{"geometries"});

// Converts the (edges, second count) pair from either computation into a two-int tuple.
Ref counts(const std::pair<std::size_t, std::size_t>& c) {
  return tuple(static_cast<unsigned long long>(c.first), static_cast<unsigned long long>(c.second));
}

// One body serves both computations. Because both branches of each conditional are compiled, the
// two specs must parse and extract to the same types, and the two query functions must return the
// same type.
template <bool Carriage>
PyObject* compute(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    // Carriage is a compile-time constant, so the condition always picks the same spec for a given
    // instantiation.
    const Args a = Carriage ? kComputeCarriage.parse(args, nargs, kwnames) : kComputeMode.parse(args, nargs, kwnames);
    auto [mode, max_seconds] = Carriage ? kComputeCarriage.extract(a) : kComputeMode.extract(a);
    // Write access is taken after parsing, before the computation runs.
    WriteAccess net(self);
    auto computed = released([&] {
      return Carriage ? queries::compute_carriage_transfers(*net, mode, max_seconds)
                      : queries::compute_mode_transfers(*net, mode, max_seconds);
    });
    // or_raise unwraps the pair of counts, which becomes (edges, tokens) or (edges, rides)
    // depending on Carriage.
    return counts(or_raise(std::move(computed)));
  });
}

// Shared by both ride-leg methods. An empty optional becomes None, and a missing WKB becomes None
// in the shape slot.
Ref ride_leg_to_py(const std::optional<queries::RideLeg>& leg) {
  if (!leg) return none();
  const auto& [seconds, network_m, connector_m, wkb] = *leg;
  // The WKB bytes are viewed as chars through a string_view over the vector's data and size, then
  // turned into Python bytes.
  Ref shape = wkb ? bytes_to_py(std::string_view(reinterpret_cast<const char*>(wkb->data()), wkb->size())) : none();
  // The seconds are cast to unsigned long, while the two metre values are passed through as they
  // are.
  return tuple(static_cast<unsigned long>(seconds), network_m, connector_m, std::move(shape));
}

PyObject* token(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kToken.parse(args, nargs, kwnames);
    auto [from_stop, to_stop] = kToken.extract(a);
    ReadAccess net(self);
    // or_raise handles a failed query. An empty optional after that means no set, or no token for
    // this pair, and becomes None.
    const auto row = or_raise(queries::mode_transfer_token(*net, from_stop, to_stop));
    if (!row) return none();
    // The structured binding unpacks the row's seven fields by position, so the tuple order
    // follows the row's field order.
    const auto& [pickup, drop, ride_s, network_m, total_m, pre, post] = *row;
    return tuple(pickup, drop, static_cast<unsigned long>(ride_s), network_m, total_m, static_cast<unsigned long>(pre),
                 static_cast<unsigned long>(post));
  });
}

PyObject* ride_leg(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kRideLeg.parse(args, nargs, kwnames);
    auto [from_stop, to_stop] = kRideLeg.extract(a);
    ReadAccess net(self);
    // The street routing for the leg runs inside released. Its result is unwrapped only after
    // released returns.
    auto leg = released([&] { return queries::mode_transfer_ride_leg(*net, from_stop, to_stop); });
    return ride_leg_to_py(or_raise(std::move(leg)));
  });
}

PyObject* carriage_ride_leg(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kCarriageRideLeg.parse(args, nargs, kwnames);
    auto [from_stop, to_stop, geometries] = kCarriageRideLeg.extract(a);
    ReadAccess net(self);
    // `geometries` is passed through to the query, which decides whether wkb is filled.
    auto leg = released([&] { return queries::carriage_ride_leg(*net, from_stop, to_stop, geometries); });
    return ride_leg_to_py(or_raise(std::move(leg)));
  });
}

Ref binding_to_py(const std::optional<queries::Binding>& b) {
  if (!b) return none();
  // The binding unpacks into mode, budget, edges and entries, and the two counts are widened for
  // to_py.
  const auto& [mode, budget, edges, entries] = *b;
  return tuple(mode, budget, static_cast<unsigned long long>(edges), static_cast<unsigned long long>(entries));
}

// Both binding getters share binding_to_py, so a missing set reads as None for either mode.
Ref mode_binding(const TransportNetwork& net) { return binding_to_py(queries::mode_transfer_binding(net)); }
Ref carriage_binding(const TransportNetwork& net) { return binding_to_py(queries::carriage_transfer_binding(net)); }

const std::string kComputeModeDoc = kComputeMode.doc(
    "Compute and store the merged rental transfer set of a shared street\n"
    "vehicle mode over the multimodal street graph: the installed footpaths\n"
    "with rides between the stops linked for the mode folded in, at most one\n"
    "rental per transfer and the whole walk, ride and walk within\n"
    "``max_seconds``. \"wheelchair\" keeps its rides as they are. Returns\n"
    "``(edges, rental tokens)``; the set replaces any earlier one and serves\n"
    "the street-policy queries whose ``transfer_mode`` equals ``(mode,\n"
    "max_seconds)`` exactly. Internal.");
const std::string kComputeCarriageDoc = kComputeCarriage.doc(
    "Compute and store the carriage transfer set of a vehicle the traveller\n"
    "takes along: per ordered pair of stops the faster of the footpath and the\n"
    "direct ride within ``max_seconds`` (ties to walking). Returns ``(edges,\n"
    "rides)``; the set replaces any earlier one. Internal.");
const std::string kTokenDoc = kToken.doc(
    "The rental leg behind the stored rental set's edge between two stops:\n"
    "``(pickup_stop, drop_stop, ride_seconds, ride_network_m, ride_total_m,\n"
    "pre_walk_seconds, post_walk_seconds)``, or None without a set or a token\n"
    "for the pair. Internal.");
const std::string kRideLegDoc = kRideLeg.doc(
    "The ride of a rental edge drawn on the streets from its pickup to its\n"
    "drop stop: ``(seconds, network_m, connector_m, wkb)``, or None without a\n"
    "token, a link or coordinates of either stop, or a leg within the set's\n"
    "budget. The transfer's own times and metres are the token's. Internal.");
const std::string kCarriageRideLegDoc = kCarriageRideLeg.doc(
    "The carriage set's ride between two stops: ``(seconds, network_m,\n"
    "connector_m, wkb)`` with the set's seconds and metres and, with\n"
    "``geometries``, the drawn shape (else None); None for a walking edge or\n"
    "no edge. Internal.");

// Both compute entries point at the same template, instantiated once with Carriage false and once
// with it true.
PyMethodDef kMethods[] = {
    kComputeMode.def(&compute<false>, kComputeModeDoc),
    kComputeCarriage.def(&compute<true>, kComputeCarriageDoc),
    kToken.def(&token, kTokenDoc),
    kRideLeg.def(&ride_leg, kRideLegDoc),
    kCarriageRideLeg.def(&carriage_ride_leg, kCarriageRideLegDoc),
};

// These getters use the read_getter wrapper around the plain functions above.
PyGetSetDef kGetters[] = {
    getter("_mode_transfer_binding", &read_getter<&mode_binding>,
           "``(mode, budget, edges, tokens)`` of the stored rental transfer set, or None. Internal."),
    getter("_carriage_transfer_binding", &read_getter<&carriage_binding>,
           "``(mode, budget, edges, rides)`` of the stored carriage transfer set, or None. Internal."),
};

MethodTable kTable{kMethods, kGetters};
// Registered under the same ClassId as the other TransportNetwork tables.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::network
