#pragma once
// Walking path geometry: points along edges, edge slices in walking order,
// and the walked route between two snapped points with its edge pieces.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/streets/snap.hpp"

namespace pelmor_core::streets::paths {

using Point = std::pair<double, double>;            // (longitude, latitude)
using EdgePiece = std::pair<std::uint32_t, double>;  // (edge, share of it walked)

struct WalkedPath {
  std::vector<Point> points;
  double meters = 0.0;
  std::vector<EdgePiece> pieces;
};

// The point at a measure along stored coordinates first .. end - 1.
Point interpolate(const graph::StreetNetwork& g, std::uint32_t first, std::uint32_t end, double measure);
Point point_at(const graph::StreetNetwork& g, std::uint32_t edge, double fraction);
// The edge's polyline between two fractions, running from `a` to `b`.
std::vector<Point> edge_slice(const graph::StreetNetwork& g, std::uint32_t edge, double a, double b);

// Coordinates enter as (latitude, longitude); none when no route joins the snaps.
std::optional<WalkedPath> walk_path_edges(const graph::StreetNetwork& g, const Snap& origin,
                                          const Snap& destination, double origin_lat, double origin_lon,
                                          double destination_lat, double destination_lon);

}  // namespace pelmor_core::streets::paths
