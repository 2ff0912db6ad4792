#pragma once
// Journeys as queries hand them back: every leg with its public ids, times,
// distances and, when asked for, its geometry, ready to be shown as it is.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pelmor_network/door_to_door.hpp"
#include "pelmor_network/mc_door_to_door.hpp"
#include "pelmor_network/network.hpp"
#include "pelmor_network/street_walks.hpp"
#include "pelmor_core/journey.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_network::queries {

using door_to_door::Endpoints;
using door_to_door::WalkMaps;
using journey::Journey;
using transfers::Transfers;
using walks::StreetWalk;

enum class LegKind : std::uint8_t { Access, Transit, Transfer, Egress, Walk };

// One leg.  Which fields a kind shows: access "to_stop"; egress "from_stop";
// transfer both; transit the trip, route and its board and alight stops; a
// walk-only leg none of them.  Every leg shows its times, "distance_m" and
// "distance_provenance" (None when absent) and "geometry": the street walk's
// line with "street_edges" and "street_meters" when `street` is drawn, else
// `geometry` (a transit leg's line), else None.
struct LegRecord {
  LegKind kind = LegKind::Walk;
  std::string from_stop, to_stop;  // transit: board and alight stops
  std::string trip_id, route_id;
  std::optional<std::string> route_short_name;
  std::uint32_t departure = 0;
  std::uint32_t arrival = 0;
  std::optional<double> distance_m;
  std::optional<std::string_view> distance_provenance;
  std::optional<std::vector<std::uint8_t>> geometry;
  std::optional<StreetWalk> street;
};

struct JourneyRecord {
  std::uint32_t departure = 0;
  std::uint32_t arrival = 0;
  std::uint32_t rides = 0;
  std::vector<LegRecord> legs;
};

// A journey's record.  `walk_maps` give the access and egress distances;
// `transfers` are the footpaths the search used (transfer distances come
// from their edges).  With `geometries`, transit legs carry the installed leg
// geometry, transfer legs their street walk, and access and egress legs
// theirs when `endpoints` are given.
JourneyRecord journey_record(const TransportNetwork& net, const Journey& journey, const WalkMaps* walk_maps,
                             bool geometries, const Transfers& transfers, const Endpoints* endpoints = nullptr);

// A journey of one walk-only leg from the origin to the destination; the
// arrival saturates at 4294967295.  With `geometries` the leg carries
// `walked`, when there is one.
JourneyRecord walk_journey_record(std::uint32_t departure, std::uint32_t walk_seconds, double walk_meters,
                                  bool geometries, std::optional<StreetWalk> walked);

// The journeys of a door-to-door multi-criteria cell: the walk-only journey
// leaving at `departure` first when the cell keeps one (with `geometries`,
// its street walk between `endpoints`, which it then needs), then the riding
// journeys as journey_record gives them.
std::vector<JourneyRecord> mc_cell_records(const TransportNetwork& net, const mc_door_to_door::McCell& cell,
                                           std::uint32_t departure, const WalkMaps& walk_maps, bool geometries,
                                           const Transfers& transfers, const Endpoints* endpoints);

}  // namespace pelmor_network::queries
