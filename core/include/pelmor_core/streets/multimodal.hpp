#pragma once
// A multimodal street graph built from owned caller arrays (per-edge classes,
// permissions, optional car speeds and elevations with their provenance):
// the one builder behind every graph made from a union street extraction.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "pelmor_core/streets/elevation.hpp"
#include "pelmor_core/streets/graph.hpp"

namespace pelmor_core::streets {

// Per-edge car speeds (km/h) and junction codes of both directions.
struct CarArrays {
  std::vector<float> speeds_forward;
  std::vector<float> speeds_reverse;
  std::vector<std::uint8_t> junctions_forward;
  std::vector<std::uint8_t> junctions_reverse;
};

struct MultimodalArrays {
  std::uint32_t vertex_count = 0;
  std::vector<graph::InputEdge> edges;
  std::vector<std::uint32_t> coordinate_offsets;
  std::vector<double> longitudes;
  std::vector<double> latitudes;
  std::vector<std::uint8_t> edge_highway;
  std::vector<std::uint8_t> edge_surface;
  std::vector<std::uint8_t> edge_smoothness;
  std::vector<std::uint16_t> edge_flags;
  std::vector<std::uint8_t> access_forward;
  std::vector<std::uint8_t> access_reverse;
  std::vector<std::uint8_t> facility_forward;
  std::vector<std::uint8_t> facility_reverse;
  std::optional<std::vector<float>> coordinate_elevations;
  std::optional<ElevationMeta> elevation_metadata;
  std::optional<CarArrays> car;
};

struct MultimodalGraph {
  graph::StreetNetwork graph;
  std::optional<ElevationMeta> elevation_metadata;
};

// Why a build failed; message() is the text shown to callers.
struct MultimodalError {
  std::string text;
  const std::string& message() const { return text; }
};

// In order: elevations and metadata must come together; the graph is built
// (no stop links); the metadata is checked against the built edge count.
std::expected<MultimodalGraph, MultimodalError> build_multimodal_core(MultimodalArrays arrays);

}  // namespace pelmor_core::streets
