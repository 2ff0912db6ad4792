// Snapping to edges with a slot permitted by a profile or by a mode bit.
#include "pelmor_core/streets/profile_snap.hpp"

#include "pelmor_core/streets/directed.hpp"

namespace pelmor_core::streets {

// Both functions delegate the nearest-edge search to snap_with with a filter on an edge's forward
// and reverse slots. snap_for_profile accepts an edge if the compiled profile permits either slot;
// snap_for_mode_bit returns nullopt when the network has no attributes and otherwise accepts an
// edge if an existing slot's access byte has the bit.
std::optional<Snap> snap_for_profile(const graph::StreetNetwork& g, const profile::CompiledStreetProfile& p,
                                     double lat, double lon, double max_snap_distance) {
  return snap_with(g, lat, lon, max_snap_distance, [&](std::uint32_t e) {
    const auto [forward, reverse] = directed::edge_slots(g, e);
    return directed::permitted(p, forward) || directed::permitted(p, reverse);
  });
}

std::optional<Snap> snap_for_mode_bit(const graph::StreetNetwork& g, std::uint8_t bit, double lat, double lon,
                                      double max_snap_distance) {
  if (!g.attributes) return std::nullopt;
  const auto& access = g.attributes->adj_access;
  return snap_with(g, lat, lon, max_snap_distance, [&](std::uint32_t e) {
    const auto [forward, reverse] = directed::edge_slots(g, e);
    return (forward && (access[*forward] & bit) != 0) || (reverse && (access[*reverse] & bit) != 0);
  });
}

}  // namespace pelmor_core::streets
