// Point-set linking: per-point walks and the per-stop reverse join.
#include "pelmor_core/streets/checked.hpp"
#include "pelmor_core/streets/linking.hpp"
#include "pelmor_core/streets/unsnapped_notice.hpp"

#include <algorithm>
#include <map>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace pelmor_core::streets {

namespace {

// An unsnapped point has no links. A snapped point is searched from its single snap.
LinkList link_snapped(const graph::StreetNetwork& g, const std::optional<Snap>& s, double speed, double max_seconds) {
  if (!s) return std::nullopt;
  return reachable_from_snaps(g, std::span(&*s, 1), speed, max_seconds);
}

template <class F>
void parallel_each(std::size_t n, F&& f) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const auto& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) f(i);
  });
}

struct PointRow {
  std::uint32_t point;
  std::uint32_t stop;
  double meters;
};

}  // namespace

std::vector<LinkList> link_many(const graph::StreetNetwork& g, std::span<const LatLon> points, double speed,
                                double max_seconds, double max_snap_distance) {
  // Each task writes only out[i], so the pre-sized vector needs no locking. With an invalid walk,
  // every entry stays default-constructed.
  std::vector<LinkList> out(points.size());
  if (!search::valid_walk(speed, max_seconds)) return out;
  parallel_each(points.size(), [&](std::size_t i) {
    out[i] = link_snapped(g, snap(g, points[i].first, points[i].second, max_snap_distance), speed, max_seconds);
  });
  return out;
}

// Each result slot out[k][i] is sized before the parallel loop, so tasks write to distinct,
// already existing elements.
std::vector<SnapSet> snap_pointsets(const graph::StreetNetwork& g, std::span<const std::vector<LatLon>> sets,
                                    double max_snap_distance) {
  // One parallel loop over all points, so that a few costly snaps (far from
  // any street) in one set overlap the other set's work.
  std::vector<SnapSet> out;
  std::vector<std::pair<std::size_t, std::size_t>> flat;  // (set, position)
  for (std::size_t k = 0; k < sets.size(); ++k) {
    out.emplace_back(sets[k].size());
    for (std::size_t i = 0; i < sets[k].size(); ++i) flat.emplace_back(k, i);
  }
  parallel_each(flat.size(), [&](std::size_t n) {
    const auto [k, i] = flat[n];
    out[k][i] = snap(g, sets[k][i].first, sets[k][i].second, max_snap_distance);
  });
  std::size_t snapped = 0;
  for (const SnapSet& set : out)
    for (const auto& s : set) snapped += s.has_value();
  // Counts the snapped points across every set so that a warning can be raised when none snapped
  // at all.
  warn_if_none_snapped(g, flat.size(), snapped, max_snap_distance);
  return out;
}

std::vector<std::vector<LinkList>> link_pointsets(const graph::StreetNetwork& g,
                                                  std::span<const std::vector<LatLon>> sets, double speed,
                                                  double max_seconds, double max_snap_distance) {
  // An invalid walk returns empty link lists shaped like the input, without snapping.
  if (!search::valid_walk(speed, max_seconds)) {
    std::vector<std::vector<LinkList>> result;
    for (const auto& set : sets) result.emplace_back(set.size());
    return result;
  }
  return link_snapped_pointsets(g, snap_pointsets(g, sets, max_snap_distance), speed, max_seconds);
}

// Uses one of two strategies. The per-point strategy runs one search per snapped point. On a
// symmetric graph with at least as many points as stops, it instead runs one search per stop and
// joins the reached vertices and edges to the points. That relies on symmetry making the distance
// from a stop to a point equal the distance from the point to the stop.
std::vector<std::vector<LinkList>> link_snapped_pointsets(const graph::StreetNetwork& g, std::span<const SnapSet> sets,
                                                          double speed, double max_seconds) {
  std::vector<std::vector<LinkList>> result;
  result.reserve(sets.size());
  if (!search::valid_walk(speed, max_seconds)) {
    for (const auto& set : sets) result.emplace_back(set.size());
    return result;
  }
  auto per_point = [&] {
    for (const auto& set : sets) {
      std::vector<LinkList>& links = result.emplace_back(set.size());
      parallel_each(set.size(), [&](std::size_t i) { links[i] = link_snapped(g, set[i], speed, max_seconds); });
    }
    return result;
  };
  // On a non-symmetric graph a search from a stop would not give the walk from a point, so each
  // point is searched on its own.
  if (!g.is_symmetric()) return per_point();
  std::map<std::uint32_t, std::vector<Snap>> stop_snaps;
  // std::map groups every link snap of a stop under that stop, in ascending stop order.
  for (const graph::StoredLink& l : g.stop_links.links) stop_snaps[l.stop].push_back(link_snap(l));
  std::size_t point_count = 0;
  for (const auto& set : sets) point_count += set.size();
  // With fewer points than stops, one search per point needs fewer searches.
  if (point_count < stop_snaps.size()) return per_point();

  // Converts the time limit into a distance, since the search bounds metres; for example, 600 s at
  // 1.4 m/s gives 840 m.
  const double max_meters = max_seconds * speed;
  std::vector<std::optional<Snap>> snaps;
  snaps.reserve(point_count);
  std::vector<std::size_t> offsets{0};
  for (const auto& set : sets) {
    snaps.insert(snaps.end(), set.begin(), set.end());
    offsets.push_back(snaps.size());
  }

  // Each snapped point is registered at both ends of its edge with the metres needed to reach it
  // from that vertex, namely the distance along the edge plus the snap distance. Example: length
  // 100, fraction 0.3 and distance 5 give 35 from the from-vertex and 75 from the to-vertex.
  // edge_points also lists points by edge.
  VertexPoints vertex_points(g.vertex_count());
  EdgePoints edge_points;
  for (std::uint32_t i = 0; i < snaps.size(); ++i) {
    if (!snaps[i]) continue;
    const Snap& s = *snaps[i];
    const double length = g.arrays.edge_lengths[checked_edge(g, s.edge)];
    vertex_points[checked_vertex(g.edge_from(s.edge), vertex_points.size())].emplace_back(
        i, length * s.fraction + s.distance);
    vertex_points[checked_vertex(g.edge_to(s.edge), vertex_points.size())].emplace_back(
        i, length * (1.0 - s.fraction) + s.distance);
    edge_points[s.edge].emplace_back(s.fraction, i, s.distance);
  }

  // Copies the map into a vector so that parallel tasks can index the stops directly.
  const std::vector<std::pair<std::uint32_t, std::vector<Snap>>> stops(stop_snaps.begin(), stop_snaps.end());
  std::vector<std::vector<PointRow>> rows(stops.size());
  // Each task writes only rows[k], so per-stop results need no synchronisation.
  parallel_each(stops.size(), [&](std::size_t k) {
    const auto& [stop, snaps_of_stop] = stops[k];
    std::vector<search::Seed> seeds;
    for (const Snap& s : snaps_of_stop) search::append_snap_seeds(g, s, 0.0, seeds);
    std::unordered_map<std::uint32_t, double> reached_points;
    {
      // The inner scope returns the borrowed search state before the rows are built.
      auto state = search::borrow_search_state();
      search::bounded_dijkstra(g, seeds, max_meters, *state);
      pointset_join(g, *state, snaps_of_stop, vertex_points, max_meters, edge_points, reached_points);
    }
    for (const auto& [point, m] : reached_points) rows[k].push_back({point, stop, m});
  });

  // Regroups the rows by point, serially, after all stop tasks have finished.
  std::vector<std::vector<WalkedStop>> lists(snaps.size());
  for (const auto& stop_rows : rows)
    for (const PointRow& r : stop_rows)
      lists[r.point].push_back({r.meters, timetable::StopIdx(r.stop), search::walk_seconds(r.meters, speed)});
  for (std::size_t k = 0; k < sets.size(); ++k) {
    std::vector<LinkList>& set = result.emplace_back(sets[k].size());
    for (std::size_t j = 0; j < sets[k].size(); ++j) {
      const std::size_t i = offsets[k] + j;
      if (!snaps[i]) continue;
      // Sorting by stop makes each list independent of task scheduling. Unsnapped points keep an
      // empty LinkList.
      std::sort(lists[i].begin(), lists[i].end(),
                [](const WalkedStop& a, const WalkedStop& b) { return a.stop < b.stop; });
      set[j] = std::move(lists[i]);
    }
  }
  return result;
}

}  // namespace pelmor_core::streets
