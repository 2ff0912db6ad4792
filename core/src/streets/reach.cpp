// The walk behind reachable stops: hierarchy or bounded Dijkstra.
#include "pelmor_core/streets/reach.hpp"

namespace pelmor_core::streets {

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

}  // namespace pelmor_core::streets
