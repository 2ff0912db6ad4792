// Densification of street polylines and the metres-per-degree scales.
#include "pelmor_core/streets/geo.hpp"

#include <algorithm>
#include <cmath>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/streets/numeric.hpp"

namespace pelmor_core::streets::geo {

// Splits each street polyline into pieces by an upper estimate of segment length in metres,
// records each point's running distance along its edge, and interpolates elevations alongside. The
// latitude-series scales turn degree differences into metres, and wrap_longitude keeps longitude
// differences across the antimeridian short. dedup_consecutive drops repeated neighbouring points
// from a double polyline. The input p is latitude in radians; at p = 0 the longitude scale is
// 111412.84 - 93.5 + 0.118 = 111319.458 metres, the equator value densify uses.
double meters_per_degree_lon(double p) {
  return 111412.84 * std::cos(p) - 93.5 * std::cos(3.0 * p) + 0.118 * std::cos(5.0 * p);
}

double meters_per_degree_lat(double p) {
  // At p = 0 this gives 111132.954 - 559.822 + 1.175 = 110574.307 metres per degree of latitude.
  return 111132.954 - 559.822 * std::cos(2.0 * p) + 1.175 * std::cos(4.0 * p);
}

double wrap_longitude(double d) {
  // fmod keeps the sign of d, so the result lies in (-360, 360) before folding; 350 becomes -10
  // and -190 becomes 170.
  double r = std::fmod(d, 360.0);
  if (r > 180.0)
    r -= 360.0;
  else if (r < -180.0)
    r += 360.0;
  return r;
}

namespace {

// Number of pieces a segment of the estimated length is split into.
std::uint64_t piece_count(double estimate) {
  const double k = std::ceil(estimate / kDensifyPieceMeters);
  // A NaN or zero estimate still gives one piece, so the segment's end point is always emitted;
  // very large counts saturate.
  if (std::isnan(k) || k < 1.0) return 1;
  return saturate_cast<std::uint64_t>(k);
}

}  // namespace

Densified densify(std::span<const std::uint32_t> offsets, std::span<const std::int32_t> xs,
                  std::span<const std::int32_t> ys, std::optional<std::span<const float>> elevations) {
  Densified out;
  out.offsets.reserve(offsets.size());
  out.xs.reserve(xs.size());
  out.ys.reserve(ys.size());
  out.measures.reserve(xs.size());
  if (elevations) out.elevations.emplace().reserve(xs.size());
  out.offsets.push_back(0);
  const std::size_t edges = offsets.empty() ? 0 : offsets.size() - 1;
  for (std::size_t e = 0; e < edges; ++e) {
    const std::uint32_t b = offsets[e];
    const std::uint32_t end = offsets[e + 1];
    out.xs.push_back(xs[b]);
    out.ys.push_back(ys[b]);
    out.measures.push_back(0.0f);
    if (elevations) out.elevations->push_back((*elevations)[b]);
    double total = 0.0;
    // Each edge's first point was pushed above with measure 0, so every piece appends only its end
    // point.
    for (std::uint32_t i = b; i + 1 < end; ++i) {
      const double lon0 = fixed_to_degrees(xs[i]), lat0 = fixed_to_degrees(ys[i]);
      const double lon1 = fixed_to_degrees(xs[i + 1]), lat1 = fixed_to_degrees(ys[i + 1]);
      const double p0 = lat0 * kRadiansPerDegree, p1 = lat1 * kRadiansPerDegree;
      // Using the larger scale of the two ends overestimates the length, so the pieces err on the
      // short side; fmax returns the other value when only one is NaN.
      double lon_scale = std::fmax(meters_per_degree_lon(p0), meters_per_degree_lon(p1));
      if (std::isnan(lon_scale)) lon_scale = meters_per_degree_lon(p0);
      // Ends on opposite sides of the equator mean the segment crosses latitude 0, where the
      // longitude scale peaks, so the equator value bounds the estimate.
      if ((lat0 <= 0.0) != (lat1 <= 0.0)) lon_scale = std::fmax(lon_scale, 111319.458);
      const double lat_scale = std::fmax(meters_per_degree_lat(p0), meters_per_degree_lat(p1));
      const double dy = lat_scale * std::fabs(lat1 - lat0);
      const double dx = lon_scale * std::fabs(wrap_longitude(lon1 - lon0));
      const std::uint64_t pieces = piece_count(std::sqrt(dy * dy + dx * dx));
      for (std::uint64_t m = 1; m <= pieces; ++m) {
        const double t = static_cast<double>(m) / static_cast<double>(pieces);
        std::int32_t x, y;
        // The last piece takes the stored end coordinate exactly, so interpolation rounding never
        // moves an original vertex.
        if (m == pieces) {
          x = xs[i + 1];
          y = ys[i + 1];
        } else {
          x = degrees_to_fixed(lon0 + (lon1 - lon0) * t);
          y = degrees_to_fixed(lat0 + (lat1 - lat0) * t);
        }
        const std::int32_t xp = out.xs.back(), yp = out.ys.back();
        // Each piece's length uses the scales at its midpoint latitude and the wrapped longitude
        // difference; the sum accumulates in double and is stored as float.
        const double mid = (static_cast<double>(y) + static_cast<double>(yp)) / 2.0 / 1e7 * kRadiansPerDegree;
        const double my = (static_cast<double>(y) - static_cast<double>(yp)) / 1e7 * meters_per_degree_lat(mid);
        const double mx =
            wrap_longitude((static_cast<double>(x) - static_cast<double>(xp)) / 1e7) * meters_per_degree_lon(mid);
        total += std::sqrt(my * my + mx * mx);
        out.xs.push_back(x);
        out.ys.push_back(y);
        out.measures.push_back(static_cast<float>(total));
        if (elevations) {
          const float e0 = (*elevations)[i], e1 = (*elevations)[i + 1];
          out.elevations->push_back(m == pieces ? e1
                                                : static_cast<float>(static_cast<double>(e0) +
                                                                     t * (static_cast<double>(e1) - e0)));
        }
      }
    }
    // Offsets are u32, so the running coordinate count must fit that range.
    check_invariant(out.xs.size() <= 4294967295u, "densified street coordinates exceed the u32 range");
    out.offsets.push_back(static_cast<std::uint32_t>(out.xs.size()));
  }
  return out;
}

std::vector<std::pair<double, double>> dedup_consecutive(std::vector<std::pair<double, double>> points) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // NaN compares unequal, so points with NaN are never merged.
    if (kept == 0 || !(points[i].first == points[kept - 1].first) || !(points[i].second == points[kept - 1].second))
      points[kept++] = points[i];
  }
  points.resize(kept);
  // A lone point is doubled so the result still has two points, while an empty input stays empty.
  if (kept == 1) points.push_back(points[0]);
  return points;
}

}  // namespace pelmor_core::streets::geo
