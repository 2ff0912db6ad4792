#pragma once
// Linking coordinate sets to the stops reached on foot: one walk per point,
// or, on symmetric graphs with at least as many points as linked stops, one
// walk per stop joined back to the points.
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/streets/reach.hpp"
#include "pelmor_core/streets/snap.hpp"

namespace pelmor_core::streets {

// Stops of one coordinate sorted by stop; absent when the coordinate did not snap.
using LinkList = std::optional<std::vector<WalkedStop>>;
using LatLon = std::pair<double, double>;

// Per vertex, the (flattened point, metres to the vertex) pairs of the points snapped next to it.
using VertexPoints = std::vector<std::vector<std::pair<std::uint32_t, double>>>;
// Per edge, the (fraction, flattened point, snap distance) of the points snapped onto it.
using EdgePoints = std::unordered_map<std::uint32_t, std::vector<std::tuple<double, std::uint32_t, double>>>;

std::vector<LinkList> link_many(const graph::StreetNetwork& g, std::span<const LatLon> points, double speed,
                                double max_seconds, double max_snap_distance);

std::vector<std::vector<LinkList>> link_pointsets(const graph::StreetNetwork& g,
                                                  std::span<const std::vector<LatLon>> sets, double speed,
                                                  double max_seconds, double max_snap_distance);

// One point set snapped: per point its snap, absent where it did not snap.
using SnapSet = std::vector<std::optional<Snap>>;

// Every point of every set snapped within max_snap_distance, in parallel.
std::vector<SnapSet> snap_pointsets(const graph::StreetNetwork& g, std::span<const std::vector<LatLon>> sets,
                                    double max_snap_distance);

// link_pointsets of sets already snapped, so that callers who also walk
// between the points snap each one once.
std::vector<std::vector<LinkList>> link_snapped_pointsets(const graph::StreetNetwork& g, std::span<const SnapSet> sets,
                                                          double speed, double max_seconds);

// Walked metres from one stop's search to the points, minimum per point, into `out`.
template <class Reached>
void pointset_join(const graph::StreetNetwork& g, const Reached& reached, std::span<const Snap> stop_snaps,
                   const VertexPoints& vertex_points, double max_meters, const EdgePoints& edge_points,
                   std::unordered_map<std::uint32_t, double>& out) {
  const double limit = max_meters + search::kReachTolerance;
  auto offer = [&](std::uint32_t point, double m) {
    auto [it, inserted] = out.try_emplace(point, m);
    if (!inserted) it->second = min_ignoring_nan(it->second, m);
  };
  reached.for_each_reached([&](std::uint32_t w, double mw) {
    for (const auto& [point, m] : vertex_points[w])
      if (m + mw <= limit) offer(point, m + mw);
  });
  if (stop_snaps.empty() || edge_points.empty()) return;
  for (const Snap& s : stop_snaps) {
    const auto it = edge_points.find(s.edge);
    if (it == edge_points.end()) continue;
    const double length = g.arrays.edge_lengths[s.edge];
    for (const auto& [f, point, d] : it->second) {
      const double m = std::fabs(s.fraction - f) * length + d + s.distance;
      if (m <= limit) offer(point, m);
    }
  }
}

}  // namespace pelmor_core::streets
