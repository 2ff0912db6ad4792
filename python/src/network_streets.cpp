// Street installers of TransportNetwork: the walking graph with its stop
// links, the multimodal graph, the walking hierarchy and the two internal
// attachments (elevations, street attributes) to the walking graph.
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/street_installers.hpp"
#include "street_arrays.hpp"

namespace pelmor_py::network {

namespace {

namespace queries = pelmor_network::queries;
using namespace params;

using pelmor_py::streets::Bytes;
using pelmor_py::streets::kVertexCount;
using pelmor_py::streets::kEdges;
using pelmor_py::streets::kCoordinateOffsets;
using pelmor_py::streets::kLongitudes;
using pelmor_py::streets::kLatitudes;
using pelmor_py::streets::kEdgeHighway;
using pelmor_py::streets::kEdgeSurface;
using pelmor_py::streets::kEdgeSmoothness;
using pelmor_py::streets::kEdgeFlags;
using pelmor_py::streets::kAccessForward;
using pelmor_py::streets::kAccessReverse;
using pelmor_py::streets::kFacilityForward;
using pelmor_py::streets::kFacilityReverse;
using pelmor_py::streets::kCoordinateElevations;
using pelmor_py::streets::kElevationMetadata;
using pelmor_py::streets::kCarAttributes;
using pelmor_py::streets::MultimodalArguments;
using pelmor_py::streets::multimodal_arrays;
using pelmor_py::streets::input_edges;
using LinkTuple = queries::StopLinkRow;

// ---- set_street_network --------------------------------------------------------

constexpr auto kSetStreetNetwork =
    method("set_street_network", kVertexCount, kEdges, kCoordinateOffsets, kLongitudes, kLatitudes,
           Required<std::vector<LinkTuple>>{"stop_links"});

// Installs street graphs on a TransportNetwork from Python arguments. Each installer parses its
// arguments with its params::method spec and converts them into a query struct or argument bundle.
// It then takes write access on self and passes them to a pelmor_network::queries installer.
// or_raise turns a failure into an error; success returns None. set_street_network and
// set_multimodal_streets replace whole graphs, while the two underscore methods attach elevations
// or attributes to the existing walking graph. install_walking_hierarchy builds its hierarchy
// through released while holding write access. All five are registered on
// ClassId::TransportNetwork through kTable.
PyObject* set_street_network(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kSetStreetNetwork.parse(args, nargs, kwnames);
    // The binding is not const so the vectors can be moved into the query instead of copied.
    auto [vertex_count, edges, offsets, longitudes, latitudes, link_tuples] = kSetStreetNetwork.extract(a);
    // Edges pass through input_edges, while offsets, coordinates and link tuples are moved in as
    // given. The field order must follow WalkingStreetsQuery's declaration.
    const queries::WalkingStreetsQuery query{vertex_count,          input_edges(edges),   std::move(offsets),
                                             std::move(longitudes), std::move(latitudes), std::move(link_tuples)};
    // Every argument conversion finishes before write access is taken, so a bad argument raises
    // without the network being locked.
    WriteAccess net(self);
    // The installer's result is only checked. On success the method returns None.
    or_raise(queries::set_street_network(*net, query));
    return none();
  });
}

// ---- set_multimodal_streets ----------------------------------------------------

constexpr auto kSetMultimodalStreets =
    method("set_multimodal_streets", Required<std::vector<std::string>>{"modes"}, kVertexCount, kEdges,
           kCoordinateOffsets, kLongitudes, kLatitudes, kEdgeHighway, kEdgeSurface, kEdgeSmoothness, kEdgeFlags,
           kAccessForward, kAccessReverse, kFacilityForward, kFacilityReverse, kCoordinateElevations,
           kElevationMetadata, kCarAttributes);

PyObject* set_multimodal_streets(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kSetMultimodalStreets.parse(args, nargs, kwnames);
    // The tuple holds modes first, then the remaining arrays in the order the spec lists them.
    auto extracted = kSetMultimodalStreets.extract(a);  // modes, then the multimodal arrays
    // std::apply moves the first element out as modes and the rest, in order, into the
    // MultimodalArguments aggregate. The spec's order after modes must therefore match that
    // aggregate's field order, or values land in the wrong fields.
    auto [modes, arguments] = std::apply(
        [](auto& modes, auto&... rest) {
          return std::pair{std::move(modes), MultimodalArguments{std::move(rest)...}};
        },
        extracted);
    // Unlike set_street_network, the final multimodal_arrays conversion runs after write access is
    // taken.
    WriteAccess net(self);
    auto arrays = multimodal_arrays(std::move(arguments));
    // modes are stored as given. Per the docstring, the install also drops the rental and carriage
    // transfer sets.
    or_raise(queries::set_multimodal_streets(*net, std::move(modes), std::move(arrays)));
    return none();
  });
}

// ---- _install_elevations, _install_street_attributes -----------------------------

constexpr auto kInstallElevations = method("_install_elevations", Required<std::vector<float>>{"elevations"});

PyObject* install_elevations(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kInstallElevations.parse(args, nargs, kwnames);
    // A one-element structured binding, so the vector can be moved into the installer.
    auto [elevations] = kInstallElevations.extract(a);
    WriteAccess net(self);
    // Replaces the walking graph's elevations. Per the docstring, the vector holds one float per
    // coordinate with NaN for no data.
    or_raise(queries::install_elevations(*net, std::move(elevations)));
    return none();
  });
}

constexpr auto kInstallStreetAttributes =
    method("_install_street_attributes", Required<Bytes>{"adj_access"}, Required<Bytes>{"adj_facility"}, kEdgeHighway,
           kEdgeSurface, kEdgeSmoothness, kEdgeFlags);

PyObject* install_street_attributes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kInstallStreetAttributes.parse(args, nargs, kwnames);
    // Names follow the spec's order: adjacency bytes first, then the four per-edge arrays.
    auto [access, facility, highway, surface, smoothness, flags] = kInstallStreetAttributes.extract(a);
    WriteAccess net(self);
    // The braced list builds the installer's attribute argument in the same order as the spec.
    // Swapping two arrays of equal type would compile but install them in the wrong fields.
    or_raise(queries::install_street_attributes(*net, {std::move(access), std::move(facility), std::move(highway),
                                                       std::move(surface), std::move(smoothness), std::move(flags)}));
    return none();
  });
}

// ---- install_walking_hierarchy --------------------------------------------------

PyObject* install_walking_hierarchy(PyObject* self, PyObject*) {
  return boundary([&] {
    // Write access is held for the whole build, including the part run through released.
    WriteAccess net(self);
    auto installed = released([&] { return queries::install_walking_hierarchy(*net); });
    // The result is checked only after released returns, so any error is raised outside the
    // released section.
    or_raise(std::move(installed));
    return none();
  });
}

// ---- table ---------------------------------------------------------------------

const std::string kSetStreetNetworkDoc = kSetStreetNetwork.doc(
    "Install the walking street network and the stops' links to it.\n\n"
    "Parameters\n"
    "----------\n"
    "vertex_count : int\n"
    "    Number of street vertices.\n"
    "edges : list of (int, int, float)\n"
    "    Undirected walking edges as ``(from_vertex, to_vertex, meters)``,\n"
    "    the meters being the edge's cost length.\n"
    "coordinate_offsets : list of int\n"
    "    One per edge plus a tail: edge i's geometry runs through\n"
    "    coordinates ``coordinate_offsets[i]`` up to ``coordinate_offsets[i + 1]``.\n"
    "longitudes, latitudes : list of float\n"
    "    The flattened edge geometries in EPSG:4326.\n"
    "stop_links : list of (str, int, float, float)\n"
    "    ``(stop_id, edge, fraction, connector_meters)``: where each stop\n"
    "    enters the walking graph. A linked stop must carry coordinates.\n\n"
    "Replaces the walking graph (with its hierarchy, elevations and\n"
    "attributes) and drops the ULTRA and McULTRA shortcut sets.");
// The multimodal doc also states the pairing rule: elevations and their provenance come both or
// neither.
const std::string kSetMultimodalStreetsDoc = kSetMultimodalStreets.doc(
    "Install the multimodal street graph behind access and egress by the\n"
    "other street modes (cycling, e-scooter, wheelchair, car).\n\n"
    "``modes`` names the modes the extraction was pruned for and is kept as\n"
    "given. The graph takes per-edge classes (``edge_highway``,\n"
    "``edge_surface``, ``edge_smoothness``, ``edge_flags``), per-direction\n"
    "mode permissions and facilities, optional per-coordinate elevations\n"
    "with their provenance ``(source, sampling_interval, nodata_policy,\n"
    "coverage, inferred_edges)`` (both or neither) and optional car arrays\n"
    "``(forward_speeds, reverse_speeds, forward_junctions,\n"
    "reverse_junctions)``, speeds in km/h. Stops are linked to it on first use. Replaces the\n"
    "multimodal graph and drops the rental and carriage transfer sets.");
const std::string kInstallElevationsDoc = kInstallElevations.doc(
    "Replace the walking graph's per-coordinate elevations: one 32-bit\n"
    "float per coordinate, NaN where there is no data. Internal: for\n"
    "round-trip checks of persistence.");
const std::string kInstallStreetAttributesDoc = kInstallStreetAttributes.doc(
    "Install synthetic street attributes on the walking graph: access and\n"
    "facility bytes per adjacency slot (two per edge), class codes and flags\n"
    "per edge. Internal: for round-trip checks of persistence.");

// Each spec's def pairs its parser with its function and doc, so the keyword names shown in Python
// come from the same spec that parses them.
PyMethodDef kMethods[] = {
    kSetStreetNetwork.def(&set_street_network, kSetStreetNetworkDoc),
    kSetMultimodalStreets.def(&set_multimodal_streets, kSetMultimodalStreetsDoc),
    kInstallElevations.def(&install_elevations, kInstallElevationsDoc),
    kInstallStreetAttributes.def(&install_street_attributes, kInstallStreetAttributesDoc),
    method_noargs("install_walking_hierarchy", &install_walking_hierarchy,
                  "install_walking_hierarchy($self)\n--\n\n"
                  "Build a contraction hierarchy over the walking graph so that bounded\n"
                  "one-to-many walking searches run as hierarchy queries. Replaces an\n"
                  "earlier hierarchy; the interpreter lock is released while it builds."),
};

MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::network
