// Street layers and walk edges of TransportNetwork: the street, walking and
// connector layers as rows, the footpath list, and walks given as the street
// edge pieces they pass (direct, coordinate to stop, stop to stop).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "errors.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/walk_edges.hpp"
#include "street_views.hpp"

namespace pelmor_py::network {

namespace {

namespace queries = pelmor_network::queries;
using namespace params;

// (pieces, metres) of a walked path, None without one.
Ref walk_result(queries::QueryResult<queries::WalkEdges>&& result) {
  // Turns the network's street layers, footpaths and walk searches into Python lists and tuples.
  // The layer functions copy query rows into a list allocated at its final size, filling each slot
  // with PyList_SET_ITEM. That call takes ownership of the tuple that release() hands over. The
  // three walk methods parse their arguments, take read access on self, run the search through
  // released, and pass the result to walk_result. walk_result raises on a failed query and
  // otherwise yields (pieces, meters) or None. All the methods are registered on
  // ClassId::TransportNetwork through kTable.
  const auto path = or_raise(std::move(result));
  // An empty path means a point did not snap or no path joins the ends, which returns None. A
  // failed query has already raised in or_raise.
  if (!path) return none();
  // The list is allocated at its final length, so every slot must be filled before it is returned.
  // If a tuple fails mid-loop, Ref drops the partly filled list.
  Ref pieces = check(PyList_New(Py_ssize_t(path->pieces.size())));
  for (std::size_t i = 0; i < path->pieces.size(); ++i)
    PyList_SET_ITEM(pieces.get(), Py_ssize_t(i), tuple(path->pieces[i].first, path->pieces[i].second).release());
  // Each piece is (edge, fraction), with 1.0 for an edge walked whole. The meters include both
  // connectors.
  return tuple(std::move(pieces), path->meters);
}

// ---- layers and footpaths --------------------------------------------------------

Ref transfer_edges(const TransportNetwork& net) {
  // These rows come straight from the query without or_raise, so this layer has no failure path
  // here.
  const auto rows = queries::transfer_edges(net);
  Ref out = check(PyList_New(Py_ssize_t(rows.size())));
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const auto& [from, to, seconds] = rows[k];
    PyList_SET_ITEM(out.get(), Py_ssize_t(k), tuple(from, to, seconds).release());
  }
  return out;
}

Ref street_edge_layer(const TransportNetwork& net) {
  // or_raise turns a failed lookup into an error before the result is dereferenced for
  // edge_layer_rows. The multimodal graph wins when both are installed.
  return pelmor_py::streets::edge_layer_rows(*or_raise(queries::any_installed_streets(net)));
}

Ref walking_edge_layer(const TransportNetwork& net) {
  // Always reads the walking graph, so row i is walking edge i even when a multimodal graph is
  // installed.
  return pelmor_py::streets::edge_layer_rows(*or_raise(queries::installed_streets(net)));
}

Ref connector_layer(const TransportNetwork& net) {
  // The connector query can fail, unlike transfer_edges, so its result goes through or_raise
  // before the rows are copied.
  const auto rows = or_raise(queries::connector_layer(net));
  Ref out = check(PyList_New(Py_ssize_t(rows.size())));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [stop, connector, longitude, latitude] = rows[i];
    PyList_SET_ITEM(out.get(), Py_ssize_t(i), tuple(stop, connector, longitude, latitude).release());
  }
  return out;
}

// ---- walks as edge pieces --------------------------------------------------------

constexpr Required<double> kSnapDistance{"max_snap_distance"};

constexpr auto kDirectWalkEdges =
    method("_direct_walk_edges", Required<double>{"from_latitude"}, Required<double>{"from_longitude"},
           Required<double>{"to_latitude"}, Required<double>{"to_longitude"}, kSnapDistance);

PyObject* direct_walk_edges(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kDirectWalkEdges.parse(args, nargs, kwnames);
    const auto [from_lat, from_lon, to_lat, to_lon, max_snap_distance] = kDirectWalkEdges.extract(a);
    // The ReadAccess object lives until the lambda returns, so it spans the released search that
    // reads *net.
    ReadAccess net(self);
    return walk_result(released(
        [&] { return queries::direct_walk_edges(*net, from_lat, from_lon, to_lat, to_lon, max_snap_distance); }));
  });
}

constexpr auto kCoordinateStopWalkEdges =
    method("_coordinate_stop_walk_edges", Required<double>{"latitude"}, Required<double>{"longitude"},
           Required<std::uint32_t>{"stop_index"}, kSnapDistance);

PyObject* coordinate_stop_walk_edges(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kCoordinateStopWalkEdges.parse(args, nargs, kwnames);
    // The stop is given by its uint32 index, not its id.
    const auto [lat, lon, index, max_snap_distance] = kCoordinateStopWalkEdges.extract(a);
    ReadAccess net(self);
    return walk_result(
        released([&] { return queries::coordinate_stop_walk_edges(*net, lat, lon, index, max_snap_distance); }));
  });
}

constexpr auto kTransferWalkEdges =
    method("_transfer_walk_edges", Required<std::uint32_t>{"from_index"}, Required<std::uint32_t>{"to_index"});

PyObject* transfer_walk_edges(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kTransferWalkEdges.parse(args, nargs, kwnames);
    const auto [from_index, to_index] = kTransferWalkEdges.extract(a);
    ReadAccess net(self);
    // Needs no snap distance, because both ends are stops that enter the graph through their
    // stored links.
    return walk_result(released([&] { return queries::transfer_walk_edges(*net, from_index, to_index); }));
  });
}

// ---- table ---------------------------------------------------------------------

const std::string kDirectWalkEdgesDoc = kDirectWalkEdges.doc(
    "The walk between two coordinates on the walking network as ``(pieces,\n"
    "meters)``: the street edges passed in order as ``(edge, fraction)``\n"
    "(1.0 for an edge walked whole) and the length with both connectors;\n"
    "None when a point does not snap or no path joins them. Internal.");
const std::string kCoordinateStopWalkEdgesDoc = kCoordinateStopWalkEdges.doc(
    "The walk from a coordinate to a stop (a stop index) as ``(pieces,\n"
    "meters)``, or None when the coordinate does not snap, the stop has no\n"
    "link or coordinate, or no path joins them. Internal.");
const std::string kTransferWalkEdgesDoc = kTransferWalkEdges.doc(
    "The walk between two stops (stop indices) as ``(pieces, meters)``, or\n"
    "None when either lacks a link or a coordinate or no path joins them.\n"
    "Internal.");

PyMethodDef kMethods[] = {
    method_noargs("_transfer_edges", &read_method<&transfer_edges>,
                  "_transfer_edges($self)\n--\n\n"
                  "The installed footpaths as ``(from_stop_id, to_stop_id, seconds)``\n"
                  "rows, by origin stop. Internal."),
    method_noargs("_street_edge_layer", &read_method<&street_edge_layer>,
                  "_street_edge_layer($self)\n--\n\n"
                  "One ``(xs, ys, length, highway, permissions)`` row per edge of the\n"
                  "multimodal street graph when one is installed, else of the walking\n"
                  "graph; highway and permissions are None on a walking-only graph.\n"
                  "Internal."),
    method_noargs("_walking_edge_layer", &read_method<&walking_edge_layer>,
                  "_walking_edge_layer($self)\n--\n\n"
                  "One ``(xs, ys, length, highway, permissions)`` row per edge of the\n"
                  "walking graph, even beside a multimodal graph: row i is edge i of\n"
                  "the ``street_edges`` provenance of walking legs. Internal."),
    method_noargs("_connector_layer", &read_method<&connector_layer>,
                  "_connector_layer($self)\n--\n\n"
                  "One ``(stop_id, connector_m, longitude, latitude)`` row per stop link\n"
                  "of the walking graph: the connector length and the link point on the\n"
                  "street. Internal."),
    kDirectWalkEdges.def(&direct_walk_edges, kDirectWalkEdgesDoc),
    kCoordinateStopWalkEdges.def(&coordinate_stop_walk_edges, kCoordinateStopWalkEdgesDoc),
    kTransferWalkEdges.def(&transfer_walk_edges, kTransferWalkEdgesDoc),
};

// This file adds methods only, so the getter table is empty.
MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::network
