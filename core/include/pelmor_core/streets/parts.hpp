#pragma once
// The flat parts form of a street graph, the graph rebuilt from it or viewed
// in place inside a shared backing (a mapped file), and the two installers
// that change a built graph (walking hierarchy, attributes).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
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

// Read-only bytes that stay valid and unchanged while the object lives,
// shared by every graph viewing them and read from many threads at once.
class Backing {
 public:
  virtual ~Backing() = default;
  virtual std::span<const std::byte> bytes() const = 0;
};

// (byte offset into the backing's bytes, element count) of one viewed array.
struct MappedRange {
  std::uint64_t offset = 0;
  std::uint64_t count = 0;
};

// The input of from_mapped: the first twelve arrays of the parts viewed in
// the backing (the level starts are recomputed), the rest owned.
struct MappedParts {
  std::vector<StoredLink> links;
  std::optional<StreetAttributes> attributes;
  std::optional<CarAttributes> car_attributes;
  std::optional<std::vector<float>> coordinate_elevations;
  std::shared_ptr<const Backing> backing;
  MappedRange adjacency_offsets, slot_targets, slot_lengths, slot_edges, edge_endpoints, edge_lengths,
      coordinate_offsets, longitudes, latitudes, coordinate_measures, index_boxes, index_ids;
};

StreetNetworkParts to_parts(const StreetNetwork& g);
std::expected<StreetNetwork, StreetError> from_parts(StreetNetworkParts parts);
// A graph reading its arrays in place; MappedArray when a range leaves the
// bytes or is misaligned, or the index shape disagrees; AttributeShape as
// from_parts.  Only the bounds and the shape are checked here.
std::expected<StreetNetwork, StreetError> from_mapped(MappedParts parts);
// Whether the graph's arrays are views into a backing.
inline bool is_mapped(const StreetNetwork& g) { return g.arrays.backing != nullptr; }

// Replaces the hierarchy and rebuilds the stop buckets for every stored-link end vertex.
void install_hierarchy_from(StreetNetwork& g, ch::ContractionHierarchy hierarchy);
std::expected<void, StreetError> install_street_attributes(StreetNetwork& g, StreetAttributes attributes);

}  // namespace pelmor_core::streets::graph
