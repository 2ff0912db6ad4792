// The walk behind reachable stops: hierarchy or bounded Dijkstra.
#include "pelmor_core/streets/reach.hpp"

namespace pelmor_core::streets {

// Finds the stops reachable on foot from snaps within max_seconds, working in metres: the budget
// is max_seconds times speed, and each snap seeds its edge at zero. When the network has a
// hierarchy and stop-link buckets, a one-to-many hierarchy search is used, otherwise a bounded
// Dijkstra; both results go through link_join. point_reach_into does the same for one snap and
// also fills a walk per destination, reusing the single Dijkstra for stops and destinations when
// there is no hierarchy.
std::vector<WalkedStop> reachable_from_snaps(const graph::StreetNetwork& g, std::span<const Snap> snaps, double speed,
                                             double max_seconds) {
  const double bound = max_seconds * speed;
  std::vector<search::Seed> seeds;
  seeds.reserve(2 * snaps.size());
  for (const Snap& s : snaps) search::append_snap_seeds(g, s, 0.0, seeds);
  if (g.hierarchy && g.stop_links.buckets) {
    auto scratch = search::borrow_ch_scratch();
    ch::one_to_many(*g.hierarchy, *g.stop_links.buckets, seeds, *scratch, bound);
    return link_join(g, snaps, search::MapReached{scratch->results}, bound, speed);
  }
  auto state = search::borrow_search_state();
  search::bounded_dijkstra(g, seeds, bound, *state);
  return link_join(g, snaps, *state, bound, speed);
}

void point_reach_into(const graph::StreetNetwork& g, std::pair<double, double> origin, const Snap& snap,
                      std::span<const std::pair<double, double>> destinations,
                      std::span<const std::optional<Snap>> destination_snaps, double speed, double max_seconds,
                      PointReach& out) {
  out.walks.resize(destination_snaps.size());
  if (g.hierarchy && g.stop_links.buckets) {
    out.stops = reachable_from_snaps(g, std::span(&snap, 1), speed, max_seconds);
    search::walk_row_into(g, origin, snap, destinations, destination_snaps, speed, max_seconds, out.walks);
    return;
  }
  const double bound = max_seconds * speed;
  std::vector<search::Seed> seeds;
  search::append_snap_seeds(g, snap, 0.0, seeds);
  auto state = search::borrow_search_state();
  search::bounded_dijkstra(g, seeds, bound, *state);
  out.stops = link_join(g, std::span(&snap, 1), *state, bound, speed);
  // Each cell is cleared first; unsnapped destinations stay empty.
  for (std::size_t j = 0; j < destination_snaps.size(); ++j) {
    out.walks[j].reset();
    if (!destination_snaps[j]) continue;
    const double m = search::target_meters(g, *state, snap, *destination_snaps[j]);
    if (m <= bound + search::kReachTolerance) out.walks[j] = search::WalkCell{search::walk_seconds(m, speed), m};
    // A destination at the origin's exact coordinates takes a zero walk whatever the search found.
    if (destinations[j] == origin) out.walks[j] = search::WalkCell{0, 0.0};
  }
}

}  // namespace pelmor_core::streets
