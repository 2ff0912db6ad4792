/*
 * Loads a binary file into named byte buffers and turns those buffers into typed arrays. It then
 * gathers the street graph's vertex count, edges and coordinate polylines into owned vectors for
 * the graph builder. read_street_arrays parses the whole file once into StreetArrays::raw, and
 * get<T> copies one named buffer out as T values. graph_arrays pulls the fixed array names it
 * needs through get<T>. GraphArrays::payload then passes those vectors to a StreetPayload with no
 * stops or links.
 */
#pragma once
// Reads the street array files written by scripts/osm_to_street_arrays.py
// (magic, count, then named little-endian arrays) for the street benchmarks,
// and the graph build payload over their edges and polylines.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pelmor_core/streets/graph.hpp"

namespace pelmor_bench {

struct StreetArrays {
  // Each entry holds one array's bytes exactly as stored in the file, keyed by its name; a name
  // repeated in the file overwrites the earlier entry.
  std::map<std::string, std::vector<unsigned char>> raw;

  template <class T>
  std::vector<T> get(const std::string& name) const {
    // at() throws std::out_of_range when the name is absent; trailing bytes that do not fill a
    // whole T are dropped, so 10 bytes read as double give one element.
    const auto& bytes = raw.at(name);
    std::vector<T> out(bytes.size() / sizeof(T));
    // memcpy into a fresh vector instead of casting the byte pointer avoids alignment and aliasing
    // problems; values are taken in host byte order.
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
  }
};

inline std::optional<StreetArrays> read_street_arrays(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The header is eight magic bytes followed by a 32-bit array count at offset 8, so the first
  // record starts at byte 12.
  if (data.size() < 12 || std::memcmp(data.data(), "PELMORSA", 8) != 0) return std::nullopt;
  auto read = [&](std::size_t pos, auto& value) { std::memcpy(&value, data.data() + pos, sizeof(value)); };
  std::uint32_t count = 0;
  read(8, count);
  std::size_t pos = 12;
  StreetArrays out;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint16_t n = 0;
    read(pos, n);
    // Each record is a 16-bit name length n, n name bytes, a two-character type code, a 64-bit
    // element count, then the elements; the part before the elements is 2 + n + 2 + 8 = 12 + n
    // bytes.
    const std::string name(reinterpret_cast<const char*>(data.data() + pos + 2), n);
    const std::string dtype(reinterpret_cast<const char*>(data.data() + pos + 2 + n), 2);
    std::uint64_t size = 0;
    read(pos + 4 + n, size);
    pos += 12 + n;
    // The element width comes from the type code: f8 is 8 bytes, u4 is 4, and any other code
    // counts as 1, so 5 u4 values span 20 bytes.
    const std::size_t width = dtype == "f8" ? 8 : (dtype == "u4" ? 4 : 1);
    out.raw[name].assign(data.begin() + static_cast<std::ptrdiff_t>(pos),
                         data.begin() + static_cast<std::ptrdiff_t>(pos + size * width));
    pos += size * width;
  }
  return out;
}

// The edges and polylines of a street array file, owned.
struct GraphArrays {
  std::uint32_t vertex_count = 0;
  std::vector<pelmor_core::streets::graph::InputEdge> edges;
  std::vector<std::uint32_t> coordinate_offsets;
  std::vector<double> longitudes, latitudes;

  // The build payload over these arrays: no stops, links or elevations.
  pelmor_core::streets::graph::StreetPayload payload(
      const pelmor_core::streets::graph::MultimodalInput* attributes = nullptr) const {
    return {vertex_count, 0, edges, coordinate_offsets, longitudes, latitudes, {}, attributes, {}};
  }
};

// Edges zip edge_from, edge_to and edge_length index by index, with the edge count taken from
// edge_from; any missing name, or an empty vertex_count, throws.
inline GraphArrays graph_arrays(const StreetArrays& arrays) {
  GraphArrays out;
  out.vertex_count = arrays.get<std::uint32_t>("vertex_count").at(0);
  const auto from = arrays.get<std::uint32_t>("edge_from"), to = arrays.get<std::uint32_t>("edge_to");
  const auto lengths = arrays.get<double>("edge_length");
  out.edges.resize(from.size());
  for (std::size_t i = 0; i < from.size(); ++i) out.edges[i] = {from[i], to[i], lengths[i]};
  out.coordinate_offsets = arrays.get<std::uint32_t>("coordinate_offsets");
  out.longitudes = arrays.get<double>("longitudes");
  out.latitudes = arrays.get<double>("latitudes");
  return out;
}

}  // namespace pelmor_bench
