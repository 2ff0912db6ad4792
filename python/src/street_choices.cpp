// TransportNetwork._reduced_street_offsets, _reduced_street_rows and
// _pareto_street_rows: a street policy's modes reduced per stop to the
// fastest choice or to the (seconds, grams) frontier.
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/street_choices.hpp"

namespace pelmor_py::network {

namespace {

namespace queries = pelmor_network::queries;
using namespace params;

// (mode, max_seconds, paid_rental, eligible_stops) and the frontier's form with `factor` last.
using EligibleStops = std::optional<std::vector<std::string>>;
using TimeMode = std::tuple<std::string, double, bool, EligibleStops>;
using ParetoMode = std::tuple<std::string, double, bool, EligibleStops, double>;

// Registers three TransportNetwork methods that share one argument shape: a coordinate, an egress
// flag, a list of modes, excluded stops and an optional transfer mode. choice_method builds each
// signature, and choice_query turns the parsed values into a StreetChoiceQuery through the
// overloaded policy_mode. Each method then runs its engine query under ReadAccess with the lock
// released and converts the rows into a list of tuples through row_list. Only the Pareto variant
// carries a per-mode emission factor and a transfer factor.
constexpr Required<double> kLatitude{"latitude"};
constexpr Required<double> kLongitude{"longitude"};
constexpr Required<bool> kEgress{"egress"};

// Mode is the element type of `modes`; TransferMode is the optional transfer tuple. The Pareto
// form passes the longer variants of both.
template <class Mode, class TransferMode>
constexpr auto choice_method(const char* name) {
  return method(name, kLatitude, kLongitude, kEgress, Required<std::vector<Mode>>{"modes"}, kExcludeStops,
                NoneDefault<TransferMode>{"transfer_mode"});
}

constexpr auto kOffsets = choice_method<TimeMode, std::tuple<std::string, double>>("_reduced_street_offsets");
constexpr auto kRows = choice_method<TimeMode, std::tuple<std::string, double>>("_reduced_street_rows");
// The Pareto signature uses five-element modes and a three-element transfer tuple, so its extract
// yields different types than the other two.
constexpr auto kPareto = choice_method<ParetoMode, std::tuple<std::string, double, double>>("_pareto_street_rows");

// For a time-only mode the factor slot is filled with 0.0.
queries::PolicyMode policy_mode(TimeMode m) {
  auto& [mode, max_seconds, paid_rental, eligible] = m;
  return {std::move(mode), max_seconds, paid_rental, std::move(eligible), 0.0};
}

queries::PolicyMode policy_mode(ParetoMode m) {
  auto& [mode, max_seconds, paid_rental, eligible, factor] = m;
  return {std::move(mode), max_seconds, paid_rental, std::move(eligible), factor};
}

// Signature is one of the three constants. Overload resolution on policy_mode picks the conversion
// from the mode's tuple size, and the if constexpr below reads a transfer factor only from a
// three-element transfer tuple.
template <class Signature>
queries::StreetChoiceQuery choice_query(const Signature& signature, const Args& a) {
  auto [latitude, longitude, egress, modes, exclude_stops, transfer_mode] = signature.extract(a);
  // Modes start empty and are appended below; transfer_mode starts as nullopt and transfer_factor
  // as 0.0. Without a transfer tuple both keep those values.
  queries::StreetChoiceQuery q{latitude, longitude, egress, {}, std::move(exclude_stops), std::nullopt, 0.0};
  for (auto& m : modes) q.modes.push_back(policy_mode(std::move(m)));
  if (transfer_mode) {
    q.transfer_mode = queries::TransferMode{std::get<0>(*transfer_mode), std::get<1>(*transfer_mode)};
    // Decided at compile time. For the two-element transfer tuples of the offsets and rows methods
    // this branch is not compiled, so transfer_factor stays 0.0.
    if constexpr (std::tuple_size_v<std::remove_cvref_t<decltype(*transfer_mode)>> == 3)
      q.transfer_factor = std::get<2>(*transfer_mode);
  }
  return q;
}

// An absent string becomes None, for example the via_stop of a choice that was not carried.
Ref optional_text(const std::optional<std::string>& s) { return s ? to_py(*s) : none(); }

template <class Row, class Make>
Ref row_list(const std::vector<Row>& rows, Make&& make) {
  Ref out = check(PyList_New(Py_ssize_t(rows.size())));
  // Each make(row) yields an owned Ref, and release() passes it to the list slot that
  // PyList_SET_ITEM fills.
  for (std::size_t i = 0; i < rows.size(); ++i) PyList_SET_ITEM(out.get(), Py_ssize_t(i), make(rows[i]).release());
  return out;
}

PyObject* reduced_street_offsets(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kOffsets.parse(args, nargs, kwnames);
    // The query is built from the parsed arguments before the network is locked for reading, so
    // argument conversion errors occur without holding ReadAccess.
    const auto query = choice_query(kOffsets, a);
    ReadAccess net(self);
    const auto rows = or_raise(released([&] { return queries::reduced_street_offsets(*net, query); }));
    return row_list(rows, [](const queries::ReducedOffset& r) {
      // Seven fields per row, with the link fields flattened in edge, fraction, distance order and
      // via_stop last.
      return tuple(r.stop_id, r.seconds, r.mode, r.link.edge, r.link.fraction, r.link.distance,
                   optional_text(r.via_stop));
    });
  });
}

PyObject* reduced_street_rows(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kRows.parse(args, nargs, kwnames);
    const auto query = choice_query(kRows, a);
    ReadAccess net(self);
    const auto rows = or_raise(released([&] { return queries::reduced_street_rows(*net, query); }));
    return row_list(rows, [](const queries::ReducedRow& r) {
      // Twelve fields per row, in the order the tuple is built here; via_stop is converted to text
      // or None last.
      return tuple(r.stop_id, r.seconds, r.mode, r.vehicle_network_m, r.vehicle_connector_m, r.walk_m,
                   r.transfer_network_m, r.transfer_total_m, r.transfer_rental, r.vehicle_seconds, r.transfer_seconds,
                   optional_text(r.via_stop));
    });
  });
}

PyObject* pareto_street_rows(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kPareto.parse(args, nargs, kwnames);
    const auto query = choice_query(kPareto, a);
    ReadAccess net(self);
    const auto rows = or_raise(released([&] { return queries::pareto_street_rows(*net, query); }));
    return row_list(rows, [](const queries::ParetoRow& r) {
      // Twelve fields per row; here via_stop comes before transfer_rental, unlike the row form
      // above.
      return tuple(r.stop_id, r.seconds, r.grams, r.mode, r.link.edge, r.link.fraction, r.link.distance,
                   r.vehicle_network_m, r.vehicle_connector_m, r.walk_m, optional_text(r.via_stop), r.transfer_rental);
    });
  });
}

const std::string kOffsetsDoc = kOffsets.doc(
    "A street policy's access (or, with ``egress``, egress) side reduced per\n"
    "stop to its fastest permitted choice: each mode of ``modes``\n"
    "(``(mode, max_seconds, paid_rental, eligible_stops)``, in order) by one\n"
    "street search from the coordinate, and vehicle choices carried over one\n"
    "footpath. Ties go to fewer paid rentals, then the mode declared first.\n\n"
    "Returns a list of ``(stop_id, seconds, winning_mode, link_edge,\n"
    "link_fraction, connector_meters, via_stop)`` in stop order, ``via_stop``\n"
    "being the stop a carried choice was carried from, else None. Internal.");
const std::string kRowsDoc = kRows.doc(
    "The choices of ``_reduced_street_offsets`` with their metres: a list of\n"
    "``(stop_id, seconds, winning_mode, vehicle_network_m,\n"
    "vehicle_connector_m, walk_m, transfer_network_m, transfer_total_m,\n"
    "transfer_rental, vehicle_seconds, transfer_seconds, via)`` in stop\n"
    "order. A walking mode's metres are all walked; a vehicle's are split\n"
    "into its street metres, its connectors and the carried footpath.\n"
    "Internal.");
const std::string kParetoDoc = kPareto.doc(
    "A street policy's side reduced per stop to the Pareto frontier of\n"
    "(seconds, grams CO2e): ``modes`` are ``(mode, max_seconds, paid_rental,\n"
    "eligible_stops, factor)``, the factor in grams per passenger-km of the\n"
    "mode's vehicle (NaN unresolved). Returns a list of ``(stop_id, seconds,\n"
    "grams, mode, link_edge, link_fraction, connector_meters,\n"
    "vehicle_network_m, vehicle_connector_m, walk_m, via_stop,\n"
    "transfer_rental)`` by stop, then by seconds. Internal.");

PyMethodDef kMethods[] = {
    kOffsets.def(&reduced_street_offsets, kOffsetsDoc),
    kRows.def(&reduced_street_rows, kRowsDoc),
    kPareto.def(&pareto_street_rows, kParetoDoc),
};

MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::network
