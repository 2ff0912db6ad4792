#pragma once
// Street legs rebuilt in full for journeys the caller assembles: a footpath
// edge with its walked shape, walks on the walking graph between points and
// from a car park to a stop, and directed street legs of a mode on the
// multimodal graph (access, egress, or door to door), with the shared link,
// zero-leg and leg-part helpers.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "pelmor_network/engine.hpp"
#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/access_tables.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_core/streets/legs.hpp"
#include "pelmor_core/streets/profile.hpp"
#include "pelmor_core/streets/snap.hpp"

namespace pelmor_network::queries {

using Wkb = std::optional<std::vector<std::uint8_t>>;
// (seconds, network metres, connector metres, WKB or none).
using StreetLegParts = std::tuple<std::uint32_t, double, double, Wkb>;
// (network metres, connector metres, WKB or none): an untimed walk.
using WalkParts = std::tuple<double, double, Wkb>;
// (seconds, metres, WKB or none): a footpath edge.
using TransferParts = std::tuple<std::uint32_t, double, Wkb>;

// A drawn leg's seconds and metres, with the WKB line of its coordinates
// when `geometries` is set.
StreetLegParts leg_parts(const streets::directed::StreetLeg& leg, bool geometries);

// (0, 0, 0) at one point, with the point twice as its line when `geometries`.
StreetLegParts zero_leg(bool geometries, double latitude, double longitude);

// A stop's link token back as a snap on `graph`.  ValueErrors in order: the
// edge out of range, the fraction outside [0, 1], the connector negative or
// not finite, no direction of the edge usable by `profile`.
QueryResult<streets::Snap> multimodal_link(const streets::graph::StreetNetwork& graph,
                                           const streets::profile::CompiledStreetProfile& profile, std::uint32_t edge,
                                           double fraction, double connector);

// The first edge between two stops of the transfer set of `transfer_mode`
// (policy_transfers); with `geometries` its walk on the walking graph, when
// one can be drawn.  None without an edge.
QueryResult<std::optional<TransferParts>> transfer_leg(const TransportNetwork& net, const std::string& from_stop,
                                                       const std::string& to_stop, bool geometries,
                                                       const std::optional<TransferMode>& transfer_mode);

// The walk between two points on the walking graph, each snapped within
// `max_snap_distance`; none when either does not snap or no path joins them.
QueryResult<std::optional<WalkParts>> walk_between(const TransportNetwork& net, std::pair<double, double> from,
                                                   std::pair<double, double> to, double max_snap_distance,
                                                   bool geometries);

// The shortest walk from a car park at a point to any of a stop's walking
// links; none without the stop's coordinates, a snap or a path.
QueryResult<std::optional<WalkParts>> car_park_walk_leg(const TransportNetwork& net, std::pair<double, double> at,
                                                        const std::string& stop, double max_snap_distance,
                                                        bool geometries);

// One mode's directed street leg between a point and a stop's link token
// (to the stop, or from it when `egress`), within `max_seconds`.
struct MultimodalLegQuery {
  double latitude = 0.0;
  double longitude = 0.0;
  std::string mode;
  std::string stop;
  std::uint32_t edge = 0;
  double fraction = 0.0;
  double connector = 0.0;
  bool egress = false;
  double max_seconds = 0.0;
  bool geometries = false;
};
QueryResult<std::optional<StreetLegParts>> multimodal_leg(const TransportNetwork& net, const MultimodalLegQuery& q);

// One mode's directed street leg between two points, each snapped within
// 1600 m; none when either does not snap or nothing is reached in time.
QueryResult<std::optional<StreetLegParts>> multimodal_direct_leg(const TransportNetwork& net,
                                                                 std::pair<double, double> origin,
                                                                 std::pair<double, double> destination,
                                                                 const std::string& mode, double max_seconds,
                                                                 bool geometries);

}  // namespace pelmor_network::queries
