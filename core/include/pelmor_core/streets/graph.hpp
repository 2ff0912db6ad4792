#pragma once
// The street graph: flat adjacency, edge and polyline arrays (owned or viewed
// in place), stop links, optional per-edge attributes, the packed spatial
// index, and its construction from caller arrays.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "pelmor_core/ch/hierarchy.hpp"
#include "pelmor_core/streets/error.hpp"
#include "pelmor_core/streets/flat_array.hpp"
#include "pelmor_core/streets/index.hpp"

namespace pelmor_core::streets::graph {

inline constexpr std::uint32_t kHighwayCodes = 27;
inline constexpr std::uint32_t kSurfaceCodes = 17;
inline constexpr std::uint32_t kSmoothnessCodes = 9;
inline constexpr std::uint8_t kMaxJunction = 4;

// A caller edge: endpoints in caller vertex numbers and its cost length in metres.
struct InputEdge {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  double length = 0.0;
};

// A stop's attachment to a caller edge.
struct StopLink {
  std::uint32_t stop = 0;
  std::uint32_t edge = 0;
  double fraction = 0.0;
  double connector = 0.0;
};

// A stop link in internal edge and vertex numbers.
struct StoredLink {
  std::uint32_t stop = 0;
  std::uint32_t edge = 0;
  double fraction = 0.0;
  double connector = 0.0;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  friend bool operator==(const StoredLink&, const StoredLink&) = default;
};

struct StopLinks {
  std::vector<StoredLink> links;                                   // caller order
  std::vector<std::pair<std::uint32_t, std::uint32_t>> vertex_links;  // (vertex, link position), ascending
  std::optional<ch::HierarchyBuckets> buckets;                     // of the installed hierarchy
};

struct StreetAttributes {
  std::vector<std::uint8_t> adj_access;    // per slot
  std::vector<std::uint8_t> adj_facility;  // per slot
  std::vector<std::uint8_t> edge_highway;
  std::vector<std::uint8_t> edge_surface;
  std::vector<std::uint8_t> edge_smoothness;
  std::vector<std::uint16_t> edge_flags;
  friend bool operator==(const StreetAttributes&, const StreetAttributes&) = default;
};

struct CarAttributes {
  std::vector<float> speeds;             // per slot, km/h
  std::vector<std::uint8_t> junctions;  // per slot
  friend bool operator==(const CarAttributes&, const CarAttributes&) = default;
};

struct CarInput {
  std::span<const float> speeds_forward;
  std::span<const float> speeds_reverse;
  std::span<const std::uint8_t> junctions_forward;
  std::span<const std::uint8_t> junctions_reverse;
};

// Borrowed per-edge attribute payload in caller edge order.
struct MultimodalInput {
  std::span<const std::uint8_t> edge_highway;
  std::span<const std::uint8_t> edge_surface;
  std::span<const std::uint8_t> edge_smoothness;
  std::span<const std::uint16_t> edge_flags;
  std::span<const std::uint8_t> access_forward;
  std::span<const std::uint8_t> access_reverse;
  std::span<const std::uint8_t> facility_forward;
  std::span<const std::uint8_t> facility_reverse;
  std::optional<CarInput> car;
};

// The twelve flat arrays; all owned, or all viewed in a backing kept alive here.
struct GraphArrays {
  FlatArray<std::uint32_t> adjacency_offsets;
  FlatArray<std::uint32_t> slot_targets;
  FlatArray<double> slot_lengths;
  FlatArray<std::uint32_t> slot_edges;
  FlatArray<std::uint32_t> edge_endpoints;
  FlatArray<double> edge_lengths;
  FlatArray<std::uint32_t> coordinate_offsets;
  FlatArray<std::int32_t> longitudes;
  FlatArray<std::int32_t> latitudes;
  FlatArray<float> coordinate_measures;
  FlatArray<index::Box> index_boxes;
  FlatArray<std::uint32_t> index_ids;
  std::shared_ptr<const void> backing;  // set only in the mapped form
};

// (offsets, sources, slots): incoming slots of each vertex by source, then slot.
struct ReverseAdjacency {
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> sources;
  std::vector<std::uint32_t> slots;
};

struct GraphCaches;  // once-only caches, defined in the source

struct StreetNetwork {
  GraphArrays arrays;
  std::vector<std::uint32_t> level_starts;
  std::optional<ch::ContractionHierarchy> hierarchy;
  std::optional<StreetAttributes> attributes;
  std::optional<CarAttributes> car_attributes;
  std::optional<std::vector<float>> coordinate_elevations;
  StopLinks stop_links;

  StreetNetwork();
  StreetNetwork(StreetNetwork&&) noexcept;
  StreetNetwork& operator=(StreetNetwork&&) noexcept;
  ~StreetNetwork();

  std::uint32_t vertex_count() const {
    return arrays.adjacency_offsets.empty() ? 0 : static_cast<std::uint32_t>(arrays.adjacency_offsets.size() - 1);
  }
  std::uint32_t edge_count() const { return static_cast<std::uint32_t>(arrays.edge_lengths.size()); }
  std::uint32_t edge_from(std::uint32_t e) const { return arrays.edge_endpoints[2 * std::size_t{e}]; }
  std::uint32_t edge_to(std::uint32_t e) const { return arrays.edge_endpoints[2 * std::size_t{e} + 1]; }
  std::uint32_t first_slot(std::uint32_t v) const { return arrays.adjacency_offsets[v]; }
  std::uint32_t end_slot(std::uint32_t v) const { return arrays.adjacency_offsets[std::size_t{v} + 1]; }

  // (longitude, latitude) of a vertex, none for a vertex without slots.
  std::optional<std::pair<double, double>> vertex_coordinate(std::uint32_t v) const;

  // Lazily computed once per graph; safe to call from many threads.
  std::span<const std::pair<double, double>> vertex_coordinates() const;
  const ReverseAdjacency& reverse_adjacency() const;
  bool is_symmetric() const;

 private:
  std::unique_ptr<GraphCaches> caches_;
};

// The caller's street arrays: longitudes and latitudes in degrees, one polyline
// of at least two coordinates per edge, stop links on caller edges.
struct StreetPayload {
  std::uint32_t vertex_count = 0;
  std::uint32_t stop_count = 0;
  std::span<const InputEdge> edges;
  std::span<const std::uint32_t> coordinate_offsets;
  std::span<const double> longitudes;
  std::span<const double> latitudes;
  std::vector<StopLink> stop_links;
  const MultimodalInput* attributes = nullptr;
  std::optional<std::span<const float>> elevations;  // one per input coordinate
};

std::expected<StreetNetwork, StreetError> build_network(StreetPayload payload);

// Checks the attribute payload and the elevations, then builds.
std::expected<StreetNetwork, StreetError> new_multimodal(StreetPayload payload);

std::expected<void, StreetError> check_street_attributes(const StreetAttributes& a, std::size_t edge_count);
std::expected<void, StreetError> check_car_attributes(const CarAttributes& c, std::size_t edge_count);

std::vector<std::pair<std::uint32_t, std::uint32_t>> build_vertex_links(std::span<const StoredLink> links);

}  // namespace pelmor_core::streets::graph
