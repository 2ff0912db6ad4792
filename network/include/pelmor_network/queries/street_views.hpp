#pragma once
// What the getters of a street graph show: its stored coordinates in degrees
// and their bounds, and one drawing row per edge.
#include <optional>
#include <utility>
#include <vector>

#include "pelmor_network/engine.hpp"
#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/streets/layers.hpp"

namespace pelmor_network::queries {

using streets::layers::EdgeRow;

// The stored geometry coordinates as (longitude, latitude) degrees.
std::vector<std::pair<double, double>> coordinate_degrees(const streets::graph::StreetNetwork& g);

struct CoordinateBounds {
  double west = 0.0, south = 0.0, east = 0.0, north = 0.0;
};

// The degrees bounding the stored coordinates; none without any.
std::optional<CoordinateBounds> coordinate_bounds(const streets::graph::StreetNetwork& g);

// One row per edge in the graph's edge order: polyline, stored length,
// highway class and mode permissions.
std::vector<EdgeRow> edge_rows(const streets::graph::StreetNetwork& g);

}  // namespace pelmor_network::queries
