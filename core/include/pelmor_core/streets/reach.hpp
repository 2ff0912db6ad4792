#pragma once
// Stops reachable on foot from snaps: the walk (hierarchy one-to-many when
// installed, else bounded Dijkstra) and the join of its reached vertices with
// the graph's stored stop links.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pelmor_core/ch/hierarchy.hpp"
#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/streets/search.hpp"
#include "pelmor_core/streets/snap.hpp"
#include "pelmor_core/timetable.hpp"

namespace pelmor_core::streets {

struct WalkedStop {
  double meters = 0.0;
  timetable::StopIdx stop;
  std::uint32_t seconds = 0;
  friend bool operator==(const WalkedStop&, const WalkedStop&) = default;
};

namespace search {

// A hierarchy query's result map read through the reached-set interface.
struct MapReached {
  const ch::DistanceMap& map;
  template <class F>
  void for_each_reached(F&& f) const {
    for (const auto& [v, m] : map.entries()) f(v, m);
  }
  double reached_meters(std::uint32_t v) const { return map.get(v); }
  std::size_t reached_count() const { return map.size(); }
};

// The calling thread's hierarchy scratch.
inline ScratchBorrow<ch::ChScratch> borrow_ch_scratch() { return borrow_thread_scratch<ch::ChScratch>(); }

}  // namespace search

// Links stored at vertex v, as positions into the graph's stored links.
inline std::span<const std::pair<std::uint32_t, std::uint32_t>> links_at(const graph::StreetNetwork& g,
                                                                        std::uint32_t v) {
  const auto& vl = g.stop_links.vertex_links;
  const auto lo = std::lower_bound(vl.begin(), vl.end(), std::pair<std::uint32_t, std::uint32_t>{v, 0});
  auto hi = lo;
  while (hi != vl.end() && hi->first == v) ++hi;
  return {lo, hi};
}

// Walked stops from the origin snaps to every stored link within max_meters + 1e-9.
template <class Reached>
std::vector<WalkedStop> link_join(const graph::StreetNetwork& g, std::span<const Snap> origins,
                                  const Reached& reached, double max_meters, double speed) {
  std::vector<std::uint32_t> candidates;
  auto add_vertex = [&](std::uint32_t v) {
    for (const auto& [vertex, link] : links_at(g, v)) candidates.push_back(link);
  };
  for (const Snap& s : origins) {
    add_vertex(g.edge_from(s.edge));
    add_vertex(g.edge_to(s.edge));
  }
  // The links at every reached vertex: look them up from the reached vertices, or,
  // when the graph has fewer links than reached vertices, test each link's vertex.
  const auto& vertex_links = g.stop_links.vertex_links;
  if (vertex_links.size() < reached.reached_count()) {
    for (const auto& [vertex, link] : vertex_links)
      if (reached.reached_meters(vertex) != std::numeric_limits<double>::infinity()) candidates.push_back(link);
  } else {
    reached.for_each_reached([&](std::uint32_t v, double) { add_vertex(v); });
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  std::vector<std::pair<std::uint32_t, double>> kept;  // (stop, metres)
  const double limit = max_meters + search::kReachTolerance;
  for (std::uint32_t position : candidates) {
    const graph::StoredLink& l = g.stop_links.links[position];
    const double length = g.arrays.edge_lengths[l.edge];
    double m = min_ignoring_nan(l.fraction * length + reached.reached_meters(l.from),
                                (1.0 - l.fraction) * length + reached.reached_meters(l.to)) +
               l.connector;
    for (const Snap& s : origins)
      if (s.edge == l.edge) m = min_ignoring_nan(m, std::fabs(l.fraction - s.fraction) * length + s.distance + l.connector);
    if (m <= limit) kept.emplace_back(l.stop, m);
  }
  std::sort(kept.begin(), kept.end());
  std::vector<WalkedStop> out;
  for (const auto& [stop, m] : kept)
    if (out.empty() || out.back().stop.value != stop)
      out.push_back({m, timetable::StopIdx(stop), search::walk_seconds(m, speed)});
  return out;
}

// Stops within max_seconds at speed of the snaps; callers validate the parameters.
std::vector<WalkedStop> reachable_from_snaps(const graph::StreetNetwork& g, std::span<const Snap> snaps, double speed,
                                             double max_seconds);

// What one origin point reaches on foot: its walked stops (reachable_from_snaps
// of its snap) and its direct walks to the destination snaps (search::walk_row_into).
struct PointReach {
  std::vector<WalkedStop> stops;
  std::vector<std::optional<search::WalkCell>> walks;
};

// Both walks of the origin at `origin` snapped at `snap` into `out`, whose
// storage is kept across calls; one street search serves both where no
// hierarchy is installed.  Callers validate speed and max_seconds.
void point_reach_into(const graph::StreetNetwork& g, std::pair<double, double> origin, const Snap& snap,
                      std::span<const std::pair<double, double>> destinations,
                      std::span<const std::optional<Snap>> destination_snaps, double speed, double max_seconds,
                      PointReach& out);

}  // namespace pelmor_core::streets
