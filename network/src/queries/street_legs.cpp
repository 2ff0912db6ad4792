// Street legs rebuilt in full: the shared parts of a drawn leg.
#include "pelmor_network/queries/street_legs.hpp"

#include "pelmor_core/geometry.hpp"

namespace pelmor_network::queries {

StreetLegParts leg_parts(const streets::directed::StreetLeg& leg, bool geometries) {
  std::optional<std::vector<std::uint8_t>> wkb;
  if (geometries) wkb = geometry::wkb_line_string(leg.coordinates);
  return {leg.seconds, leg.street_meters, leg.connector_meters, std::move(wkb)};
}

}  // namespace pelmor_network::queries
