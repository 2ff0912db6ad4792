// Coordinates on the walking street network: walking parameter checks and
// the linking of one coordinate and of a door-to-door pair.
#include "pelmor_network/queries/walking.hpp"

#include <fmt/format.h>

#include <cmath>
#include <span>

#include "pelmor_core/streets/search.hpp"
#include "pelmor_core/streets/snap.hpp"

namespace pelmor_network::queries {

// Returns the speed in metres per second: km/h ÷ 3.6, so 5 km/h gives about 1.389 m/s.
std::expected<double, ArgumentError> validated_walking_speed(double walking_speed_kmph, double max_walking_time,
                                                             double max_snap_distance) {
  // A speed of zero is rejected, while the time limit and snap distance may be zero.
  if (!std::isfinite(walking_speed_kmph) || !(walking_speed_kmph > 0.0))
    return std::unexpected(ArgumentError{"walking_speed_kmph must be a positive, finite number"});
  if (!std::isfinite(max_walking_time) || max_walking_time < 0.0)
    return std::unexpected(ArgumentError{"max_walking_time must be a non-negative, finite number"});
  if (!std::isfinite(max_snap_distance) || max_snap_distance < 0.0)
    return std::unexpected(ArgumentError{"max_snap_distance must be a non-negative, finite number"});
  return walking_speed_kmph / 3.6;
}

// The validated speed is folded into the limits, and an ArgumentError from validation passes
// through unchanged.
std::expected<WalkLimits, ArgumentError> walk_limits(const WalkingArgs& walking) {
  const auto speed =
      validated_walking_speed(walking.walking_speed_kmph, walking.max_walking_time, walking.max_snap_distance);
  if (!speed) return std::unexpected(speed.error());
  return WalkLimits{*speed, walking.max_walking_time, walking.max_snap_distance};
}

// `label` prefixes every message, as in "origin ", so it should end with a space.
std::expected<std::vector<WalkedStop>, ArgumentError> coordinate_links(const StreetNetwork& g, std::string_view label,
                                                                       double lat, double lon, double speed,
                                                                       double max_seconds, double max_snap_distance) {
  // Non-finite coordinates are rejected before any snapping.
  if (!std::isfinite(lat) || !std::isfinite(lon))
    return std::unexpected(ArgumentError{fmt::format("{}lat and lon must be finite", label)});
  // As one point of a linked set: a valid walk, a snap, the stops reached from it.
  const auto snap =
      streets::search::valid_walk(speed, max_seconds) ? streets::snap(g, lat, lon, max_snap_distance) : std::nullopt;
  // An invalid walk and a failed snap produce the same distance message.
  if (!snap)
    return std::unexpected(
        ArgumentError{fmt::format("{}({}, {}) is farther than {} m from the walking network", label,
                                  bounded_decimal(lat), bounded_decimal(lon), bounded_decimal(max_snap_distance))});
  // The single snap is passed as a one-element span.
  return streets::reachable_from_snaps(g, std::span(&*snap, 1), speed, max_seconds);
}

// The limits are resolved first because both coordinate links use them. An origin failure stops
// the call before the destination is linked.
QueryResult<LinkedPair> linked_pair(const StreetNetwork& g, const WalkingArgs& walking,
                                    std::tuple<double, double> origin, std::tuple<double, double> destination) {
  LinkedPair out;
  PELMOR_TRY(out.limits, walk_limits(walking));
  PELMOR_TRY(out.from, coordinate_links(g, "origin ", origin, out.limits));
  PELMOR_TRY(out.to, coordinate_links(g, "destination ", destination, out.limits));
  // The walk maps are derived only once both sides' reachable stops are known.
  out.maps = door_to_door::walk_maps(out.from, out.to);
  out.ends = door_to_door::snapped_endpoints(g, {std::get<0>(origin), std::get<1>(origin)},
                                             {std::get<0>(destination), std::get<1>(destination)},
                                             out.limits.max_snap_distance);
  return out;
}

}  // namespace pelmor_network::queries
