// The STREETS section: encoding, descriptor checks, owned decoding with its
// content checks, mapped ranges, the hierarchy check and the street-network
// artifact loaders.
#include "pelmor_core/artifact/street_section.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "pelmor_core/artifact/crc32.hpp"
#include "pelmor_core/artifact/digest.hpp"
#include "pelmor_core/ch/hierarchy.hpp"
#include "pelmor_core/streets/index.hpp"

namespace pelmor_core::artifact {

namespace graph = streets::graph;

// The default covers the 4-byte types, which element_of assigns as U32, I32 or F32.
std::uint64_t element_size(ElementType e) {
  switch (e) {
    case ElementType::U8:
      return 1;
    case ElementType::U16:
      return 2;
    case ElementType::F64:
      return 8;
    default:
      return 4;
  }
}

// Each array tag has one fixed element type. validate_street_shape rejects any descriptor whose
// stored type differs.
ElementType element_of(StreetArray a) {
  switch (a) {
    case StreetArray::AdjacencyLengths:
    case StreetArray::EdgeLengths:
      return ElementType::F64;
    case StreetArray::Longitudes:
    case StreetArray::Latitudes:
    case StreetArray::IndexBoxes:
      return ElementType::I32;
    case StreetArray::CoordinateDistances:
    case StreetArray::CoordinateElevations:
    case StreetArray::CarSpeeds:
      return ElementType::F32;
    case StreetArray::AdjAccess:
    case StreetArray::AdjFacility:
    case StreetArray::EdgeHighway:
    case StreetArray::EdgeSurface:
    case StreetArray::EdgeSmoothness:
    case StreetArray::CarJunctions:
      return ElementType::U8;
    case StreetArray::EdgeFlags:
      return ElementType::U16;
    default:
      return ElementType::U32;
  }
}

// The optional elevation block follows the descriptor table and is read only when the presence
// marker says it is there.
StreetsMeta read_streets_meta(Reader& r) {
  StreetsMeta m;
  m.vertex_count = r.u32();
  m.links = read_links(r);
  m.descriptors = r.sequence<ArrayDescriptor>([](Reader& rr) {
    ArrayDescriptor d;
    d.array = StreetArray(rr.variant(kStreetArrayCount));
    d.element = ElementType(rr.variant(kElementTypeCount));
    d.count = rr.u64();
    d.offset = rr.u64();
    return d;
  });
  if (r.present()) {
    streets::ElevationMeta e;
    e.source = r.text();
    e.sampling_interval = r.f64();
    e.nodata_policy = r.text();
    e.coverage = r.f64();
    e.inferred_edges = r.u32();
    m.elevation = std::move(e);
  }
  return m;
}

namespace {

// Pads the buffer with zeros to a multiple of 8 before each array, so every descriptor offset is
// 8-aligned. For example, a 12-byte buffer is padded to 16 and the array is recorded at 16. No
// padding follows the last array, so the bytes end exactly at the last array's end.
template <class T>
void append(EncodedStreets& out, StreetArray tag, std::span<const T> values) {
  while (out.bytes.size() % 8 != 0) out.bytes.push_back(0);
  out.descriptors.push_back({tag, element_of(tag), values.size(), out.bytes.size()});
  const auto* p = reinterpret_cast<const std::uint8_t*>(values.data());
  out.bytes.insert(out.bytes.end(), p, p + values.size_bytes());
}

}  // namespace

// Core arrays are appended in tag order, then the attribute, elevation and car groups.
// validate_street_shape treats tags 13–18 as attributes and 20–21 as car arrays and requires
// strictly ascending tags, so this append order is part of the format.
EncodedStreets encode_streets(const graph::StreetNetworkParts& p) {
  EncodedStreets out;
  std::uint64_t total = 0;
  // The reserve is only a capacity hint built from the larger arrays. The appends below still grow
  // the buffer if it runs short.
  auto add = [&](std::uint64_t bytes) { total += (bytes + 7) / 8 * 8; };
  add(4 * (p.adjacency_offsets.size() + p.slot_targets.size() + p.slot_edges.size() + p.edge_endpoints.size()));
  add(8 * (p.slot_lengths.size() + p.edge_lengths.size()) + 4 * p.longitudes.size() * 4);
  out.bytes.reserve(std::size_t(total + 64 * 22));
  append(out, StreetArray::AdjacencyOffsets, std::span<const std::uint32_t>(p.adjacency_offsets));
  append(out, StreetArray::AdjacencyTargets, std::span<const std::uint32_t>(p.slot_targets));
  append(out, StreetArray::AdjacencyLengths, std::span<const double>(p.slot_lengths));
  append(out, StreetArray::AdjacencyEdges, std::span<const std::uint32_t>(p.slot_edges));
  append(out, StreetArray::EdgeEndpoints, std::span<const std::uint32_t>(p.edge_endpoints));
  append(out, StreetArray::EdgeLengths, std::span<const double>(p.edge_lengths));
  append(out, StreetArray::CoordinateOffsets, std::span<const std::uint32_t>(p.coordinate_offsets));
  append(out, StreetArray::Longitudes, std::span<const std::int32_t>(p.longitudes));
  append(out, StreetArray::Latitudes, std::span<const std::int32_t>(p.latitudes));
  append(out, StreetArray::CoordinateDistances, std::span<const float>(p.coordinate_measures));
  append(out, StreetArray::IndexBoxes, std::span<const std::int32_t>(p.index_boxes));
  append(out, StreetArray::IndexEntries, std::span<const std::uint32_t>(p.index_ids));
  append(out, StreetArray::IndexLevelStarts, std::span<const std::uint32_t>(p.index_level_starts));
  if (p.attributes) {
    const graph::StreetAttributes& a = *p.attributes;
    append(out, StreetArray::AdjAccess, std::span<const std::uint8_t>(a.adj_access));
    append(out, StreetArray::AdjFacility, std::span<const std::uint8_t>(a.adj_facility));
    append(out, StreetArray::EdgeHighway, std::span<const std::uint8_t>(a.edge_highway));
    append(out, StreetArray::EdgeSurface, std::span<const std::uint8_t>(a.edge_surface));
    append(out, StreetArray::EdgeSmoothness, std::span<const std::uint8_t>(a.edge_smoothness));
    append(out, StreetArray::EdgeFlags, std::span<const std::uint16_t>(a.edge_flags));
  }
  if (p.coordinate_elevations)
    append(out, StreetArray::CoordinateElevations, std::span<const float>(*p.coordinate_elevations));
  if (p.car_attributes) {
    append(out, StreetArray::CarSpeeds, std::span<const float>(p.car_attributes->speeds));
    append(out, StreetArray::CarJunctions, std::span<const std::uint8_t>(p.car_attributes->junctions));
  }
  return out;
}

std::vector<std::uint32_t> expected_level_starts(std::uint64_t n) { return streets::index::level_starts_for(n); }

// Checks the descriptor table, the byte layout and the cross-array counts before any array bytes
// are touched. decode_streets and mapped_parts index descriptors by tag and rely on these checks.
ArtifactResult<StreetShape> validate_street_shape(std::string_view path, const StreetsMeta& meta, std::uint64_t base,
                                                  std::uint64_t section_length, std::uint32_t stop_bound) {
  const auto& d = meta.descriptors;
  auto fail = [&](std::string_view word) { return std::unexpected(corrupted(path, word)); };
  // The first kCoreArrayCount entries must be exactly the core arrays in tag order with their
  // types. Later entries must have strictly rising tags, which also rules out duplicates.
  if (d.size() < kCoreArrayCount) return fail("street descriptor table shape");
  for (std::uint32_t i = 0; i < kCoreArrayCount; ++i)
    if (d[i].array != StreetArray(i) || d[i].element != element_of(StreetArray(i)))
      return fail("street descriptor table shape");
  for (std::size_t i = kCoreArrayCount; i < d.size(); ++i)
    if (d[i].element != element_of(d[i].array) || std::uint32_t(d[i].array) <= std::uint32_t(d[i - 1].array))
      return fail("street descriptor table shape");
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Each array must start exactly where the previous one ended, rounded up to 8, so there are no
  // gaps or overlaps. For example, five U8 values at 0 end at 5, and (5|7)+1 = 8 is the only valid
  // next offset.
  std::uint64_t cursor = base, end = base;
  for (const ArrayDescriptor& a : d) {
    const std::uint64_t size = element_size(a.element);
    // This guard keeps count * size from overflowing.
    if (a.count > kMax / size) return fail("street array bounds");
    const std::uint64_t bytes = a.count * size;
    if (a.offset > kMax - bytes || a.offset + bytes > section_length || a.offset != cursor)
      return fail("street array bounds");
    end = a.offset + bytes;
    cursor = end % 8 == 0 ? end : (end | 7) + 1;
  }
  auto count = [&](StreetArray a) { return d[std::size_t(a)].count; };
  const std::uint64_t entries = count(StreetArray::IndexEntries);
  std::vector<std::uint32_t> levels = expected_level_starts(entries / 2);
  // Every edge has two adjacency slots, one per direction, and two endpoints, hence r = 2e.
  const std::uint64_t v = meta.vertex_count, e = count(StreetArray::EdgeLengths), r = 2 * e;
  const std::uint64_t g = count(StreetArray::Longitudes);
  if (count(StreetArray::AdjacencyOffsets) != v + 1 || count(StreetArray::AdjacencyTargets) != r ||
      count(StreetArray::AdjacencyLengths) != r || count(StreetArray::AdjacencyEdges) != r ||
      count(StreetArray::EdgeEndpoints) != r || count(StreetArray::CoordinateOffsets) != e + 1 ||
      count(StreetArray::Latitudes) != g || count(StreetArray::CoordinateDistances) != g || entries % 2 != 0 || g < e ||
      entries / 2 != g - e || count(StreetArray::IndexLevelStarts) != levels.size() ||
      count(StreetArray::IndexBoxes) != 4 * std::uint64_t(levels.back()))
    return fail("street array consistency");
  // The attribute arrays and the car arrays each come all or none, and the car group is allowed
  // only with the full attribute group.
  std::size_t attributes = 0, car = 0;
  for (std::size_t i = kCoreArrayCount; i < d.size(); ++i) {
    const auto tag = std::uint32_t(d[i].array);
    attributes += tag >= 13 && tag <= 18;
    car += tag == 20 || tag == 21;
  }
  if (attributes != 0 && attributes != 6) return fail("street attribute group");
  if (car != 0 && (car != 2 || attributes != 6)) return fail("street car group");
  for (std::size_t i = kCoreArrayCount; i < d.size(); ++i) {
    const auto tag = std::uint32_t(d[i].array);
    // Per-slot arrays (13, 14, 20, 21) have r entries, tag 19 has one entry per coordinate, and
    // the rest have one per edge.
    const std::uint64_t want = (tag == 13 || tag == 14 || tag == 20 || tag == 21) ? r : tag == 19 ? g : e;
    if (d[i].count != want) return fail("street array consistency");
  }
  for (const graph::StoredLink& l : meta.links) {
    // The comparisons are written negated, so a NaN fraction or connector fails.
    if (l.edge >= e || l.stop >= stop_bound || !(l.fraction >= 0.0 && l.fraction <= 1.0) ||
        !std::isfinite(l.connector) || l.connector < 0.0 || l.from >= v || l.to >= v)
      return fail("street link records");
  }
  // The end of the last array, without trailing padding, is returned so callers can check that it
  // meets the section end.
  return StreetShape{std::move(levels), end};
}

// A multimodal block may start at the walking end or at the next multiple of 8, so a walking end
// of 1001 allows 1001 or 1008. Without that block, the walking arrays must fill the section
// exactly.
ArtifactResult<void> check_block_boundary(std::string_view path, std::uint64_t walking_end, bool multimodal_present,
                                          std::uint64_t multimodal_base, std::uint64_t section_length) {
  const std::uint64_t rounded = walking_end % 8 == 0 ? walking_end : (walking_end | 7) + 1;
  const bool ok = multimodal_present ? (multimodal_base == walking_end || multimodal_base == rounded)
                                     : walking_end == section_length;
  if (!ok) return std::unexpected(corrupted(path, "street array bounds"));
  return {};
}

namespace {

template <class T>
std::vector<T> copy_array(std::span<const std::uint8_t> section, const ArrayDescriptor& d) {
  std::vector<T> out(std::size_t(d.count));
  if (d.count != 0) std::memcpy(out.data(), section.data() + d.offset, std::size_t(d.count) * sizeof(T));
  return out;
}

// Returns the first descriptor with this tag, or nullptr when the array is absent.
const ArrayDescriptor* find(std::span<const ArrayDescriptor> descriptors, StreetArray tag) {
  for (const ArrayDescriptor& d : descriptors)
    if (d.array == tag) return &d;
  return nullptr;
}

}  // namespace

// Copies every optional array that is present and counts the bytes copied. A group is built only
// when all of its members are present.
OptionalStreetArrays decode_optional_street_arrays(std::span<const std::uint8_t> section,
                                                   std::span<const ArrayDescriptor> descriptors) {
  OptionalStreetArrays out;
  auto take = [&]<class T>(StreetArray tag, std::optional<std::vector<T>>& into) {
    if (const ArrayDescriptor* d = find(descriptors, tag)) {
      into = copy_array<T>(section, *d);
      out.bytes += d->count * sizeof(T);
    }
  };
  std::optional<std::vector<std::uint8_t>> access, facility, highway, surface, smoothness, junctions;
  std::optional<std::vector<std::uint16_t>> flags;
  std::optional<std::vector<float>> speeds;
  take(StreetArray::AdjAccess, access);
  take(StreetArray::AdjFacility, facility);
  take(StreetArray::EdgeHighway, highway);
  take(StreetArray::EdgeSurface, surface);
  take(StreetArray::EdgeSmoothness, smoothness);
  take(StreetArray::EdgeFlags, flags);
  take(StreetArray::CoordinateElevations, out.elevations);
  take(StreetArray::CarSpeeds, speeds);
  take(StreetArray::CarJunctions, junctions);
  if (access && facility && highway && surface && smoothness && flags)
    out.attributes = graph::StreetAttributes{std::move(*access),  std::move(*facility),   std::move(*highway),
                                             std::move(*surface), std::move(*smoothness), std::move(*flags)};
  if (speeds && junctions) out.car_attributes = graph::CarAttributes{std::move(*speeds), std::move(*junctions)};
  return out;
}

// Requires meta to have passed validate_street_shape, because descriptors are indexed by tag and
// link edges are used as indices without a fresh bound check. The core arrays are copied out, then
// each content rule is checked in turn.
ArtifactResult<graph::StreetNetworkParts> decode_streets(std::string_view path, StreetsMeta meta,
                                                         std::span<const std::uint8_t> section,
                                                         std::span<const std::uint32_t> level_starts) {
  OptionalStreetArrays optional = decode_optional_street_arrays(section, meta.descriptors);
  const auto& d = meta.descriptors;
  auto at = [&](StreetArray a) -> const ArrayDescriptor& { return d[std::size_t(a)]; };
  graph::StreetNetworkParts p;
  p.adjacency_offsets = copy_array<std::uint32_t>(section, at(StreetArray::AdjacencyOffsets));
  p.slot_targets = copy_array<std::uint32_t>(section, at(StreetArray::AdjacencyTargets));
  p.slot_lengths = copy_array<double>(section, at(StreetArray::AdjacencyLengths));
  p.slot_edges = copy_array<std::uint32_t>(section, at(StreetArray::AdjacencyEdges));
  p.edge_endpoints = copy_array<std::uint32_t>(section, at(StreetArray::EdgeEndpoints));
  p.edge_lengths = copy_array<double>(section, at(StreetArray::EdgeLengths));
  p.coordinate_offsets = copy_array<std::uint32_t>(section, at(StreetArray::CoordinateOffsets));
  p.longitudes = copy_array<std::int32_t>(section, at(StreetArray::Longitudes));
  p.latitudes = copy_array<std::int32_t>(section, at(StreetArray::Latitudes));
  p.coordinate_measures = copy_array<float>(section, at(StreetArray::CoordinateDistances));
  p.index_boxes = copy_array<std::int32_t>(section, at(StreetArray::IndexBoxes));
  p.index_ids = copy_array<std::uint32_t>(section, at(StreetArray::IndexEntries));
  p.index_level_starts = copy_array<std::uint32_t>(section, at(StreetArray::IndexLevelStarts));
  auto fail = [&](std::string_view word) { return std::unexpected(corrupted(path, word)); };
  constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();

  const auto& ao = p.adjacency_offsets;
  // Offsets start at 0, never decrease, and end at the slot count, so every row range lies inside
  // the slot arrays.
  if (ao.empty() || ao[0] != 0 || !std::is_sorted(ao.begin(), ao.end()) || p.slot_targets.size() > kU32 ||
      ao.back() != p.slot_targets.size())
    return fail("street adjacency offsets");
  const auto& co = p.coordinate_offsets;
  if (co.empty() || co[0] != 0 || p.longitudes.size() > kU32 || co.back() != p.longitudes.size())
    return fail("street coordinate offsets");
  // Every edge needs at least two coordinates.
  for (std::size_t i = 1; i < co.size(); ++i)
    if (co[i] < co[i - 1] || co[i] - co[i - 1] < 2) return fail("street coordinate offsets");
  const std::uint64_t v = meta.vertex_count, e = p.edge_lengths.size();
  for (std::uint32_t x : p.slot_targets)
    if (x >= v) return fail("street graph references");
  for (std::uint32_t x : p.slot_edges)
    if (x >= e) return fail("street graph references");
  for (std::uint32_t x : p.edge_endpoints)
    if (x >= v) return fail("street graph references");
  {
    // Each edge must appear exactly once as a forward slot (from its first endpoint to its second)
    // and once as a backward slot, with the slot length equal to the edge length. A self-loop at
    // vertex x is both, so its first slot sets bit 1, its second sets bit 2, and a third fails.
    std::vector<std::uint8_t> flags(std::size_t(e), 0);  // 1 forward seen, 2 backward seen
    for (std::uint64_t vertex = 0; vertex < v; ++vertex) {
      for (std::uint32_t r = ao[vertex]; r < ao[vertex + 1]; ++r) {
        const std::uint32_t edge = p.slot_edges[r], w = p.slot_targets[r];
        const std::uint32_t f = p.edge_endpoints[2 * std::size_t(edge)],
                            t = p.edge_endpoints[2 * std::size_t(edge) + 1];
        const bool forward = f == vertex && t == w, backward = t == vertex && f == w;
        if (!forward && !backward) return fail("street adjacency rows");
        if (!(p.slot_lengths[r] == p.edge_lengths[edge])) return fail("street adjacency rows");
        if (forward && !(flags[edge] & 1))
          flags[edge] |= 1;
        else if (backward && !(flags[edge] & 2))
          flags[edge] |= 2;
        else
          return fail("street adjacency rows");
      }
    }
    for (std::uint8_t f : flags)
      if (f != 3) return fail("street adjacency rows");
  }
  // Rejects NaN, infinities and negative values. −0.0 passes because it is not less than 0.
  auto cost_ok = [](auto x) { return std::isfinite(x) && !(x < 0); };
  if (!std::all_of(p.slot_lengths.begin(), p.slot_lengths.end(), cost_ok) ||
      !std::all_of(p.edge_lengths.begin(), p.edge_lengths.end(), cost_ok) ||
      !std::all_of(p.coordinate_measures.begin(), p.coordinate_measures.end(), cost_ok))
    return fail("street costs");
  if (!std::equal(p.index_level_starts.begin(), p.index_level_starts.end(), level_starts.begin(), level_starts.end()))
    return fail("street index shape");
  {
    // Each position must start a segment of its edge and be used once. For example, coordinates
    // 10..13 (co[edge]=10, co[edge+1]=14) allow positions 10–12 but not 13. With the g − e entry
    // count, every segment is therefore indexed exactly once.
    std::vector<std::uint8_t> seen(p.longitudes.size(), 0);
    for (std::size_t k = 0; k + 1 < p.index_ids.size(); k += 2) {
      const std::uint32_t edge = p.index_ids[k], pos = p.index_ids[k + 1];
      if (edge >= e || pos < co[edge] || std::uint64_t(pos) + 1 >= co[std::size_t(edge) + 1] || seen[pos])
        return fail("street index payloads");
      seen[pos] = 1;
    }
  }
  // A link's from and to must be its edge's endpoints in stored order.
  for (const graph::StoredLink& l : meta.links)
    if (l.from != p.edge_endpoints[2 * std::size_t(l.edge)] || l.to != p.edge_endpoints[2 * std::size_t(l.edge) + 1])
      return fail("street link records");
  p.links = std::move(meta.links);
  p.attributes = std::move(optional.attributes);
  p.car_attributes = std::move(optional.car_attributes);
  p.coordinate_elevations = std::move(optional.elevations);
  p.vertex_count = meta.vertex_count;
  return p;
}

// Core arrays become absolute file ranges (section offset plus array offset), with counts. The
// optional arrays are owned copies, and backing keeps the mapping alive for as long as the network
// holds it.
graph::MappedParts mapped_parts(const StreetsMeta& meta, std::uint64_t streets_offset,
                                std::shared_ptr<const graph::Backing> backing, OptionalStreetArrays optional) {
  graph::MappedParts m;
  auto range = [&](StreetArray a) {
    const ArrayDescriptor& d = meta.descriptors[std::size_t(a)];
    return graph::MappedRange{streets_offset + d.offset, d.count};
  };
  m.adjacency_offsets = range(StreetArray::AdjacencyOffsets);
  m.slot_targets = range(StreetArray::AdjacencyTargets);
  m.slot_lengths = range(StreetArray::AdjacencyLengths);
  m.slot_edges = range(StreetArray::AdjacencyEdges);
  m.edge_endpoints = range(StreetArray::EdgeEndpoints);
  m.edge_lengths = range(StreetArray::EdgeLengths);
  m.coordinate_offsets = range(StreetArray::CoordinateOffsets);
  m.longitudes = range(StreetArray::Longitudes);
  m.latitudes = range(StreetArray::Latitudes);
  m.coordinate_measures = range(StreetArray::CoordinateDistances);
  m.index_boxes = range(StreetArray::IndexBoxes);
  m.index_ids = range(StreetArray::IndexEntries);
  m.links = meta.links;
  m.attributes = std::move(optional.attributes);
  m.car_attributes = std::move(optional.car_attributes);
  m.coordinate_elevations = std::move(optional.elevations);
  m.backing = std::move(backing);
  return m;
}

std::uint64_t graph_fingerprint(const graph::StreetNetwork& g) {
  return ch::adjacency_fingerprint(g.arrays.adjacency_offsets.span(), g.arrays.slot_targets.span(),
                                   g.arrays.slot_lengths.span());
}

// A missing hierarchy passes. Otherwise the walking network must exist and be non-empty, have one
// rank per vertex, and the hierarchy must be consistent. The fingerprint comparison runs only when
// it is requested.
ArtifactResult<void> validate_walking_hierarchy(std::string_view path, const ch::ContractionHierarchy* hierarchy,
                                                const graph::StreetNetwork* walking, bool verify_fingerprint) {
  if (!hierarchy) return {};
  if (!walking || hierarchy->rank.size() != walking->vertex_count() || walking->arrays.adjacency_offsets.empty() ||
      !hierarchy->is_consistent() || (verify_fingerprint && graph_fingerprint(*walking) != hierarchy->fingerprint))
    return std::unexpected(corrupted(path, "walking hierarchy shape"));
  return {};
}

namespace {

struct ParsedStreetMeta {
  StreetsMeta meta;
  ContainerHeader header;
};

// file is the whole artifact, so parse_header's bound against file.size() keeps both subspans
// inside it. The payload CRC is always checked, and the streets CRC only when check_streets is
// set.
ArtifactResult<ParsedStreetMeta> parse_street_meta(const std::string& path, std::span<const std::uint8_t> file,
                                                   bool check_streets) {
  auto header = parse_header(path, file, file.size(), kStreetMagic, kStreetVersion);
  if (!header) return std::unexpected(header.error());
  const auto payload = file.subspan(std::size_t(header->payload_offset), std::size_t(header->payload_length));
  const auto streets = file.subspan(std::size_t(header->streets_offset), std::size_t(header->streets_length));
  if (!payload_intact(*header, payload) || (check_streets && crc32(streets) != header->streets_crc))
    return std::unexpected(corrupted(path, "checksum mismatch"));
  Reader r(payload);
  StreetsMeta meta = read_streets_meta(r);
  if (!r.ok()) return std::unexpected(payload_failure(path, r));
  if (header->streets_length == 0) return std::unexpected(corrupted(path, "missing street section"));
  return ParsedStreetMeta{std::move(meta), *header};
}

// Elevation metadata must be present exactly when the network has elevations, and then it must
// pass check_elevation_meta for the edge count.
ArtifactResult<void> check_elevation(const std::string& path, const graph::StreetNetwork& g,
                                     const std::optional<streets::ElevationMeta>& elevation, std::string_view word) {
  if (elevation.has_value() != g.coordinate_elevations.has_value() ||
      (elevation && !streets::check_elevation_meta(*elevation, g.edge_count())))
    return std::unexpected(corrupted(path, word));
  return {};
}

}  // namespace

// Reads the whole file and checks the streets CRC unless verify is Verify::No. The stop bound of 0
// means any link record fails validation, so only an empty link list loads here.
ArtifactResult<StreetLoad> load_street_owned(const std::string& path, Verify verify) {
  auto file = read_file(path);
  if (!file) return std::unexpected(file.error());
  auto parsed = parse_street_meta(path, *file, verify != Verify::No);
  if (!parsed) return std::unexpected(parsed.error());
  const ContainerHeader& h = parsed->header;
  std::optional<streets::ElevationMeta> elevation = parsed->meta.elevation;
  auto shape = validate_street_shape(path, parsed->meta, 0, h.streets_length, 0);
  if (!shape) return std::unexpected(shape.error());
  // The section must end exactly at the last array, with no trailing bytes.
  if (shape->block_end != h.streets_length) return std::unexpected(corrupted(path, "street array bounds"));
  const auto section =
      std::span<const std::uint8_t>(*file).subspan(std::size_t(h.streets_offset), std::size_t(h.streets_length));
  auto parts = decode_streets(path, std::move(parsed->meta), section, shape->level_starts);
  if (!parts) return std::unexpected(parts.error());
  auto g = graph::from_parts(std::move(*parts));
  if (!g) return std::unexpected(corrupted(path, "street attributes"));
  if (auto ok = check_elevation(path, *g, elevation, "elevation metadata"); !ok) return std::unexpected(ok.error());
  return StreetLoad{std::move(*g), std::move(elevation), h.streets_length};
}

// MappingUnavailable is passed back so the caller can use the owned load instead. Here the streets
// CRC is checked only for Verify::Yes. bytes_read is the whole section when it was read for the
// CRC, and otherwise only the optional arrays copied out.
ArtifactResult<std::variant<StreetLoad, MappingUnavailable>> load_street_mapped(const std::string& path,
                                                                                Verify verify) {
  auto mapped = map_file(path);
  if (!mapped) return std::unexpected(mapped.error());
  if (auto* unavailable = std::get_if<MappingUnavailable>(&*mapped)) return std::move(*unavailable);
  std::shared_ptr<const MappedArtifact> map = std::move(std::get<std::shared_ptr<const MappedArtifact>>(*mapped));
  const std::span<const std::uint8_t> file = map->u8();
  auto parsed = parse_street_meta(path, file, verify == Verify::Yes);
  if (!parsed) return std::unexpected(parsed.error());
  const ContainerHeader& h = parsed->header;
  std::uint64_t bytes_read = verify == Verify::Yes ? h.streets_length : 0;
  std::optional<streets::ElevationMeta> elevation = parsed->meta.elevation;
  auto shape = validate_street_shape(path, parsed->meta, 0, h.streets_length, 0);
  if (!shape) return std::unexpected(shape.error());
  if (shape->block_end != h.streets_length) return std::unexpected(corrupted(path, "street array bounds"));
  const auto section = file.subspan(std::size_t(h.streets_offset), std::size_t(h.streets_length));
  OptionalStreetArrays optional = decode_optional_street_arrays(section, parsed->meta.descriptors);
  if (verify != Verify::Yes) bytes_read += optional.bytes;
  // The mapping's shared_ptr becomes the network's backing, which keeps the file mapped while the
  // network lives.
  auto g = graph::from_mapped(mapped_parts(parsed->meta, h.streets_offset, map, std::move(optional)));
  if (!g) return std::unexpected(corrupted(path, "street array bounds"));
  if (auto ok = check_elevation(path, *g, elevation, "elevation metadata"); !ok) return std::unexpected(ok.error());
  return StreetLoad{std::move(*g), std::move(elevation), bytes_read};
}

namespace {

StreetsMeta street_meta(const graph::StreetNetworkParts& parts, std::vector<ArrayDescriptor> descriptors,
                        const std::optional<streets::ElevationMeta>& elevation) {
  // The vertex count is narrowed to u32, which is the width read_streets_meta reads back.
  return StreetsMeta{std::uint32_t(parts.vertex_count), parts.links, std::move(descriptors), elevation};
}

}  // namespace

// The metadata is written twice: first to a size-only sink so the payload can be reserved exactly,
// then into the buffer. The result is the payload and streets pair for write_container.
std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> encode_street_artifact(
    const graph::StreetNetworkParts& parts, const std::optional<streets::ElevationMeta>& elevation) {
  EncodedStreets encoded = encode_streets(parts);
  const StreetsMeta meta = street_meta(parts, std::move(encoded.descriptors), elevation);
  SizeSink size;
  Writer<SizeSink> sized{size};
  write(sized, meta);
  std::vector<std::uint8_t> payload;
  payload.reserve(std::size_t(size.size));
  BufferSink sink{payload};
  Writer<BufferSink> w{sink};
  write(w, meta);
  return {std::move(payload), std::move(encoded.bytes)};
}

// Hashes the magic, version, metadata, a "\0STREETS" tag, the section length and the encoded
// bytes. The writer version text and the CRCs are not included, so equal network content gives an
// equal digest.
std::string street_content_digest(const graph::StreetNetworkParts& parts,
                                  const std::optional<streets::ElevationMeta>& elevation) {
  EncodedStreets encoded = encode_streets(parts);
  const StreetsMeta meta = street_meta(parts, std::move(encoded.descriptors), elevation);
  HashWriter hash;
  hash.write(kStreetMagic.data(), 8);
  // The version is copied to a local so its bytes, in host order, can be hashed.
  const std::uint32_t version = kStreetVersion;
  hash.write(&version, 4);
  Writer<HashWriter> w{hash};
  write(w, meta);
  hash.write("\0STREETS", 8);
  const std::uint64_t length = encoded.bytes.size();
  hash.write(&length, 8);
  hash.write(encoded.bytes);
  return hash.hex_digest();
}

}  // namespace pelmor_core::artifact
