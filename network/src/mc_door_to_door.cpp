// The direct walk beside multi-criteria journeys, one coordinate pair's
// journeys, and the door-to-door stand-in of a stop pair.
#include "pelmor_network/mc_door_to_door.hpp"

#include <algorithm>

#include "pelmor_network/mcultra.hpp"
#include "pelmor_network/streets.hpp"
#include "pelmor_core/routers/common/time.hpp"
#include "pelmor_core/streets/snap.hpp"

namespace pelmor_network::mc_door_to_door {

using routers::common::saturating_add;

// Without a direct walk, the journeys pass through untouched. With a walk, the walk may be offered
// and the journeys it beats are pruned.
McCell walk_cell(std::vector<Journey> journeys, const std::optional<WalkCell>& walk, std::uint32_t at,
                 std::optional<std::uint32_t> max_slower, bool offer_walk) {
  McCell out;
  if (!walk) {
    out.kept = std::move(journeys);
    return out;
  }
  // The walk is admitted outright when no max_slower is set or there are no journeys to compare
  // against.
  bool admitted = !max_slower || journeys.empty();
  if (!admitted) {
    std::uint32_t earliest = journeys.front().arrival;
    for (const Journey& j : journeys) earliest = std::min(earliest, j.arrival);
    // For example, at = 28800 with a 1800 s walk arrives at 30600. The earliest journey arrival of
    // 29700 plus max_slower 600 gives 30300, so the walk is refused. The saturating additions stop
    // overflow near the uint32 limit.
    admitted = saturating_add(at, walk->seconds) <= saturating_add(earliest, *max_slower);
  }
  if (admitted && offer_walk) out.walk = walk;
  // The walk dominates a journey that rides yet arrives no earlier than
  // walking out at that journey's own departure would.
  std::erase_if(journeys, [&](const Journey& j) { return !(j.arrival - j.departure < walk->seconds); });
  out.kept = std::move(journeys);
  return out;
}

routers::mc::products::McResult<McCell> coordinate_journeys(const routers::mc::products::Inputs& inputs,
                                                            const routers::router::Request& request,
                                                            std::span<const std::uint32_t> departures,
                                                            const routers::mc::products::ProfileOptions& options,
                                                            const std::optional<WalkCell>& walk) {
  auto found = routers::mc::products::profile(inputs, request, departures, options);
  if (!found) return std::unexpected(found.error());
  // The walk is assumed to start at the request's departure time.
  return walk_cell(std::move(*found), walk, request.departure, options.max_slower);
}

std::optional<std::pair<std::pair<double, double>, std::pair<double, double>>> mc_door_to_door_coordinates(
    const TransportNetwork& net, std::span<const double> factors, timetable::StopIdx origin,
    timetable::StopIdx destination, double max_snap_distance) {
  // Gives a result only when MCULTRA applies to these factors and a walking street network exists.
  if (!mcultra_active_for(net, factors) || !net.walking_streets) return std::nullopt;
  const auto from = stop_coordinate(net, origin);
  const auto to = stop_coordinate(net, destination);
  if (!from || !to) return std::nullopt;
  const auto& g = *net.walking_streets;
  // Both stops must snap within the limit. The result is the stops' coordinates, not the snapped
  // positions.
  if (!streets::snap(g, from->first, from->second, max_snap_distance)) return std::nullopt;
  if (!streets::snap(g, to->first, to->second, max_snap_distance)) return std::nullopt;
  return std::pair{*from, *to};
}

}  // namespace pelmor_network::mc_door_to_door
