/*
 * Declares the named street-array parameters used to build a multimodal street graph, along with
 * the tuple shapes they extract to. MultimodalArguments lists their extracted types in parameter
 * order, so a signature built from these constants yields a tuple that multimodal_arrays can take
 * directly. Edges are (from, to, length) records. Per-edge attributes travel as byte or uint16
 * arrays, and the three NoneDefault parameters become std::optional members.
 */
#pragma once
// The street-array parameters of a multimodal graph, shared by the
// StreetNetwork constructor and TransportNetwork.set_multimodal_streets, and
// their conversion into the engine's build arrays.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "params.hpp"
#include "pelmor_network/queries/street_graph.hpp"

namespace pelmor_py::streets {

using EdgeTuple = std::tuple<std::uint32_t, std::uint32_t, double>;
using MetaTuple = std::tuple<std::string, double, std::string, double, std::uint32_t>;
using CarTuple =
    std::tuple<std::vector<float>, std::vector<float>, std::vector<std::uint8_t>, std::vector<std::uint8_t>>;
using Bytes = std::vector<std::uint8_t>;

// The quoted strings are the Python keyword names. Changing one changes the public argument name
// in both the constructor and set_multimodal_streets.
inline constexpr params::Required<std::uint32_t> kVertexCount{"vertex_count"};
inline constexpr params::Required<std::vector<EdgeTuple>> kEdges{"edges"};
inline constexpr params::Required<std::vector<std::uint32_t>> kCoordinateOffsets{"coordinate_offsets"};
inline constexpr params::Required<std::vector<double>> kLongitudes{"longitudes"};
inline constexpr params::Required<std::vector<double>> kLatitudes{"latitudes"};
inline constexpr params::Required<Bytes> kEdgeHighway{"edge_highway"};
inline constexpr params::Required<Bytes> kEdgeSurface{"edge_surface"};
inline constexpr params::Required<Bytes> kEdgeSmoothness{"edge_smoothness"};
inline constexpr params::Required<std::vector<std::uint16_t>> kEdgeFlags{"edge_flags"};
inline constexpr params::Required<Bytes> kAccessForward{"access_forward"};
inline constexpr params::Required<Bytes> kAccessReverse{"access_reverse"};
inline constexpr params::Required<Bytes> kFacilityForward{"facility_forward"};
inline constexpr params::Required<Bytes> kFacilityReverse{"facility_reverse"};
// The three NoneDefault parameters are the only optional ones. They correspond to the three
// std::optional members at the end of MultimodalArguments.
inline constexpr params::NoneDefault<std::vector<float>> kCoordinateElevations{"coordinate_elevations"};
inline constexpr params::NoneDefault<MetaTuple> kElevationMetadata{"elevation_metadata"};
inline constexpr params::NoneDefault<CarTuple> kCarAttributes{"car_attributes"};

// The extracted values of the sixteen parameters above, in that order.
using MultimodalArguments =
    std::tuple<std::uint32_t, std::vector<EdgeTuple>, std::vector<std::uint32_t>, std::vector<double>,
               std::vector<double>, Bytes, Bytes, Bytes, std::vector<std::uint16_t>, Bytes, Bytes, Bytes, Bytes,
               std::optional<std::vector<float>>, std::optional<MetaTuple>, std::optional<CarTuple>>;

// Copies each (from, to, length) tuple into an InputEdge, preserving order and count.
std::vector<pelmor_core::streets::graph::InputEdge> input_edges(const std::vector<EdgeTuple>& edges);

// The arguments are consumed: their vectors are moved into the returned arrays.
pelmor_core::streets::MultimodalArrays multimodal_arrays(MultimodalArguments arguments);

}  // namespace pelmor_py::streets
