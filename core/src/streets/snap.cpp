// Foot points on polyline segments, the snap query box and stop snaps.
#include "pelmor_core/streets/checked.hpp"
#include "pelmor_core/streets/snap.hpp"

#include <algorithm>
#include <bit>

#include "pelmor_core/invariant.hpp"

namespace pelmor_core::streets {

// Locates points on street edges and selects the edges to consider. point_scales gives metres per
// degree of longitude and latitude at a latitude, which foot_on_segment_scaled uses to project a
// point onto one polyline segment in a local plane. snap_box and snap_candidates pick index
// entries around a point, querying again across the longitude seam. snap accepts every edge, and
// stop_snap and stop_snaps turn stored stop links into snaps.
PointScales point_scales(double lat) {
  const double phi = lat * geo::kRadiansPerDegree;
  return {geo::meters_per_degree_lon(phi), geo::meters_per_degree_lat(phi)};
}

std::pair<double, double> foot_on_segment(const graph::StreetNetwork& g, std::uint32_t edge, std::uint32_t k,
                                          double lat, double lon) {
  return foot_on_segment_scaled(g, edge, k, lat, lon, point_scales(lat));
}

std::pair<double, double> foot_on_segment_scaled(const graph::StreetNetwork& g, std::uint32_t edge, std::uint32_t k,
                                                 double lat, double lon, PointScales scales) {
  const auto& a = g.arrays;
  check_invariant(edge < g.edge_count() && k + 1 < a.longitudes.size(), "snap segment outside the street graph");
  const double mx = scales.lon, my = scales.lat;
  auto plane = [&](std::uint32_t j) {
    // Stored coordinates divided by 10000000 are compared with lat and lon in degrees; longitude
    // differences are wrapped so segments across the seam stay near the point.
    const double dl = geo::wrap_longitude(a.longitudes[j] / 10000000.0 - lon);
    const double dp = a.latitudes[j] / 10000000.0 - lat;
    return std::pair{dl * mx, dp * my};
  };
  const auto [ax, ay] = plane(k);
  const auto [bx, by] = plane(k + 1);
  const double dx = bx - ax, dy = by - ay;
  const double l2 = dx * dx + dy * dy;
  double t = 0.0;
  // t is the clamped projection of the query point, now the plane origin, onto the segment; a
  // zero-length segment uses its first end.
  if (l2 > 0.0) t = std::clamp(-(ax * dx + ay * dy) / l2, 0.0, 1.0);
  const double px = ax + t * dx, py = ay + t * dy;
  const double distance = std::sqrt(px * px + py * py);
  const auto [first_coordinate, end_coordinate] = checked_polyline(g, edge);
  check_invariant(first_coordinate <= k && k + 1 < end_coordinate, "snap segment outside its edge's polyline");
  const double total = a.coordinate_measures[end_coordinate - 1];
  double fraction = 0.0;
  if (total > 0.0) {
    const double m0 = a.coordinate_measures[k], m1 = a.coordinate_measures[k + 1];
    // The fraction comes from cumulative measures, not planar length: a foot halfway along a
    // segment from 40 to 60 on an edge of total 100 gives 0.5.
    fraction = (m0 + (m1 - m0) * t) / total;
  }
  return {distance, fraction};
}

index::Box snap_box(double lat, double lon, double r) {
  // The latitude half-height is padded by a factor of 1.000001.
  const double dphi = r / 110574.0 * 1.000001;
  auto scale_at = [](double latitude) {
    return geo::meters_per_degree_lon(std::clamp(latitude, -90.0, 90.0) * geo::kRadiansPerDegree);
  };
  // Takes the smaller longitude scale of the box's two latitude edges so the span is wide enough
  // at both; near the poles the span falls back to 180 degrees.
  const double m = std::fmin(scale_at(lat + dphi), scale_at(lat - dphi));
  const double dlambda = m > 1e-9 ? std::fmin(r / m * 1.000001, 180.0) : 180.0;
  // Bounds are floored or ceiled outward into fixed-point units and saturated to int32.
  return {saturate_cast<std::int32_t>(std::floor((lon - dlambda) * 10000000.0)),
          saturate_cast<std::int32_t>(std::floor((lat - dphi) * 10000000.0)),
          saturate_cast<std::int32_t>(std::ceil((lon + dlambda) * 10000000.0)),
          saturate_cast<std::int32_t>(std::ceil((lat + dphi) * 10000000.0))};
}

void snap_candidates(const graph::StreetNetwork& g, const index::Box& box, double lon, Candidates& out,
                     Candidates& wrapped, Candidates& stack) {
  const auto query = [&](const index::Box& b, Candidates& into) {
    index::query_packed_index(g.arrays.index_boxes.span(), g.arrays.index_ids.span(), g.level_starts, b, into, stack);
  };
  query(box, out);
  // Longitudes outside [-180, 180], including NaN, get no seam queries.
  if (!(lon >= -180.0 && lon <= 180.0)) return;
  constexpr std::int64_t turn = 2 * std::int64_t{index::kHalfTurn};
  bool added = false;
  const auto shifted = [&](std::int64_t by) {
    const auto x = [by](std::int32_t v) { return saturate_cast<std::int32_t>(static_cast<double>(v + by)); };
    query({x(box.min_x), box.min_y, x(box.max_x), box.max_y}, wrapped);
    out.insert(out.end(), wrapped.begin(), wrapped.end());
    added = true;
  };
  if (box.max_x > index::kHalfTurn) shifted(-turn);
  // A box past either half turn is queried again shifted by a full turn; results are sorted and
  // deduplicated only when a shifted query ran.
  if (box.min_x < -index::kHalfTurn) shifted(turn);
  if (!added) return;
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

std::optional<Snap> snap(const graph::StreetNetwork& g, double lat, double lon, double max) {
  return snap_with(g, lat, lon, max, [](std::uint32_t) { return true; });
}

namespace {

// IEEE total order on doubles, as a signed integer key.
std::int64_t total_order_key(double d) {
  const auto bits = std::bit_cast<std::int64_t>(d);
  // For negative values every bit but the sign is flipped, so more negative values give smaller
  // keys and -0 sorts before +0.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

}  // namespace

std::optional<Snap> stop_snap(const graph::StreetNetwork& g, timetable::StopIdx stop) {
  const graph::StoredLink* best = nullptr;
  for (const graph::StoredLink& l : g.stop_links.links)
    if (l.stop == stop.value && (!best || total_order_key(l.connector) < total_order_key(best->connector))) best = &l;
  if (!best) return std::nullopt;
  return link_snap(*best);
}

std::vector<Snap> stop_snaps(const graph::StreetNetwork& g, timetable::StopIdx stop) {
  std::vector<Snap> out;
  for (const graph::StoredLink& l : g.stop_links.links)
    if (l.stop == stop.value) out.push_back(link_snap(l));
  return out;
}

}  // namespace pelmor_core::streets
