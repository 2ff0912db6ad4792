// Street cost rows between coordinate sets, one multi-target search per origin.
#include "pelmor_core/streets/cost_rows.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <utility>

#include "pelmor_core/streets/directed.hpp"
#include "pelmor_core/streets/profile_snap.hpp"

namespace pelmor_core::streets::directed {

namespace {

// Snaps every point independently and in parallel. Each index is written by exactly one task, and
// a point that snap_for_profile cannot place stays nullopt.
std::vector<std::optional<Snap>> snap_points(const graph::StreetNetwork& g, std::span<const LatLon> points,
                                             const CostRequest& r) {
  std::vector<std::optional<Snap>> snaps(points.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, points.size()), [&](const auto& range) {
    for (std::size_t i = range.begin(); i < range.end(); ++i)
      snaps[i] = snap_for_profile(g, *r.profile, points[i].first, points[i].second, r.max_snap_distance);
  });
  return snaps;
}

// Builds one snapped origin's row, with one optional cell per destination. It searches with
// r.search_profile and passes r.profile along only when it is a different object.
std::vector<std::optional<CostCell>> origin_row(const graph::StreetNetwork& g, const Snap& origin,
                                                LatLon origin_point,
                                                std::span<const std::pair<LatLon, std::optional<Snap>>> pairs,
                                                std::span<const std::optional<Snap>> dest_snaps,
                                                const CostRequest& r) {
  const CompiledStreetProfile* time_profile = r.search_profile == r.profile ? nullptr : r.profile;
  std::vector<std::optional<CostCell>> row(pairs.size());
  // The geometry path takes distances and coordinates from each leg. The other path adds connector
  // metres for both ends itself, from the origin's and the destination's snap distances.
  if (r.geometries) {
    auto legs = legs_to_snaps_impl(g, origin, pairs, *r.search_profile, origin_point, r.max_seconds, time_profile);
    for (std::size_t j = 0; j < legs.size(); ++j)
      if (legs[j])
        row[j] = CostCell{legs[j]->seconds, legs[j]->street_meters, legs[j]->connector_meters,
                          std::move(legs[j]->coordinates), std::move(legs[j]->edges)};
  } else {
    auto cells = meters_to_snaps_impl(g, origin, dest_snaps, *r.search_profile, r.max_seconds, time_profile,
                                      r.street_edges);
    for (std::size_t j = 0; j < cells.size(); ++j)
      if (cells[j] && dest_snaps[j])
        row[j] = CostCell{cells[j]->seconds, cells[j]->meters,
                          connector_metres(origin.distance) + connector_metres(dest_snaps[j]->distance),
                          std::nullopt, std::move(cells[j]->pieces)};
  }
  return row;
}

}  // namespace

// Snaps both sets once and then fills one row per origin in parallel. Every row has
// destinations.size() cells, whether or not the origin snapped.
CostRows street_cost_rows(const graph::StreetNetwork& g, std::span<const LatLon> origins,
                          std::span<const LatLon> destinations, const CostRequest& r,
                          const std::function<void()>& progress) {
  CostRows out;
  // Destination snaps are computed up front so that every origin row reuses them, both as plain
  // snaps and paired with their coordinates.
  out.destination_snaps = snap_points(g, destinations, r);
  out.origin_snaps = snap_points(g, origins, r);
  std::vector<std::pair<LatLon, std::optional<Snap>>> pairs(destinations.size());
  for (std::size_t j = 0; j < destinations.size(); ++j) pairs[j] = {destinations[j], out.destination_snaps[j]};
  // Same-point overrides apply only to a finite, non-negative limit. An infinite, NaN or negative
  // max_seconds leaves every searched cell as it is.
  const bool same_point = std::isfinite(r.max_seconds) && !(r.max_seconds < 0.0);
  out.rows.resize(origins.size());
  // A grain size of 1 lets each origin become its own task.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, origins.size(), 1), [&](const auto& range) {
    for (std::size_t i = range.begin(); i < range.end(); ++i) {
      auto& row = out.rows[i];
      // An unsnapped origin still gets a full-width row of empty cells, so indexing by destination
      // stays valid.
      if (!out.origin_snaps[i]) {
        row.assign(destinations.size(), std::nullopt);
      } else {
        row = origin_row(g, *out.origin_snaps[i], origins[i], pairs, out.destination_snaps, r);
        if (same_point) {
          for (std::size_t j = 0; j < destinations.size(); ++j) {
            // The coordinates must match exactly as doubles, and the destination must also have
            // snapped.
            if (!out.destination_snaps[j] || destinations[j].first != origins[i].first ||
                destinations[j].second != origins[i].second)
              continue;
            // A default-constructed cell replaces whatever the search found for an origin that
            // coincides with its destination.
            CostCell zero;
            if (r.geometries) {
              // paths::Point takes the pair's second member first. The geometry repeats the point
              // so that the line still has two vertices.
              const paths::Point p{origins[i].second, origins[i].first};
              zero.geometry = std::vector<paths::Point>{p, p};
            }
            row[j] = std::move(zero);
          }
        }
      }
      // Counts every origin, including unsnapped ones.
      if (progress) progress();
    }
  });
  return out;
}

}  // namespace pelmor_core::streets::directed
