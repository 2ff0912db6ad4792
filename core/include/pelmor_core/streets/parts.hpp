#pragma once
// The flat parts form of a street graph, the graph rebuilt from it, and the
// two installers that change a built graph (walking hierarchy, attributes).
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "pelmor_core/ch/hierarchy.hpp"
#include "pelmor_core/streets/error.hpp"
#include "pelmor_core/streets/graph.hpp"

namespace pelmor_core::streets::graph {

struct StreetNetworkParts {
  std::vector<std::uint32_t> adjacency_offsets;
  std::vector<std::uint32_t> slot_targets;
  std::vector<double> slot_lengths;
  std::vector<std::uint32_t> slot_edges;
  std::vector<std::uint32_t> edge_endpoints;
  std::vector<double> edge_lengths;
  std::vector<std::uint32_t> coordinate_offsets;
  std::vector<std::int32_t> longitudes;
  std::vector<std::int32_t> latitudes;
  std::vector<float> coordinate_measures;
  std::vector<std::int32_t> index_boxes;  // min x, min y, max x, max y per node
  std::vector<std::uint32_t> index_ids;
  std::vector<std::uint32_t> index_level_starts;
  std::vector<StoredLink> links;
  std::optional<StreetAttributes> attributes;
  std::optional<CarAttributes> car_attributes;
  std::optional<std::vector<float>> coordinate_elevations;
  std::uint64_t vertex_count = 0;
};

StreetNetworkParts to_parts(const StreetNetwork& g);
std::expected<StreetNetwork, StreetError> from_parts(StreetNetworkParts parts);

// Replaces the hierarchy and rebuilds the stop buckets for every stored-link end vertex.
void install_hierarchy_from(StreetNetwork& g, ch::ContractionHierarchy hierarchy);
std::expected<void, StreetError> install_street_attributes(StreetNetwork& g, StreetAttributes attributes);

}  // namespace pelmor_core::streets::graph
