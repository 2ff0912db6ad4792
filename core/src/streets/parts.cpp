// Conversions between a street graph and its flat parts, and the installers.
#include "pelmor_core/streets/parts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pelmor_core/streets/index.hpp"

namespace pelmor_core::streets::graph {

// Copies each flat array into a vector. Each box is flattened into four ints in the order min_x,
// min_y, max_x, max_y, which is the layout from_parts and from_mapped read back. The parts carry
// no hierarchy; install_hierarchy_from sets that separately.
StreetNetworkParts to_parts(const StreetNetwork& g) {
  const GraphArrays& a = g.arrays;
  StreetNetworkParts p;
  p.adjacency_offsets = a.adjacency_offsets.to_vector();
  p.slot_targets = a.slot_targets.to_vector();
  p.slot_lengths = a.slot_lengths.to_vector();
  p.slot_edges = a.slot_edges.to_vector();
  p.edge_endpoints = a.edge_endpoints.to_vector();
  p.edge_lengths = a.edge_lengths.to_vector();
  p.coordinate_offsets = a.coordinate_offsets.to_vector();
  p.longitudes = a.longitudes.to_vector();
  p.latitudes = a.latitudes.to_vector();
  p.coordinate_measures = a.coordinate_measures.to_vector();
  p.index_boxes.reserve(4 * a.index_boxes.size());
  for (const index::Box& b : a.index_boxes) p.index_boxes.insert(p.index_boxes.end(), {b.min_x, b.min_y, b.max_x, b.max_y});
  p.index_ids = a.index_ids.to_vector();
  p.index_level_starts = g.level_starts;
  p.links = g.stop_links.links;
  p.attributes = g.attributes;
  p.car_attributes = g.car_attributes;
  p.coordinate_elevations = g.coordinate_elevations;
  p.vertex_count = g.vertex_count();
  return p;
}

// Validates the optional arrays before moving anything. Car attributes require street attributes,
// and elevations need one value per coordinate, with NaN accepted and infinity rejected. Every
// failure reports AttributeShape.
std::expected<StreetNetwork, StreetError> from_parts(StreetNetworkParts p) {
  const std::size_t e_count = p.edge_lengths.size();
  const StreetError shape{StreetErrorKind::AttributeShape, 0, 0};
  if (p.attributes)
    if (auto ok = check_street_attributes(*p.attributes, e_count); !ok) return std::unexpected(shape);
  if (p.car_attributes) {
    if (!p.attributes) return std::unexpected(shape);
    if (auto ok = check_car_attributes(*p.car_attributes, e_count); !ok) return std::unexpected(shape);
  }
  if (p.coordinate_elevations &&
      (p.coordinate_elevations->size() != p.longitudes.size() ||
       std::any_of(p.coordinate_elevations->begin(), p.coordinate_elevations->end(), [](float v) { return std::isinf(v); })))
    return std::unexpected(shape);

  StreetNetwork g;
  GraphArrays& a = g.arrays;
  a.adjacency_offsets = FlatArray<std::uint32_t>::owned(std::move(p.adjacency_offsets));
  a.slot_targets = FlatArray<std::uint32_t>::owned(std::move(p.slot_targets));
  a.slot_lengths = FlatArray<double>::owned(std::move(p.slot_lengths));
  a.slot_edges = FlatArray<std::uint32_t>::owned(std::move(p.slot_edges));
  a.edge_endpoints = FlatArray<std::uint32_t>::owned(std::move(p.edge_endpoints));
  a.edge_lengths = FlatArray<double>::owned(std::move(p.edge_lengths));
  a.coordinate_offsets = FlatArray<std::uint32_t>::owned(std::move(p.coordinate_offsets));
  a.longitudes = FlatArray<std::int32_t>::owned(std::move(p.longitudes));
  a.latitudes = FlatArray<std::int32_t>::owned(std::move(p.latitudes));
  a.coordinate_measures = FlatArray<float>::owned(std::move(p.coordinate_measures));
  // Regroups the flat ints four at a time into boxes, in the same order that to_parts wrote them.
  std::vector<index::Box> boxes(p.index_boxes.size() / 4);
  for (std::size_t i = 0; i < boxes.size(); ++i)
    boxes[i] = {p.index_boxes[4 * i], p.index_boxes[4 * i + 1], p.index_boxes[4 * i + 2], p.index_boxes[4 * i + 3]};
  a.index_boxes = FlatArray<index::Box>::owned(std::move(boxes));
  a.index_ids = FlatArray<std::uint32_t>::owned(std::move(p.index_ids));
  g.level_starts = std::move(p.index_level_starts);
  g.stop_links.links = std::move(p.links);
  // vertex_links is not part of the parts and is rebuilt from the links.
  g.stop_links.vertex_links = build_vertex_links(g.stop_links.links);
  g.attributes = std::move(p.attributes);
  g.car_attributes = std::move(p.car_attributes);
  g.coordinate_elevations = std::move(p.coordinate_elevations);
  return g;
}

namespace {

// The optional owned arrays, checked as from_parts checks them.
std::expected<void, StreetError> check_optional(const std::optional<StreetAttributes>& attributes,
                                                const std::optional<CarAttributes>& car,
                                                const std::optional<std::vector<float>>& elevations, std::size_t edges,
                                                std::size_t coordinates) {
  // Runs the same checks as from_parts, but rejects car attributes without street attributes
  // before checking either table.
  const StreetError shape{StreetErrorKind::AttributeShape, 0, 0};
  if (car && !attributes) return std::unexpected(shape);
  if (attributes)
    if (auto ok = check_street_attributes(*attributes, edges); !ok) return std::unexpected(shape);
  if (car)
    if (auto ok = check_car_attributes(*car, edges); !ok) return std::unexpected(shape);
  if (elevations && (elevations->size() != coordinates ||
                     std::any_of(elevations->begin(), elevations->end(), [](float v) { return std::isinf(v); })))
    return std::unexpected(shape);
  return {};
}

// A view of `range` as T elements inside `bytes`, if it lies inside and is aligned.
template <class T>
std::optional<std::span<const T>> view_of(std::span<const std::byte> bytes, MappedRange range) {
  // Checks that count * sizeof(T) did not overflow, that offset + size neither overflows nor
  // passes the end of bytes, and that the actual address is aligned for T. Example: T = double,
  // count 3, offset 8 needs bytes.size() >= 32 and an address divisible by 8. A zero count still
  // requires offset <= size.
  const std::uint64_t size = range.count * sizeof(T);
  if (range.count != 0 && size / range.count != sizeof(T)) return std::nullopt;
  if (range.offset > std::numeric_limits<std::uint64_t>::max() - size) return std::nullopt;
  if (range.offset + size > bytes.size()) return std::nullopt;
  const std::byte* start = bytes.data() + range.offset;
  if (reinterpret_cast<std::uintptr_t>(start) % alignof(T) != 0) return std::nullopt;
  return std::span<const T>(reinterpret_cast<const T*>(start), std::size_t(range.count));
}

}  // namespace

// Builds a graph whose arrays are views into the backing bytes rather than copies.
// index_boxes.count counts int32 values, four per box. Level starts are recomputed from the id
// count, two ids per leaf, and must agree with the box count before anything is installed.
std::expected<StreetNetwork, StreetError> from_mapped(MappedParts p) {
  const StreetError mapped{StreetErrorKind::MappedArray, 0, 0};
  if (!p.backing) return std::unexpected(mapped);
  const std::span<const std::byte> bytes = p.backing->bytes();
  if (p.index_boxes.count % 4 != 0) return std::unexpected(mapped);
  auto adjacency_offsets = view_of<std::uint32_t>(bytes, p.adjacency_offsets);
  auto slot_targets = view_of<std::uint32_t>(bytes, p.slot_targets);
  auto slot_lengths = view_of<double>(bytes, p.slot_lengths);
  auto slot_edges = view_of<std::uint32_t>(bytes, p.slot_edges);
  auto edge_endpoints = view_of<std::uint32_t>(bytes, p.edge_endpoints);
  auto edge_lengths = view_of<double>(bytes, p.edge_lengths);
  auto coordinate_offsets = view_of<std::uint32_t>(bytes, p.coordinate_offsets);
  auto longitudes = view_of<std::int32_t>(bytes, p.longitudes);
  auto latitudes = view_of<std::int32_t>(bytes, p.latitudes);
  auto coordinate_measures = view_of<float>(bytes, p.coordinate_measures);
  auto index_values = view_of<std::int32_t>(bytes, p.index_boxes);
  auto index_ids = view_of<std::uint32_t>(bytes, p.index_ids);
  if (!adjacency_offsets || !slot_targets || !slot_lengths || !slot_edges || !edge_endpoints || !edge_lengths ||
      !coordinate_offsets || !longitudes || !latitudes || !coordinate_measures || !index_values || !index_ids)
    return std::unexpected(mapped);
  // The static_assert allows a run of int32 values to be reinterpreted as Box records in place.
  static_assert(sizeof(index::Box) == 4 * sizeof(std::int32_t) && alignof(index::Box) == alignof(std::int32_t));
  std::vector<std::uint32_t> level_starts = index::level_starts_for(index_ids->size() / 2);
  if (level_starts.back() != index_values->size() / 4) return std::unexpected(mapped);
  if (auto ok = check_optional(p.attributes, p.car_attributes, p.coordinate_elevations, edge_lengths->size(),
                               longitudes->size());
      !ok)
    return std::unexpected(ok.error());

  StreetNetwork g;
  GraphArrays& a = g.arrays;
  a.adjacency_offsets = FlatArray<std::uint32_t>::viewed(*adjacency_offsets);
  a.slot_targets = FlatArray<std::uint32_t>::viewed(*slot_targets);
  a.slot_lengths = FlatArray<double>::viewed(*slot_lengths);
  a.slot_edges = FlatArray<std::uint32_t>::viewed(*slot_edges);
  a.edge_endpoints = FlatArray<std::uint32_t>::viewed(*edge_endpoints);
  a.edge_lengths = FlatArray<double>::viewed(*edge_lengths);
  a.coordinate_offsets = FlatArray<std::uint32_t>::viewed(*coordinate_offsets);
  a.longitudes = FlatArray<std::int32_t>::viewed(*longitudes);
  a.latitudes = FlatArray<std::int32_t>::viewed(*latitudes);
  a.coordinate_measures = FlatArray<float>::viewed(*coordinate_measures);
  a.index_boxes = FlatArray<index::Box>::viewed(
      std::span<const index::Box>(reinterpret_cast<const index::Box*>(index_values->data()), index_values->size() / 4));
  a.index_ids = FlatArray<std::uint32_t>::viewed(*index_ids);
  // The graph holds a shared reference to the backing, which keeps the viewed bytes alive as long
  // as the graph.
  a.backing = std::static_pointer_cast<const void>(p.backing);
  g.level_starts = std::move(level_starts);
  g.stop_links.links = std::move(p.links);
  g.stop_links.vertex_links = build_vertex_links(g.stop_links.links);
  g.attributes = std::move(p.attributes);
  g.car_attributes = std::move(p.car_attributes);
  g.coordinate_elevations = std::move(p.coordinate_elevations);
  return g;
}

// Collects the distinct from and to vertices of all stop links and computes hierarchy buckets for
// them with no distance limit. It then moves the hierarchy and buckets into the graph. The buckets
// are computed before the move because they read the hierarchy.
void install_hierarchy_from(StreetNetwork& g, ch::ContractionHierarchy hierarchy) {
  std::vector<std::uint32_t> targets;
  targets.reserve(2 * g.stop_links.links.size());
  for (const StoredLink& l : g.stop_links.links) {
    targets.push_back(l.from);
    targets.push_back(l.to);
  }
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  ch::HierarchyBuckets b = ch::buckets(hierarchy, targets, std::numeric_limits<double>::infinity());
  g.hierarchy = std::move(hierarchy);
  g.stop_links.buckets = std::move(b);
}

std::expected<void, StreetError> install_street_attributes(StreetNetwork& g, StreetAttributes attributes) {
  // The edge count is taken as half of edge_endpoints, which holds two endpoints per edge. On
  // failure the graph is left unchanged.
  if (auto ok = check_street_attributes(attributes, g.arrays.edge_endpoints.size() / 2); !ok)
    return std::unexpected(ok.error());
  g.attributes = std::move(attributes);
  return {};
}

}  // namespace pelmor_core::streets::graph
