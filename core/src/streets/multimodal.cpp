// Building a multimodal street graph from owned caller arrays.
#include "pelmor_core/streets/multimodal.hpp"

#include <utility>

namespace pelmor_core::streets {

// Checks that elevations and their metadata come as a pair and assembles the attribute input and a
// payload with no stops. It builds the graph and then checks the metadata against the built
// graph's edge count. input lives in this stack frame, so payload.attributes points at it only
// while new_multimodal runs.
std::expected<MultimodalGraph, MultimodalError> build_multimodal_core(MultimodalArrays a) {
  if (a.coordinate_elevations.has_value() != a.elevation_metadata.has_value())
    return std::unexpected(
        MultimodalError{"coordinate_elevations and elevation_metadata go together: pass both or neither"});
  graph::MultimodalInput input{a.edge_highway,   a.edge_surface,    a.edge_smoothness,  a.edge_flags,
                               a.access_forward, a.access_reverse, a.facility_forward, a.facility_reverse,
                               std::nullopt};
  if (a.car)
    input.car = graph::CarInput{a.car->speeds_forward, a.car->speeds_reverse, a.car->junctions_forward,
                                a.car->junctions_reverse};
  graph::StreetPayload payload;
  payload.vertex_count = a.vertex_count;
  payload.stop_count = 0;
  payload.edges = a.edges;
  payload.coordinate_offsets = a.coordinate_offsets;
  payload.longitudes = a.longitudes;
  payload.latitudes = a.latitudes;
  payload.attributes = &input;
  if (a.coordinate_elevations) payload.elevations = std::span<const float>(*a.coordinate_elevations);
  auto built = graph::new_multimodal(std::move(payload));
  if (!built) return std::unexpected(MultimodalError{built.error().message()});
  // The metadata check runs after the build because it needs the graph's edge count.
  if (a.elevation_metadata) {
    if (auto checked = check_elevation_meta(*a.elevation_metadata, built->edge_count()); !checked)
      return std::unexpected(MultimodalError{message(checked.error())});
  }
  return MultimodalGraph{std::move(*built), std::move(a.elevation_metadata)};
}

}  // namespace pelmor_core::streets
