#pragma once
// Reads of a street graph's adjacency and polyline arrays with their indices
// checked: a graph viewed in a mapped file is not content-checked when it is
// loaded, so a search that meets an inconsistent offset or index stops the
// call (InvariantError) instead of reading or writing past an array.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/streets/graph.hpp"

namespace pelmor_core::streets {

// The slots [first, end) of vertex v, inside the slot arrays.
inline std::pair<std::uint32_t, std::uint32_t> checked_slots(const graph::StreetNetwork& g, std::uint32_t v) {
  const auto& offsets = g.arrays.adjacency_offsets;
  check_invariant(std::size_t(v) + 1 < offsets.size(), "street vertex outside the adjacency offsets");
  const std::uint32_t b = offsets[v], e = offsets[std::size_t(v) + 1];
  check_invariant(b <= e && e <= g.arrays.slot_targets.size(), "street adjacency offsets out of range");
  return {b, e};
}

// A vertex read from the graph's arrays, below the vertex count `n`.
inline std::uint32_t checked_vertex(std::uint32_t v, std::size_t n) {
  check_invariant(v < n, "street vertex index out of range");
  return v;
}

// An edge read from the graph's arrays, below the edge count.
inline std::uint32_t checked_edge(const graph::StreetNetwork& g, std::uint32_t e) {
  check_invariant(e < g.arrays.edge_lengths.size() && 2 * std::size_t(e) + 1 < g.arrays.edge_endpoints.size(),
                  "street edge index out of range");
  return e;
}

// The coordinates [first, end) of edge e's polyline, inside the coordinate arrays.
inline std::pair<std::uint32_t, std::uint32_t> checked_polyline(const graph::StreetNetwork& g, std::uint32_t e) {
  const auto& offsets = g.arrays.coordinate_offsets;
  check_invariant(std::size_t(e) + 1 < offsets.size(), "street edge outside the coordinate offsets");
  const std::uint32_t b = offsets[e], end = offsets[std::size_t(e) + 1];
  check_invariant(b < end && end <= g.arrays.longitudes.size() && end <= g.arrays.latitudes.size() &&
                      end <= g.arrays.coordinate_measures.size(),
                  "street coordinate offsets out of range");
  return {b, end};
}

}  // namespace pelmor_core::streets
