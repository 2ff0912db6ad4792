// Edge and connector layers of a street graph.
#include "pelmor_core/streets/checked.hpp"
#include "pelmor_core/streets/layers.hpp"

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/streets/slots.hpp"

namespace pelmor_core::streets::layers {

// Builds one row per edge holding its polyline in degrees (coordinates are stored as integers
// scaled by 1e7) and its length. When attributes exist, the row also gets the highway class and
// the access byte of the edge's forward and reverse adjacency slots.
std::vector<EdgeRow> edge_layer(const graph::StreetNetwork& g) {
  const auto& a = g.arrays;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> permissions;
  if (g.attributes) {
    const auto table = slots::edge_slot_table(g);
    // A direction that has no adjacency slot keeps access 0.
    permissions.resize(g.edge_count(), {0, 0});
    for (std::uint32_t e = 0; e < g.edge_count(); ++e) {
      const auto [forward, reverse] = table.edge_slots[e];
      if (forward != slots::kNoSlot) permissions[e].first = g.attributes->adj_access[forward];
      if (reverse != slots::kNoSlot) permissions[e].second = g.attributes->adj_access[reverse];
    }
  }
  std::vector<EdgeRow> rows(g.edge_count());
  for (std::uint32_t e = 0; e < g.edge_count(); ++e) {
    EdgeRow& row = rows[e];
    const std::uint32_t first = a.coordinate_offsets[e], end = a.coordinate_offsets[std::size_t{e} + 1];
    // Every edge must own at least one coordinate, and its range must lie inside the coordinate
    // arrays.
    check_invariant(first < end && end <= a.longitudes.size(), "edge coordinates lie inside the graph");
    row.xs.reserve(end - first);
    row.ys.reserve(end - first);
    for (std::uint32_t j = first; j < end; ++j) {
      row.xs.push_back(a.longitudes[j] * 1e-7);
      row.ys.push_back(a.latitudes[j] * 1e-7);
    }
    row.length = a.edge_lengths[e];
    if (g.attributes) {
      row.highway = g.attributes->edge_highway[e];
      row.permissions = permissions[e];
    }
  }
  return rows;
}

// Makes one row per stored stop link and places the connector point at link.fraction of the edge's
// measured length. The point is interpolated between the two coordinates that bracket that
// measure.
std::vector<ConnectorRow> connector_layer(const graph::StreetNetwork& g) {
  const auto& a = g.arrays;
  std::vector<ConnectorRow> rows;
  rows.reserve(g.stop_links.links.size());
  for (const graph::StoredLink& link : g.stop_links.links) {
    check_invariant(link.edge < g.edge_count(), "stop link edge lies inside the graph");
    const auto [first, end] = checked_polyline(g, link.edge);
    const std::uint32_t last = end - 1;
    const auto& m = a.coordinate_measures;
    // Turns the fraction into an absolute measure. Example: measures 0, 40, 100 with fraction 0.5
    // give a target of 50. No interior point reaches 50, so t = 2 and w = (50 - 40) / 60 ≈ 0.17.
    const double target = static_cast<double>(m[last] - m[first]) * link.fraction + m[first];
    // By default t is the last segment, which is used when no interior coordinate reaches the
    // target.
    std::uint32_t t = std::max(first + 1, last);
    for (std::uint32_t k = first + 1; k < last; ++k)
      if (m[k] >= target) {
        t = k;
        break;
      }
    const float span = m[t] - m[t - 1];
    // A zero-length segment gives w = 0, which places the point on the earlier coordinate.
    const double w = span > 0.0f ? (target - m[t - 1]) / span : 0.0;
    double d = static_cast<double>(a.longitudes[t]) - a.longitudes[t - 1];
    // 1.8e9 is 180 degrees at this scale. A longitude step beyond half a turn is taken the short
    // way across ±180, and the interpolated longitude is then wrapped back into [-180, 180].
    if (d > 1.8e9)
      d -= 3.6e9;
    else if (d < -1.8e9)
      d += 3.6e9;
    double lon = (d * w + a.longitudes[t - 1]) * 1e-7;
    if (lon > 180.0)
      lon -= 360.0;
    else if (lon < -180.0)
      lon += 360.0;
    const double lat = (w * (static_cast<double>(a.latitudes[t]) - a.latitudes[t - 1]) + a.latitudes[t - 1]) * 1e-7;
    rows.push_back({link.stop, link.connector, lon, lat});
  }
  return rows;
}

}  // namespace pelmor_core::streets::layers
