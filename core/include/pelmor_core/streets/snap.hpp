#pragma once
// Snapping coordinates to the street graph: the nearest edge point within a
// distance, the foot point on one segment, and the snaps of a stop's links.
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "pelmor_core/streets/geo.hpp"
#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/streets/numeric.hpp"
#include "pelmor_core/timetable.hpp"

namespace pelmor_core::streets {

struct Snap {
  std::uint32_t edge = 0;
  double fraction = 0.0;  // along the edge by coordinate measures, 0 at its first coordinate
  double distance = 0.0;  // metres from the point (or a stop's connector metres)
  friend bool operator==(const Snap&, const Snap&) = default;
};

inline constexpr double kFirstSnapRadius = 32.0;

// (metres from the point to the foot on segment k..k+1 of the edge, edge fraction of the foot).
std::pair<double, double> foot_on_segment(const graph::StreetNetwork& g, std::uint32_t edge, std::uint32_t k,
                                          double lat, double lon);

// Metres per degree of longitude and latitude at the query latitude.
struct PointScales {
  double lon;
  double lat;
};
PointScales point_scales(double lat);
// foot_on_segment with the query latitude's scales computed once by the caller.
std::pair<double, double> foot_on_segment_scaled(const graph::StreetNetwork& g, std::uint32_t edge, std::uint32_t k,
                                                 double lat, double lon, PointScales scales);

// Nearest point on an edge that `accept(edge)` admits, within max metres.
template <class Accept>
std::optional<Snap> snap_with(const graph::StreetNetwork& g, double lat, double lon, double max, Accept&& accept);

std::optional<Snap> snap(const graph::StreetNetwork& g, double lat, double lon, double max);

std::optional<Snap> stop_snap(const graph::StreetNetwork& g, timetable::StopIdx stop);
std::vector<Snap> stop_snaps(const graph::StreetNetwork& g, timetable::StopIdx stop);

inline Snap link_snap(const graph::StoredLink& l) { return {l.edge, l.fraction, l.connector}; }

// The query box of one pass of radius r around (lat, lon).
index::Box snap_box(double lat, double lon, double r);

using Candidates = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The segments whose boxes meet `box`, sorted by (edge, position), each once.
// For a longitude within [-180, 180], a box reaching past ±180° also takes the
// segments of its part brought round to the other side of the antimeridian.
void snap_candidates(const graph::StreetNetwork& g, const index::Box& box, double lon, Candidates& out,
                     Candidates& wrapped, Candidates& stack);

template <class Accept>
std::optional<Snap> snap_with(const graph::StreetNetwork& g, double lat, double lon, double max, Accept&& accept) {
  if (!std::isfinite(lat) || !std::isfinite(lon) || !std::isfinite(max) || max < 0.0) return std::nullopt;
  double r = std::fmin(max, kFirstSnapRadius);
  Candidates candidates, wrapped, stack;
  const PointScales scales = point_scales(lat);
  for (;;) {
    snap_candidates(g, snap_box(lat, lon, r), lon, candidates, wrapped, stack);
    std::optional<Snap> best;
    for (auto [e, k] : candidates) {
      if (!accept(e)) continue;
      const auto [d, f] = foot_on_segment_scaled(g, e, k, lat, lon, scales);
      if (!(d <= max)) continue;
      if (!best || d < best->distance || (d == best->distance && e == best->edge && f < best->fraction) ||
          (d == best->distance && e < best->edge))
        best = Snap{e, f, d};
    }
    if (best && (r >= max || best->distance <= r)) return best;
    if (!best && r >= max) return std::nullopt;
    r = std::fmin(r * 4.0, max);
  }
}

}  // namespace pelmor_core::streets
