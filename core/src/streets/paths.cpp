// Interpolation along edges, edge slices and walked routes between snaps.
#include "pelmor_core/streets/checked.hpp"
#include "pelmor_core/streets/paths.hpp"

#include <algorithm>
#include <cmath>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/streets/geo.hpp"
#include "pelmor_core/streets/search.hpp"

namespace pelmor_core::streets::paths {

namespace {

// Stored coordinates are integers in units of 1e-7 degrees, so dividing by 1e7 gives degrees
// (1234567890 becomes 123.456789). The pair is returned as (longitude, latitude), the order every
// Point in this file uses.
Point coordinate(const graph::StreetNetwork& g, std::uint32_t j) {
  return {g.arrays.longitudes[j] / 10000000.0, g.arrays.latitudes[j] / 10000000.0};
}

// The measure of a coordinate is read as a running distance along its edge's run. The callers take
// the value at the run's last coordinate as the edge's full length.
double measure(const graph::StreetNetwork& g, std::uint32_t j) { return g.arrays.coordinate_measures[j]; }

// checked_polyline's second member is the exclusive end of the edge's coordinate run, so the
// measure at end - 1 is the edge's total length.
double edge_total(const graph::StreetNetwork& g, std::uint32_t edge) {
  check_invariant(edge < g.edge_count(), "edge outside the street graph");
  return measure(g, checked_polyline(g, edge).second - 1);
}

void append(std::vector<Point>& out, const std::vector<Point>& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

// Finds the point lying m along the run [first, end). It clamps m, binary-searches for the segment
// that holds it, then interpolates linearly inside that segment. The run needs at least two
// coordinates.
Point interpolate(const graph::StreetNetwork& g, std::uint32_t first, std::uint32_t end, double m) {
  check_invariant(first + 1 < end && end <= g.arrays.coordinate_measures.size(), "coordinate run outside the graph");
  const std::uint32_t last = end - 1;
  const double total = measure(g, last);
  // A negative or NaN total would make the clamp below meaningless, so it is rejected before any
  // search.
  check_invariant(!(total < 0.0) && !std::isnan(total), "edge measures are negative or NaN");
  // Out-of-range measures land on an endpoint: -5 becomes the first coordinate and total + 5
  // becomes the last.
  m = std::clamp(m, 0.0, total);
  std::uint32_t lo = first, hi = last;
  // Loop invariant: measure(lo) <= m, and hi is the next candidate. The loop ends when lo and hi
  // are adjacent, so [lo, lo + 1] is the segment that contains m.
  while (lo + 1 < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (m >= measure(g, mid))
      lo = mid;
    else
      hi = mid;
  }
  const double span = measure(g, lo + 1) - measure(g, lo);
  // Two coordinates with the same measure give a zero span. Using t = 0 avoids dividing by zero
  // and returns the segment's start point.
  const double t = span > 0.0 ? (m - measure(g, lo)) / span : 0.0;
  const Point p = coordinate(g, lo), q = coordinate(g, lo + 1);
  const double dlon = q.first - p.first;
  // For example, p at longitude 179.9 and q at -179.9 gives dlon = -359.8. That wraps to 0.2, so
  // at t = 0.5 the point is 180.0, which is then wrapped again.
  if (std::fabs(dlon) > 180.0)  // across the antimeridian: the short way, back into [-180, 180]
    return {geo::wrap_longitude(p.first + t * geo::wrap_longitude(dlon)), p.second + t * (q.second - p.second)};
  return {p.first + t * dlon, p.second + t * (q.second - p.second)};
}

// The fraction is clamped to [0, 1] and scaled by the edge total. On a 200 m edge, 0.25 becomes
// measure 50 and 1.3 becomes 200.
Point point_at(const graph::StreetNetwork& g, std::uint32_t edge, double fraction) {
  const double total = edge_total(g, edge);
  return interpolate(g, g.arrays.coordinate_offsets[edge], g.arrays.coordinate_offsets[std::size_t{edge} + 1],
                     std::clamp(fraction, 0.0, 1.0) * total);
}

// Returns the polyline from fraction a to fraction b. It holds both interpolated ends plus every
// stored vertex strictly between them. When a > b the result is reversed, so it always runs from a
// to b.
std::vector<Point> edge_slice(const graph::StreetNetwork& g, std::uint32_t edge, double a, double b) {
  const double total = edge_total(g, edge);
  const std::uint32_t first = g.arrays.coordinate_offsets[edge], end = g.arrays.coordinate_offsets[std::size_t{edge} + 1];
  const double m_lo = std::clamp(std::fmin(a, b), 0.0, 1.0) * total;
  const double m_hi = std::clamp(std::fmax(a, b), 0.0, 1.0) * total;
  std::vector<Point> out{interpolate(g, first, end, m_lo)};
  for (std::uint32_t j = first; j < end; ++j)
    if (m_lo < measure(g, j) && measure(g, j) < m_hi) out.push_back(coordinate(g, j));
  // When a == b only one interpolated point is emitted, so a zero-length slice is a single point.
  if (m_hi > m_lo) out.push_back(interpolate(g, first, end, m_hi));
  if (a > b) std::reverse(out.begin(), out.end());
  return out;
}

// Builds the walked geometry and street pieces between two snaps. It runs one distance search from
// the origin edge's ends to the destination edge's ends and falls back to the direct same-edge
// route when that is no longer.
std::optional<WalkedPath> walk_path_edges(const graph::StreetNetwork& g, const Snap& o, const Snap& d,
                                          double origin_lat, double origin_lon, double destination_lat,
                                          double destination_lon) {
  const double lo = g.arrays.edge_lengths[o.edge], ld = g.arrays.edge_lengths[d.edge];
  const std::uint32_t from_o = g.edge_from(o.edge), to_o = g.edge_to(o.edge);
  const std::uint32_t from_d = g.edge_from(d.edge), to_d = g.edge_to(d.edge);
  const bool same_edge = o.edge == d.edge;
  // The direct cost counts both snap offsets, matching the routed total. It is 0 when the edges
  // differ and is then not used.
  const double direct = same_edge ? lo * std::fabs(o.fraction - d.fraction) + o.distance + d.distance : 0.0;

  std::vector<std::uint32_t> vertices, edges;
  double total = std::numeric_limits<double>::infinity();
  {
    auto state = search::borrow_search_state();
    // Each seed is the cost of walking from the snapped point to that end of the origin edge, plus
    // the snap's off-street distance.
    const search::Seed seeds[] = {{from_o, o.fraction * lo + o.distance}, {to_o, (1.0 - o.fraction) * lo + o.distance}};
    search::dijkstra_with_paths(g, seeds, from_d, to_d, *state);
    const double via_from = d.fraction * ld + state->distances[from_d] + d.distance;
    const double via_to = (1.0 - d.fraction) * ld + state->distances[to_d] + d.distance;
    // Picks the cheaper destination end, and a tie goes to from_d. For example, via_from = 120 and
    // via_to = 95 chooses to_d with total 95.
    const std::uint32_t end = via_to >= via_from ? from_d : to_d;
    total = via_to >= via_from ? via_from : via_to;
    // The total stays infinite when neither destination end was reached, and then no predecessor
    // chain is read.
    if (std::isfinite(total)) {
      // Follows predecessors back to a seed vertex, which has no predecessor. The reversals then
      // order vertices and edges from origin to destination, with one more vertex than edges.
      for (std::uint32_t v = end;;) {
        vertices.push_back(v);
        const auto [prev, edge] = state->predecessors[v];
        if (prev == search::kNoVertex) break;
        edges.push_back(edge);
        v = prev;
      }
      std::reverse(vertices.begin(), vertices.end());
      std::reverse(edges.begin(), edges.end());
    }
  }
  const bool routed = std::isfinite(total);
  WalkedPath path;
  std::vector<Point>& pts = path.points;
  pts.emplace_back(origin_lon, origin_lat);
  pts.push_back(point_at(g, o.edge, o.fraction));
  // The routed path is kept only when the snaps are on different edges or when routing strictly
  // beats walking along the shared edge.
  if (routed && (!same_edge || total < direct)) {
    path.pieces.reserve(edges.size() + 2);
    // The exit is the end of the origin edge where the route's first vertex lies. A loop edge has
    // the same vertex at both ends, so the nearer end by fraction is chosen instead.
    const double exit = from_o == to_o ? (o.fraction > 0.5 ? 1.0 : 0.0) : (vertices.front() == from_o ? 0.0 : 1.0);
    path.pieces.emplace_back(o.edge, std::fabs(o.fraction - exit));
    append(pts, edge_slice(g, o.edge, o.fraction, exit));
    for (std::size_t i = 0; i < edges.size(); ++i) {
      path.pieces.emplace_back(edges[i], 1.0);
      // An edge whose from-vertex is the current vertex is walked forwards; otherwise its geometry
      // is sliced backwards.
      append(pts, vertices[i] == g.edge_from(edges[i]) ? edge_slice(g, edges[i], 0.0, 1.0)
                                                       : edge_slice(g, edges[i], 1.0, 0.0));
    }
    const double entry = from_d == to_d ? (d.fraction > 0.5 ? 1.0 : 0.0) : (vertices.back() == from_d ? 0.0 : 1.0);
    append(pts, edge_slice(g, d.edge, entry, d.fraction));
    path.pieces.emplace_back(d.edge, std::fabs(d.fraction - entry));
    // The metres include both snap offsets, because the search seeds and via_from or via_to added
    // them.
    path.meters = total;
  } else if (same_edge) {
    append(pts, edge_slice(g, o.edge, o.fraction, d.fraction));
    path.pieces.emplace_back(o.edge, std::fabs(o.fraction - d.fraction));
    path.meters = direct;
  } else {
    return std::nullopt;
  }
  pts.push_back(point_at(g, d.edge, d.fraction));
  pts.emplace_back(destination_lon, destination_lat);
  // Adjacent duplicates appear where a slice starts at the point just pushed, such as point_at and
  // the slice's first interpolated point.
  path.points = geo::dedup_consecutive(std::move(path.points));
  return path;
}

}  // namespace pelmor_core::streets::paths
