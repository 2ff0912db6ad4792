#pragma once
// Coordinates on the walking street network as queries take them: the checks
// of the walking parameters, the linking of one coordinate to the stops
// reached on foot, and two coordinates linked for a door-to-door query.
#include <expected>
#include <string_view>
#include <tuple>
#include <vector>

#include "pelmor_network/door_to_door.hpp"
#include "pelmor_network/point_links.hpp"
#include "pelmor_network/queries/arguments.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/streets/reach.hpp"

namespace pelmor_network::queries {

using points::WalkLimits;
using streets::WalkedStop;
using streets::graph::StreetNetwork;

// The walking parameters of a query as the caller gave them.
struct WalkingArgs {
  double walking_speed_kmph = 0.0;
  double max_walking_time = 0.0;
  double max_snap_distance = 0.0;
};

// In order: "walking_speed_kmph must be a positive, finite number",
// "max_walking_time must be a non-negative, finite number",
// "max_snap_distance must be a non-negative, finite number"; else the speed
// in metres per second.
std::expected<double, ArgumentError> validated_walking_speed(double walking_speed_kmph, double max_walking_time,
                                                             double max_snap_distance);

// The checks of validated_walking_speed, then the limits with the speed in
// metres per second.
std::expected<WalkLimits, ArgumentError> walk_limits(const WalkingArgs& walking);

// The stops reached on foot from (lat, lon), sorted by stop.  Refusals, with
// `label` first: "{}lat and lon must be finite", "{}({}, {}) is farther than
// {} m from the walking network".
std::expected<std::vector<WalkedStop>, ArgumentError> coordinate_links(const StreetNetwork& g, std::string_view label,
                                                                       double lat, double lon, double speed,
                                                                       double max_seconds, double max_snap_distance);
// The same within `limits`.
inline std::expected<std::vector<WalkedStop>, ArgumentError> coordinate_links(const StreetNetwork& g,
                                                                              std::string_view label, double lat,
                                                                              double lon, const WalkLimits& limits) {
  return coordinate_links(g, label, lat, lon, limits.speed, limits.max_seconds, limits.max_snap_distance);
}
// The same for a (lat, lon) pair.
inline std::expected<std::vector<WalkedStop>, ArgumentError> coordinate_links(const StreetNetwork& g,
                                                                              std::string_view label,
                                                                              std::tuple<double, double> at,
                                                                              const WalkLimits& limits) {
  return coordinate_links(g, label, std::get<0>(at), std::get<1>(at), limits);
}

// Two coordinates linked for one door-to-door query: the walking limits, the
// stops each walks to, their walk maps and the two snapped endpoints.
struct LinkedPair {
  WalkLimits limits;
  std::vector<WalkedStop> from, to;
  door_to_door::WalkMaps maps;
  door_to_door::Endpoints ends;
};

// walk_limits of `walking`, then coordinate_links of the origin ("origin ")
// and of the destination ("destination "), each refusal ending it, then their
// walk maps and snapped endpoints.
QueryResult<LinkedPair> linked_pair(const StreetNetwork& g, const WalkingArgs& walking,
                                    std::tuple<double, double> origin, std::tuple<double, double> destination);

// "walk" and "wheelchair" (exact bytes) move like a pedestrian; every other
// mode is a vehicle, whose transfers pass stops that exclusions cannot see.
constexpr bool walking_class(std::string_view mode) { return mode == "walk" || mode == "wheelchair"; }

}  // namespace pelmor_network::queries
