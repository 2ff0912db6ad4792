#pragma once
// Street legs rebuilt in full for journeys the caller assembles: the shared
// tuple of a drawn leg (seconds, metres, connector metres, optional WKB).
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "pelmor_network/engine.hpp"
#include "pelmor_core/streets/legs.hpp"

namespace pelmor_network::queries {

// (seconds, network metres, connector metres, WKB or none).
using StreetLegParts = std::tuple<std::uint32_t, double, double, std::optional<std::vector<std::uint8_t>>>;

// A drawn leg's seconds and metres, with the WKB line of its coordinates
// when `geometries` is set.
StreetLegParts leg_parts(const streets::directed::StreetLeg& leg, bool geometries);

}  // namespace pelmor_network::queries
