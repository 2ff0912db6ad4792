// Conversion of the street-array parameters into the engine's build arrays.
#include "street_arrays.hpp"

#include <utility>

namespace pelmor_py::streets {

namespace core = pelmor_core::streets;

// Converts the extracted street parameters into the engine's pelmor_core MultimodalArrays. Edge
// tuples become InputEdge records in their given order, and every other array is moved into its
// matching field. The optional elevation metadata and car attributes are unpacked into
// ElevationMeta and CarArrays only when present. No length or consistency checks happen here; the
// values pass through as given.
std::vector<core::graph::InputEdge> input_edges(const std::vector<EdgeTuple>& edges) {
  std::vector<core::graph::InputEdge> out;
  out.reserve(edges.size());
  for (const auto& [from, to, length] : edges) out.push_back({from, to, length});
  return out;
}

// Takes the tuple by value so each vector can be moved out. The structured bindings are references
// into that local copy, so the moves leave only the copy empty.
core::MultimodalArrays multimodal_arrays(MultimodalArguments arguments) {
  auto& [vertex_count, edges, offsets, longitudes, latitudes, highway, surface, smoothness, flags, access_forward,
         access_reverse, facility_forward, facility_reverse, elevations, meta, car] = arguments;
  core::MultimodalArrays out;
  out.vertex_count = vertex_count;
  out.edges = input_edges(edges);
  out.coordinate_offsets = std::move(offsets);
  out.longitudes = std::move(longitudes);
  out.latitudes = std::move(latitudes);
  out.edge_highway = std::move(highway);
  out.edge_surface = std::move(surface);
  out.edge_smoothness = std::move(smoothness);
  out.edge_flags = std::move(flags);
  out.access_forward = std::move(access_forward);
  out.access_reverse = std::move(access_reverse);
  out.facility_forward = std::move(facility_forward);
  out.facility_reverse = std::move(facility_reverse);
  out.coordinate_elevations = std::move(elevations);
  // Without metadata (or, below, without car attributes) the output's optional field keeps its
  // default state.
  if (meta) {
    auto& [source, interval, policy, coverage, inferred] = *meta;
    out.elevation_metadata = core::ElevationMeta{std::move(source), interval, std::move(policy), coverage, inferred};
  }
  if (car) {
    auto& [speeds_forward, speeds_reverse, junctions_forward, junctions_reverse] = *car;
    out.car = core::CarArrays{std::move(speeds_forward), std::move(speeds_reverse), std::move(junctions_forward),
                              std::move(junctions_reverse)};
  }
  return out;
}

}  // namespace pelmor_py::streets
