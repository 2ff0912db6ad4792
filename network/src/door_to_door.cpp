// Door-to-door journeys between two coordinates: ends, walks and the choice
// among riding and walking.
#include "pelmor_network/door_to_door.hpp"

#include <algorithm>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/streets/search.hpp"
#include "pelmor_core/streets/snap.hpp"

namespace pelmor_network::door_to_door {

// Maps stop index to walked meters. A stop listed twice keeps the meters of its last entry,
// because insert_or_assign overwrites.
WalkMaps walk_maps(std::span<const WalkedStop> access, std::span<const WalkedStop> egress) {
  WalkMaps maps;
  for (const auto& w : access) maps.access.insert_or_assign(w.stop.value, w.meters);
  for (const auto& w : egress) maps.egress.insert_or_assign(w.stop.value, w.meters);
  return maps;
}

// Treats a failed snap of either end as impossible and stops on the invariant. Callers must have
// already made sure both coordinates link within max_snap_distance.
Endpoints snapped_endpoints(const streets::graph::StreetNetwork& g, std::pair<double, double> origin,
                            std::pair<double, double> destination, double max_snap_distance) {
  const auto [olat, olon] = origin;
  const auto [dlat, dlon] = destination;
  const auto from = streets::snap(g, olat, olon, max_snap_distance);
  check_invariant(from.has_value(), "origin linked above");
  const auto to = streets::snap(g, dlat, dlon, max_snap_distance);
  check_invariant(to.has_value(), "destination linked above");
  return Endpoints{{*from, olat, olon}, {*to, dlat, dlon}};
}

std::optional<DirectWalk> direct_walk(const streets::graph::StreetNetwork& g, const Endpoints& ends, double speed,
                                      double max_seconds) {
  // Identical coordinates give a zero walk without a street search.
  if (ends.origin.lat == ends.destination.lat && ends.origin.lon == ends.destination.lon) return DirectWalk{0, 0.0};
  const std::optional<streets::Snap> targets[] = {ends.destination.snap};
  // Searches toward a single target, so front() is its only cell. An empty cell means the
  // destination was not reached within max_seconds.
  const auto cell = streets::search::walk_to_snaps(g, ends.origin.snap, targets, speed, max_seconds).front();
  if (!cell) return std::nullopt;
  return DirectWalk{cell->seconds, cell->meters};
}

namespace {

// When the walk-only journey leaves: forward at the departure, arrive-by at
// the deadline less the walk, unless that is before 0.
std::optional<std::uint32_t> walk_departure(const DirectWalk& walk, const Asked& asked) {
  if (!asked.arrive_by) return asked.at;
  // This avoids unsigned wrap-around. For example, a deadline of 200 with a 300 s walk gives no
  // departure, while a deadline of 1000 gives 700.
  if (asked.at < walk.seconds) return std::nullopt;
  return asked.at - walk.seconds;
}

// A riding journey survives the direct walk when walking cannot match it.
bool kept_beside_walk(const Journey& j, const DirectWalk& walk, std::optional<std::uint32_t> leaves, bool arrive_by) {
  // When leaving forward, a journey is kept only if it is quicker than walking. For example, with
  // a 600 s walk, a journey from 28800 to 29520 (720 s) is dropped.
  if (!arrive_by) return j.arrival - j.departure < walk.seconds;
  // When arriving by a deadline, a journey is kept if it leaves later than the walk must. If the
  // walk cannot fit before the deadline, every journey is kept.
  return !leaves || j.departure > *leaves;
}

// Each walk pair is (departure, arrival), and its duration is arrival minus departure. Each walk
// is placed before the first remaining journey that departs no later than it, and walks left over
// go at the end.
std::vector<Option> profile_options(Found found) {
  std::vector<Option> out;
  out.reserve(found.journeys.size() + found.walks.size());
  std::size_t next = 0;
  const auto walk_at = [&](std::size_t k) {
    return WalkOnly{found.walks[k].first, found.walks[k].second - found.walks[k].first};
  };
  for (Journey& j : found.journeys) {
    for (; next < found.walks.size() && found.walks[next].first >= j.departure; ++next) out.emplace_back(walk_at(next));
    out.emplace_back(std::move(j));
  }
  for (; next < found.walks.size(); ++next) out.emplace_back(walk_at(next));
  return out;
}

}  // namespace

// For profile queries, walks are merged only when a direct walk exists. For a single query,
// journeys that walking beats are dropped, and then the walk is inserted once.
std::vector<Option> door_to_door_options(Found found, const std::optional<DirectWalk>& walk, const Asked& asked) {
  if (asked.profile) {
    if (!walk) found.walks.clear();
    return profile_options(std::move(found));
  }
  std::vector<Option> out;
  out.reserve(found.journeys.size() + 1);
  if (!walk) {
    for (Journey& j : found.journeys) out.emplace_back(std::move(j));
    return out;
  }
  const auto leaves = walk_departure(*walk, asked);
  std::erase_if(found.journeys, [&](const Journey& j) { return !kept_beside_walk(j, *walk, leaves, asked.arrive_by); });
  // The walk is added only when it has a departure time and no kept journey already rides nothing,
  // which avoids a second walk-only option.
  const bool joins =
      leaves && std::ranges::none_of(found.journeys, [](const Journey& j) { return journey::ride_count(j) == 0; });
  // When leaving forward, the walk goes first.
  if (joins && !asked.arrive_by) out.emplace_back(WalkOnly{*leaves, walk->seconds});
  bool placed = !joins || !asked.arrive_by;
  for (Journey& j : found.journeys) {
    if (!placed && j.departure <= *leaves) {
      out.emplace_back(WalkOnly{*leaves, walk->seconds});
      placed = true;
    }
    out.emplace_back(std::move(j));
  }
  if (!placed) out.emplace_back(WalkOnly{*leaves, walk->seconds});
  return out;
}

}  // namespace pelmor_network::door_to_door
