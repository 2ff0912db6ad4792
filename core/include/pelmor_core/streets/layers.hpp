#pragma once
// Street layers for drawing: one row per edge (polyline, length, class,
// permissions) and one per stored stop link (stop, connector, link point).
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "pelmor_core/streets/graph.hpp"

namespace pelmor_core::streets::layers {

struct EdgeRow {
  std::vector<double> xs;
  std::vector<double> ys;
  double length = 0.0;
  std::optional<std::uint8_t> highway;
  std::optional<std::pair<std::uint8_t, std::uint8_t>> permissions;  // (forward, reverse)
  friend bool operator==(const EdgeRow&, const EdgeRow&) = default;
};

struct ConnectorRow {
  std::uint32_t stop = 0;
  double connector = 0.0;
  double longitude = 0.0;
  double latitude = 0.0;
  friend bool operator==(const ConnectorRow&, const ConnectorRow&) = default;
};

std::vector<EdgeRow> edge_layer(const graph::StreetNetwork& g);
std::vector<ConnectorRow> connector_layer(const graph::StreetNetwork& g);

}  // namespace pelmor_core::streets::layers
