// Street legs of TransportNetwork rebuilt in full for journeys the Python
// package assembles: _transfer_leg, _walk_between, _multimodal_leg,
// _car_park_walk_leg and _multimodal_direct_leg.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "errors.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/street_legs.hpp"

namespace pelmor_py::network {

namespace {

namespace queries = pelmor_network::queries;
using namespace params;

using Point = std::tuple<double, double>;
using TransferMode = std::tuple<std::string, double>;

// The first tuple item is taken as latitude and the second as longitude, in the order the engine's
// point pairs expect.
std::pair<double, double> lat_lon(const Point& p) { return {std::get<0>(p), std::get<1>(p)}; }

// An empty Wkb (when geometries were not asked for, or could not be drawn) becomes None; otherwise
// its raw bytes are passed as a char view.
Ref wkb_to_py(const queries::Wkb& wkb) {
  if (!wkb) return none();
  return bytes_to_py(std::string_view(reinterpret_cast<const char*>(wkb->data()), wkb->size()));
}

// seconds is cast to unsigned long to pick the integer conversion, so the result is `(seconds,
// network_m, connector_m, wkb)` or None when nothing was found.
Ref leg_to_py(const std::optional<queries::StreetLegParts>& leg) {
  if (!leg) return none();
  const auto& [seconds, network_m, connector_m, wkb] = *leg;
  return tuple(static_cast<unsigned long>(seconds), network_m, connector_m, wkb_to_py(wkb));
}

// A walk has no seconds field, so the result has three items: `(network_m, connector_m, wkb)`.
Ref walk_to_py(const std::optional<queries::WalkParts>& walk) {
  if (!walk) return none();
  const auto& [network_m, connector_m, wkb] = *walk;
  return tuple(network_m, connector_m, wkb_to_py(wkb));
}

// This is shared by all five methods as the flag that decides whether the engine builds WKB
// geometry.
constexpr Required<bool> kGeometries{"geometries"};

// transfer_mode defaults to None; when given, it is a `(name, number)` tuple that selects a rental
// footpath set in place of the base footpaths.
constexpr auto kTransferLeg =
    method("_transfer_leg", Required<std::string>{"from_stop"}, Required<std::string>{"to_stop"}, kGeometries,
           NoneDefault<TransferMode>{"transfer_mode"});

// The flow is: parse and convert every argument while holding the interpreter lock, borrow the
// network shared, run the engine query inside released, and then build Python values from the
// plain C++ result.
PyObject* transfer_leg(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kTransferLeg.parse(args, nargs, kwnames);
    auto [from_stop, to_stop, geometries, transfer_mode] = kTransferLeg.extract(a);
    ReadAccess net(self);
    std::optional<queries::TransferMode> mode;
    // When transfer_mode is absent, mode stays nullopt and the engine uses the base footpaths.
    if (transfer_mode) mode = queries::TransferMode{std::get<0>(*transfer_mode), std::get<1>(*transfer_mode)};
    // The lambda only touches C++ values that were converted beforehand, and net stays borrowed
    // until this function returns.
    auto leg = released([&] { return queries::transfer_leg(*net, from_stop, to_stop, geometries, mode); });
    // An engine error becomes a raised exception here; a successful result can still be empty,
    // which means no edge joins the two stops.
    const auto found = or_raise(std::move(leg));
    if (!found) return none();
    const auto& [seconds, meters, wkb] = *found;
    return tuple(static_cast<unsigned long>(seconds), meters, wkb_to_py(wkb));
  });
}

constexpr auto kWalkBetween =
    method("_walk_between", Required<double>{"from_latitude"}, Required<double>{"from_longitude"},
           Required<double>{"to_latitude"}, Required<double>{"to_longitude"}, Required<double>{"max_snap_distance"},
           kGeometries);

// The same sequence as transfer_leg, but the result carries no seconds, only the walk's network
// and connector metres and its optional WKB.
PyObject* walk_between(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kWalkBetween.parse(args, nargs, kwnames);
    auto [from_lat, from_lon, to_lat, to_lon, max_snap, geometries] = kWalkBetween.extract(a);
    ReadAccess net(self);
    auto walk = released([&] {
      // Each point is passed as a {latitude, longitude} pair and is snapped within max_snap.
      return queries::walk_between(*net, {from_lat, from_lon}, {to_lat, to_lon}, max_snap, geometries);
    });
    return walk_to_py(or_raise(std::move(walk)));
  });
}

constexpr auto kMultimodalLeg = method(
    "_multimodal_leg", Required<double>{"latitude"}, Required<double>{"longitude"}, Required<std::string>{"mode"},
    Required<std::string>{"stop"}, Required<std::uint32_t>{"edge"}, Required<double>{"fraction"},
    Required<double>{"connector"}, Required<bool>{"egress"}, Required<double>{"max_seconds"}, kGeometries);

// The `(edge, fraction, connector)` arguments are a stop link token taken from the reduced rows,
// and egress flips the search so it runs from the stop to the point.
PyObject* multimodal_leg(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kMultimodalLeg.parse(args, nargs, kwnames);
    auto [latitude, longitude, mode, stop, edge, fraction, connector, egress, max_seconds, geometries] =
        kMultimodalLeg.extract(a);
    ReadAccess net(self);
    // The brace order must match the field order of MultimodalLegQuery; mode and stop are moved
    // in, so they are not used after this line.
    const queries::MultimodalLegQuery query{latitude, longitude, std::move(mode), std::move(stop), edge,
                                            fraction, connector, egress,          max_seconds,     geometries};
    auto leg = released([&] { return queries::multimodal_leg(*net, query); });
    return leg_to_py(or_raise(std::move(leg)));
  });
}

constexpr auto kCarParkWalkLeg =
    method("_car_park_walk_leg", Required<double>{"latitude"}, Required<double>{"longitude"},
           Required<std::string>{"stop"}, Required<double>{"max_snap_distance"}, kGeometries);

// The walk runs from the car park point to the nearest walking link of stop; it yields None when
// the stop has no coordinates, the point does not snap, or no path exists.
PyObject* car_park_walk_leg(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kCarParkWalkLeg.parse(args, nargs, kwnames);
    auto [latitude, longitude, stop, max_snap, geometries] = kCarParkWalkLeg.extract(a);
    ReadAccess net(self);
    auto walk = released([&] {
      return queries::car_park_walk_leg(*net, {latitude, longitude}, stop, max_snap, geometries);
    });
    return walk_to_py(or_raise(std::move(walk)));
  });
}

constexpr auto kDirectLeg = method("_multimodal_direct_leg", Required<Point>{"origin"}, Required<Point>{"destination"},
                                   Required<std::string>{"mode"}, Required<double>{"max_seconds"}, kGeometries);

// origin and destination arrive as `(latitude, longitude)` tuples and are unpacked by lat_lon; the
// query returns the same leg shape as multimodal_leg.
PyObject* direct_leg(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kDirectLeg.parse(args, nargs, kwnames);
    auto [origin, destination, mode, max_seconds, geometries] = kDirectLeg.extract(a);
    ReadAccess net(self);
    auto leg = released([&] {
      return queries::multimodal_direct_leg(*net, lat_lon(origin), lat_lon(destination), mode, max_seconds, geometries);
    });
    return leg_to_py(or_raise(std::move(leg)));
  });
}

// The docstrings are namespace-scope strings declared before kMethods, and dynamic initialization
// within one file runs in declaration order, so they exist before the table refers to them.
const std::string kTransferLegDoc = kTransferLeg.doc(
    "The footpath edge between two stops as ``(seconds, meters, wkb)``: the\n"
    "first edge of the base footpaths (or of the rental set bound to\n"
    "``transfer_mode``), with, when ``geometries``, its walk on the walking\n"
    "street network (None when it cannot be drawn). None when no edge joins\n"
    "the stops. Internal.");
const std::string kWalkBetweenDoc = kWalkBetween.doc(
    "The walk between two points on the walking street network as\n"
    "``(network_m, connector_m, wkb)``, each point snapped within\n"
    "``max_snap_distance``; wkb only when ``geometries``. None when a point\n"
    "does not snap or no path joins them. Internal.");
const std::string kMultimodalLegDoc = kMultimodalLeg.doc(
    "One mode's directed street leg between a point and a stop's link on the\n"
    "multimodal graph (to the stop, or from it when ``egress``) as\n"
    "``(seconds, network_m, connector_m, wkb)``; wkb only when\n"
    "``geometries``. The link is the ``(edge, fraction, connector)`` token of\n"
    "the reduced rows. None when nothing is reached within ``max_seconds``.\n"
    "Internal.");
const std::string kCarParkWalkLegDoc = kCarParkWalkLeg.doc(
    "The shortest walk from a car park at a point to any walking link of a\n"
    "stop as ``(network_m, connector_m, wkb)``; wkb only when ``geometries``.\n"
    "None without the stop's coordinates, a snap or a path. Internal.");
const std::string kDirectLegDoc = kDirectLeg.doc(
    "One mode's directed street leg from ``origin`` to ``destination`` on\n"
    "the multimodal graph as ``(seconds, network_m, connector_m, wkb)``; wkb\n"
    "only when ``geometries``. None when either point does not snap within\n"
    "1600 m or nothing is reached within ``max_seconds``. Internal.");

// Each entry pairs a parameter spec with its function and docstring; the spec's name is the
// attribute name seen from Python.
PyMethodDef kMethods[] = {
    kTransferLeg.def(&transfer_leg, kTransferLegDoc),
    kWalkBetween.def(&walk_between, kWalkBetweenDoc),
    kMultimodalLeg.def(&multimodal_leg, kMultimodalLegDoc),
    kCarParkWalkLeg.def(&car_park_walk_leg, kCarParkWalkLegDoc),
    kDirectLeg.def(&direct_leg, kDirectLegDoc),
};

// This table has only methods and no getters.
MethodTable kTable{kMethods, {}};
// These leg methods join TransportNetwork, not StreetNetwork; other files register further tables
// for the same ClassId.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::network
