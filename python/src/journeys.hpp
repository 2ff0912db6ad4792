#pragma once
// Journeys handed back to Python as dictionaries: one per journey with one
// per leg, and the walk-only journey of a door-to-door query.
#include <cstdint>
#include <unordered_map>

#include "pelmor_core/journey.hpp"
#include "pelmor_core/network/network.hpp"
#include "pelmor_core/streets/paths.hpp"
#include "pelmor_core/transfers.hpp"
#include "py.hpp"

namespace pelmor_py::journeys {

using pelmor_core::journey::Journey;
using pelmor_core::network::TransportNetwork;
using pelmor_core::transfers::Transfers;

// Metres walked to each access stop and from each egress stop of a
// coordinate query.
struct WalkMaps {
  std::unordered_map<std::uint32_t, double> access;  // by StopIdx value
  std::unordered_map<std::uint32_t, double> egress;
};

// The two ends of a door-to-door query, as (latitude, longitude) in degrees.
struct DoorToDoor {
  double origin_lat = 0.0;
  double origin_lon = 0.0;
  double destination_lat = 0.0;
  double destination_lon = 0.0;
};

// {"departure_s", "arrival_s", "rides", "legs"} with one dict per leg.
// `walk_maps` fills the access and egress distances; `transfers` are the
// footpaths the search used (transfer distances come from their edges).
Ref journey_to_dict(const TransportNetwork& net, const Journey& journey, const WalkMaps* walk_maps, bool geometries,
                    const Transfers& transfers);

// A journey of one "walk" leg from the origin to the destination; the
// arrival saturates at 4294967295.  With `geometries` the leg carries the
// walked street path `walked` (or a point walk between identical ends).
Ref walk_journey_dict(std::uint32_t departure, std::uint32_t walk_seconds, const DoorToDoor& endpoints,
                      bool geometries, double walk_meters,
                      const pelmor_core::streets::paths::WalkedPath* walked = nullptr);

}  // namespace pelmor_py::journeys
