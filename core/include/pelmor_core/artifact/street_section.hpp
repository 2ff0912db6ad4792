#pragma once
// The STREETS section: the street arrays of a graph as raw little-endian
// values, each 8-aligned, described by a StreetsMeta record; their encoding,
// the descriptor-table checks every loader runs first, the owned decoding
// with its content checks, the mapped ranges, the walking-hierarchy check and
// the loaders of street-network artifacts.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pelmor_core/artifact/codec.hpp"
#include "pelmor_core/artifact/container.hpp"
#include "pelmor_core/artifact/records.hpp"
#include "pelmor_core/streets/elevation.hpp"
#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/streets/parts.hpp"

namespace pelmor_core::artifact {

enum class StreetArray : std::uint32_t {
  AdjacencyOffsets,
  AdjacencyTargets,
  AdjacencyLengths,
  AdjacencyEdges,
  EdgeEndpoints,
  EdgeLengths,
  CoordinateOffsets,
  Longitudes,
  Latitudes,
  CoordinateDistances,
  IndexBoxes,
  IndexEntries,
  IndexLevelStarts,
  AdjAccess,
  AdjFacility,
  EdgeHighway,
  EdgeSurface,
  EdgeSmoothness,
  EdgeFlags,
  CoordinateElevations,
  CarSpeeds,
  CarJunctions,
};
inline constexpr std::uint32_t kStreetArrayCount = 22;
inline constexpr std::uint32_t kCoreArrayCount = 13;

enum class ElementType : std::uint32_t { U8, U16, U32, I32, F32, F64 };
inline constexpr std::uint32_t kElementTypeCount = 6;

std::uint64_t element_size(ElementType e);
// The element type every array of this tag has.
ElementType element_of(StreetArray a);

struct ArrayDescriptor {
  StreetArray array = StreetArray::AdjacencyOffsets;
  ElementType element = ElementType::U32;
  std::uint64_t count = 0;
  std::uint64_t offset = 0;  // from the first byte of the STREETS section
  friend bool operator==(const ArrayDescriptor&, const ArrayDescriptor&) = default;
};

struct StreetsMeta {
  std::uint32_t vertex_count = 0;
  std::vector<streets::graph::StoredLink> links;
  std::vector<ArrayDescriptor> descriptors;
  std::optional<streets::ElevationMeta> elevation;
};

template <class S>
void write(Writer<S>& w, const streets::ElevationMeta& m) {
  w.text(m.source);
  w.value(m.sampling_interval);
  w.text(m.nodata_policy);
  w.value(m.coverage);
  w.u32(m.inferred_edges);
}

template <class S>
void write(Writer<S>& w, const StreetsMeta& m) {
  w.u32(m.vertex_count);
  write(w, std::span<const streets::graph::StoredLink>(m.links));
  w.u64(m.descriptors.size());
  for (const ArrayDescriptor& d : m.descriptors) {
    w.u32(std::uint32_t(d.array));
    w.u32(std::uint32_t(d.element));
    w.u64(d.count);
    w.u64(d.offset);
  }
  w.present(m.elevation.has_value());
  if (m.elevation) write(w, *m.elevation);
}

StreetsMeta read_streets_meta(Reader& r);

// The block of one graph (offsets from its start) and its descriptors.
struct EncodedStreets {
  std::vector<std::uint8_t> bytes;
  std::vector<ArrayDescriptor> descriptors;
};
EncodedStreets encode_streets(const streets::graph::StreetNetworkParts& parts);

std::vector<std::uint32_t> expected_level_starts(std::uint64_t n);

struct StreetShape {
  std::vector<std::uint32_t> level_starts;
  std::uint64_t block_end = 0;
};
// Checks one block's descriptor table, counts and stop links (no array data).
ArtifactResult<StreetShape> validate_street_shape(std::string_view path, const StreetsMeta& meta, std::uint64_t base,
                                                  std::uint64_t section_length, std::uint32_t stop_bound);
ArtifactResult<void> check_block_boundary(std::string_view path, std::uint64_t walking_end, bool multimodal_present,
                                          std::uint64_t multimodal_base, std::uint64_t section_length);

struct OptionalStreetArrays {
  std::optional<streets::graph::StreetAttributes> attributes;
  std::optional<streets::graph::CarAttributes> car_attributes;
  std::optional<std::vector<float>> elevations;
  std::uint64_t bytes = 0;  // bytes copied out of the section
};
OptionalStreetArrays decode_optional_street_arrays(std::span<const std::uint8_t> section,
                                                   std::span<const ArrayDescriptor> descriptors);

// The owned form with every content check; the meta's links move into the parts.
ArtifactResult<streets::graph::StreetNetworkParts> decode_streets(std::string_view path, StreetsMeta meta,
                                                                  std::span<const std::uint8_t> section,
                                                                  std::span<const std::uint32_t> level_starts);

// The mapped form's input: core arrays at `streets_offset` + descriptor offset in the backing.
streets::graph::MappedParts mapped_parts(const StreetsMeta& meta, std::uint64_t streets_offset,
                                         std::shared_ptr<const streets::graph::Backing> backing,
                                         OptionalStreetArrays optional);

// FNV-1a over the graph's adjacency offsets, targets and lengths and their counts.
std::uint64_t graph_fingerprint(const streets::graph::StreetNetwork& g);

// The persisted walking hierarchy against the loaded walking graph: its size,
// its consistency and, when asked, its fingerprint ("walking hierarchy shape").
ArtifactResult<void> validate_walking_hierarchy(std::string_view path, const ch::ContractionHierarchy* hierarchy,
                                                const streets::graph::StreetNetwork* walking, bool verify_fingerprint);

// Checks a verify option the way each load reads it.
enum class Verify : std::uint8_t { Default, Yes, No };

// A street-network artifact loaded: graph, elevation provenance, STREETS bytes read.
struct StreetLoad {
  streets::graph::StreetNetwork graph;
  std::optional<streets::ElevationMeta> elevation;
  std::uint64_t bytes_read = 0;
};
ArtifactResult<StreetLoad> load_street_owned(const std::string& path, Verify verify);
// Unavailable mapping is the second alternative; a refused file the error.
ArtifactResult<std::variant<StreetLoad, MappingUnavailable>> load_street_mapped(const std::string& path, Verify verify);

// The street-network artifact of a graph: (payload, STREETS section).
std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> encode_street_artifact(
    const streets::graph::StreetNetworkParts& parts, const std::optional<streets::ElevationMeta>& elevation);
// The content digest of what encode_street_artifact would write.
std::string street_content_digest(const streets::graph::StreetNetworkParts& parts,
                                  const std::optional<streets::ElevationMeta>& elevation);

}  // namespace pelmor_core::artifact
