#pragma once
// Snapping restricted to the edges a mode may use: those with a slot that a
// compiled profile permits, or whose access bytes carry a mode bit.
#include <cstdint>
#include <optional>

#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/streets/profile.hpp"
#include "pelmor_core/streets/snap.hpp"

namespace pelmor_core::streets {

std::optional<Snap> snap_for_profile(const graph::StreetNetwork& g, const profile::CompiledStreetProfile& p,
                                     double lat, double lon, double max_snap_distance);

// None on a graph without street attributes.
std::optional<Snap> snap_for_mode_bit(const graph::StreetNetwork& g, std::uint8_t bit, double lat, double lon,
                                      double max_snap_distance);

}  // namespace pelmor_core::streets
