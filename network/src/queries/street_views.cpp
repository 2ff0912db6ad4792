// The stored coordinates of a street graph in degrees, their bounds, and its
// edge rows.
#include "pelmor_network/queries/street_views.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pelmor_core/streets/numeric.hpp"

namespace pelmor_network::queries {

using streets::fixed_to_degrees;

// Each pair is (longitude, latitude) in degrees, in the stored vertex order.
std::vector<std::pair<double, double>> coordinate_degrees(const streets::graph::StreetNetwork& g) {
  const auto& a = g.arrays;
  std::vector<std::pair<double, double>> out;
  out.reserve(a.longitudes.size());
  for (std::size_t i = 0; i < a.longitudes.size(); ++i)
    out.emplace_back(fixed_to_degrees(a.longitudes[i]), fixed_to_degrees(a.latitudes[i]));
  return out;
}

std::optional<CoordinateBounds> coordinate_bounds(const streets::graph::StreetNetwork& g) {
  const auto& a = g.arrays;
  // Using the shorter of the two arrays keeps every index in range for both.
  const std::size_t n = std::min(a.longitudes.size(), a.latitudes.size());
  // An empty graph has no bounds at all, rather than infinite ones.
  if (n == 0) return std::nullopt;
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Starting from the infinities lets the first coordinate set all four sides. `fmin` and `fmax`
  // return the other operand when one of them is NaN.
  CoordinateBounds b{inf, inf, -inf, -inf};
  for (std::size_t i = 0; i < n; ++i) {
    const double lon = fixed_to_degrees(a.longitudes[i]), lat = fixed_to_degrees(a.latitudes[i]);
    b.west = std::fmin(b.west, lon);
    b.south = std::fmin(b.south, lat);
    b.east = std::fmax(b.east, lon);
    b.north = std::fmax(b.north, lat);
  }
  return b;
}

// The edge rows come straight from the graph's edge layer.
std::vector<EdgeRow> edge_rows(const streets::graph::StreetNetwork& g) { return streets::layers::edge_layer(g); }

}  // namespace pelmor_network::queries
