#pragma once
// Packed static bounding-box tree over the segments of the street polylines:
// leaves in Hilbert order, every inner node covering 16 nodes of the level
// below, so three flat arrays describe it and a mapped graph queries it in place.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace pelmor_core::streets::index {

inline constexpr std::uint32_t kNodeSize = 16;

// 180 degrees in 1e-7 degree units; a segment whose ends lie further apart in
// longitude crosses the antimeridian the short way.
inline constexpr std::int32_t kHalfTurn = 1800000000;

// A node's box in 1e-7 degree units (x longitude, y latitude).
struct Box {
  std::int32_t min_x = 0;
  std::int32_t min_y = 0;
  std::int32_t max_x = 0;
  std::int32_t max_y = 0;
  friend bool operator==(const Box&, const Box&) = default;
};

struct PackedIndex {
  std::vector<Box> boxes;                  // leaves first, then level by level up to the root
  std::vector<std::uint32_t> ids;          // (edge, first coordinate) per leaf
  std::vector<std::uint32_t> level_starts; // level l occupies boxes[level_starts[l] .. level_starts[l+1])
};

// Position of v within lo..hi on a 16-bit grid.
std::uint16_t quantise(std::int32_t v, std::int32_t lo, std::int32_t hi);

// Index of a quantised point on the Hilbert curve filling the 65536 x 65536 grid.
std::uint64_t hilbert_key(std::uint16_t qx, std::uint16_t qy);

std::vector<std::uint32_t> level_starts_for(std::uint64_t leaf_count);

PackedIndex build_index(std::span<const std::uint32_t> coordinate_offsets, std::span<const std::int32_t> xs,
                        std::span<const std::int32_t> ys);

// Candidate segments (edge, first coordinate) whose boxes meet the query box,
// sorted ascending; `out` is cleared and refilled, `stack` is reusable scratch.
void query_packed_index(std::span<const Box> boxes, std::span<const std::uint32_t> ids,
                        std::span<const std::uint32_t> level_starts, const Box& query,
                        std::vector<std::pair<std::uint32_t, std::uint32_t>>& out,
                        std::vector<std::pair<std::uint32_t, std::uint32_t>>& stack);

}  // namespace pelmor_core::streets::index
