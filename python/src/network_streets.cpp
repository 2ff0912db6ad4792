// Street installers of TransportNetwork: the walking graph with its stop
// links, the multimodal graph, the walking hierarchy and the two internal
// attachments (elevations, street attributes) to the walking graph.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "argument_checks.hpp"
#include "ids.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_core/network/streets.hpp"

namespace pelmor_py::network {

namespace {

namespace core = pelmor_core::network;
namespace streets = pelmor_core::streets;
using namespace params;

using EdgeTuple = std::tuple<std::uint32_t, std::uint32_t, double>;
using LinkTuple = std::tuple<std::string, std::uint32_t, double, double>;
using MetaTuple = std::tuple<std::string, double, std::string, double, std::uint32_t>;
using CarTuple =
    std::tuple<std::vector<float>, std::vector<float>, std::vector<std::uint8_t>, std::vector<std::uint8_t>>;
using Bytes = std::vector<std::uint8_t>;

constexpr Required<std::uint32_t> kVertexCount{"vertex_count"};
constexpr Required<std::vector<EdgeTuple>> kEdges{"edges"};
constexpr Required<std::vector<std::uint32_t>> kCoordinateOffsets{"coordinate_offsets"};
constexpr Required<std::vector<double>> kLongitudes{"longitudes"};
constexpr Required<std::vector<double>> kLatitudes{"latitudes"};
constexpr Required<Bytes> kEdgeHighway{"edge_highway"};
constexpr Required<Bytes> kEdgeSurface{"edge_surface"};
constexpr Required<Bytes> kEdgeSmoothness{"edge_smoothness"};
constexpr Required<std::vector<std::uint16_t>> kEdgeFlags{"edge_flags"};

std::vector<streets::graph::InputEdge> input_edges(const std::vector<EdgeTuple>& edges) {
  std::vector<streets::graph::InputEdge> out;
  out.reserve(edges.size());
  for (const auto& [from, to, length] : edges) out.push_back({from, to, length});
  return out;
}

// ---- set_street_network --------------------------------------------------------

constexpr auto kSetStreetNetwork =
    method("set_street_network", kVertexCount, kEdges, kCoordinateOffsets, kLongitudes, kLatitudes,
           Required<std::vector<LinkTuple>>{"stop_links"});

PyObject* set_street_network(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kSetStreetNetwork.parse(args, nargs, kwnames);
    auto [vertex_count, edges, offsets, longitudes, latitudes, link_tuples] = kSetStreetNetwork.extract(a);
    WriteAccess net(self);

    std::vector<streets::graph::StopLink> links;
    links.reserve(link_tuples.size());
    for (const auto& [stop_id, edge, fraction, connector] : link_tuples) {
      const auto stop = ids::resolve_stop(*net, stop_id);
      if (!core::stop_coordinate(*net, stop))
        value_error(fmt::format("stop link for {}: the stop carries no coordinate", debug_quote(stop_id)));
      links.push_back({stop.value, edge, fraction, connector});
    }
    const auto input = input_edges(edges);
    const auto installed = core::install_walking_streets(*net, {.vertex_count = vertex_count,
                                                                .stop_count = 0,
                                                                .edges = input,
                                                                .coordinate_offsets = offsets,
                                                                .longitudes = longitudes,
                                                                .latitudes = latitudes,
                                                                .stop_links = std::move(links),
                                                                .attributes = nullptr,
                                                                .elevations = std::nullopt});
    if (!installed) value_error(installed.error().message());
    return none();
  });
}

// ---- set_multimodal_streets ----------------------------------------------------

constexpr auto kSetMultimodalStreets = method(
    "set_multimodal_streets", Required<std::vector<std::string>>{"modes"}, kVertexCount, kEdges, kCoordinateOffsets,
    kLongitudes, kLatitudes, kEdgeHighway, kEdgeSurface, kEdgeSmoothness, kEdgeFlags, Required<Bytes>{"access_forward"},
    Required<Bytes>{"access_reverse"}, Required<Bytes>{"facility_forward"}, Required<Bytes>{"facility_reverse"},
    NoneDefault<std::vector<float>>{"coordinate_elevations"}, NoneDefault<MetaTuple>{"elevation_metadata"},
    NoneDefault<CarTuple>{"car_attributes"});

PyObject* set_multimodal_streets(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kSetMultimodalStreets.parse(args, nargs, kwnames);
    auto [modes, vertex_count, edges, offsets, longitudes, latitudes, highway, surface, smoothness, flags,
          access_forward, access_reverse, facility_forward, facility_reverse, elevations, meta, car] =
        kSetMultimodalStreets.extract(a);
    WriteAccess net(self);

    streets::MultimodalArrays arrays;
    arrays.vertex_count = vertex_count;
    arrays.edges = input_edges(edges);
    arrays.coordinate_offsets = std::move(offsets);
    arrays.longitudes = std::move(longitudes);
    arrays.latitudes = std::move(latitudes);
    arrays.edge_highway = std::move(highway);
    arrays.edge_surface = std::move(surface);
    arrays.edge_smoothness = std::move(smoothness);
    arrays.edge_flags = std::move(flags);
    arrays.access_forward = std::move(access_forward);
    arrays.access_reverse = std::move(access_reverse);
    arrays.facility_forward = std::move(facility_forward);
    arrays.facility_reverse = std::move(facility_reverse);
    arrays.coordinate_elevations = std::move(elevations);
    if (meta) {
      auto& [source, interval, policy, coverage, inferred] = *meta;
      arrays.elevation_metadata = streets::ElevationMeta{std::move(source), interval, std::move(policy), coverage, inferred};
    }
    if (car) {
      auto& [speeds_forward, speeds_reverse, junctions_forward, junctions_reverse] = *car;
      arrays.car = streets::CarArrays{std::move(speeds_forward), std::move(speeds_reverse),
                                      std::move(junctions_forward), std::move(junctions_reverse)};
    }
    const auto installed = core::install_multimodal_streets(*net, std::move(modes), std::move(arrays));
    if (!installed) value_error(installed.error().message());
    return none();
  });
}

// ---- _install_elevations, _install_street_attributes -----------------------------

constexpr auto kInstallElevations = method("_install_elevations", Required<std::vector<float>>{"elevations"});

PyObject* install_elevations(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kInstallElevations.parse(args, nargs, kwnames);
    auto [elevations] = kInstallElevations.extract(a);
    WriteAccess net(self);
    const auto installed = core::install_walking_elevations(*net, std::move(elevations));
    if (!installed) value_error(installed.error().message());
    return none();
  });
}

constexpr auto kInstallStreetAttributes =
    method("_install_street_attributes", Required<Bytes>{"adj_access"}, Required<Bytes>{"adj_facility"}, kEdgeHighway,
           kEdgeSurface, kEdgeSmoothness, kEdgeFlags);

PyObject* install_street_attributes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kInstallStreetAttributes.parse(args, nargs, kwnames);
    auto [access, facility, highway, surface, smoothness, flags] = kInstallStreetAttributes.extract(a);
    WriteAccess net(self);
    const auto installed = core::install_walking_attributes(
        *net, {std::move(access), std::move(facility), std::move(highway), std::move(surface), std::move(smoothness),
               std::move(flags)});
    if (!installed) value_error(installed.error().message());
    return none();
  });
}

// ---- install_walking_hierarchy --------------------------------------------------

PyObject* install_walking_hierarchy(PyObject* self, PyObject*) {
  return boundary([&] {
    WriteAccess net(self);
    std::expected<void, core::WalkingLayerError> installed;
    {
      NoGil released;
      installed = core::install_walking_hierarchy(*net);
    }
    if (!installed) value_error(installed.error().message());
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
    "reverse_junctions)``. Stops are linked to it on first use. Replaces the\n"
    "multimodal graph and drops the rental and carriage transfer sets.");
const std::string kInstallElevationsDoc = kInstallElevations.doc(
    "Replace the walking graph's per-coordinate elevations: one 32-bit\n"
    "float per coordinate, NaN where there is no data. Internal: for\n"
    "round-trip checks of persistence.");
const std::string kInstallStreetAttributesDoc = kInstallStreetAttributes.doc(
    "Install synthetic street attributes on the walking graph: access and\n"
    "facility bytes per adjacency slot (two per edge), class codes and flags\n"
    "per edge. Internal: for round-trip checks of persistence.");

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
