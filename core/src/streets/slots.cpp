// Per-edge forward and reverse slots and the owner vertex of every slot.
#include "pelmor_core/streets/checked.hpp"
#include "pelmor_core/streets/slots.hpp"

namespace pelmor_core::streets::slots {

// Builds in one pass the owner vertex of each slot and a slot pair per edge. The first slot
// leaving the edge's from vertex fills index 0; any other slot fills index 1, a later one
// overwriting an earlier. Edges without slots keep kNoSlot.
EdgeSlotTable edge_slot_table(const graph::StreetNetwork& g) {
  EdgeSlotTable t;
  t.edge_slots.assign(g.edge_count(), {kNoSlot, kNoSlot});
  t.slot_owner.assign(g.arrays.slot_edges.size(), 0);
  for (std::uint32_t v = 0; v < g.vertex_count(); ++v)
    for (std::uint32_t s = checked_slots(g, v).first; s < g.end_slot(v); ++s) {
      const std::uint32_t e = checked_edge(g, g.arrays.slot_edges[s]);
      t.slot_owner[s] = v;
      auto& pair = t.edge_slots[e];
      if (v == g.edge_from(e) && pair[0] == kNoSlot)
        pair[0] = s;
      else
        pair[1] = s;
    }
  return t;
}

}  // namespace pelmor_core::streets::slots
