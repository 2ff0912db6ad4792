#pragma once
// The two adjacency slots of every edge and the vertex each slot belongs to,
// derived once from the adjacency lists.
#include <array>
#include <cstdint>
#include <vector>

#include "pelmor_core/streets/graph.hpp"

namespace pelmor_core::streets::slots {

inline constexpr std::uint32_t kNoSlot = 4294967295u;

struct EdgeSlotTable {
  std::vector<std::array<std::uint32_t, 2>> edge_slots;  // (forward, reverse) per edge; kNoSlot if absent
  std::vector<std::uint32_t> slot_owner;                 // vertex of each slot
};

// Walking vertices in order and their slots in slot order, the first slot of
// an edge found at its from vertex is the forward one, any other the reverse.
EdgeSlotTable edge_slot_table(const graph::StreetNetwork& g);

}  // namespace pelmor_core::streets::slots
