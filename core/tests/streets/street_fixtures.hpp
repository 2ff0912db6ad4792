#pragma once
// Small street graphs for the street tests: a builder over plain edge lists
// and a random planar-ish grid with straight two-point edges.
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "pelmor_core/streets/graph.hpp"

namespace street_fixtures {

using pelmor_core::streets::graph::InputEdge;
using pelmor_core::streets::graph::StopLink;
using pelmor_core::streets::graph::StreetNetwork;

struct Payload {
  std::uint32_t vertex_count = 0;
  std::uint32_t stop_count = 0;
  std::vector<InputEdge> edges;
  std::vector<std::uint32_t> offsets{0};
  std::vector<double> lons;
  std::vector<double> lats;
  std::vector<StopLink> links;

  // Adds an edge whose polyline is the given (lon, lat) points.
  void add(std::uint32_t from, std::uint32_t to, double length, std::vector<std::pair<double, double>> points) {
    edges.push_back({from, to, length});
    for (auto [lon, lat] : points) {
      lons.push_back(lon);
      lats.push_back(lat);
    }
    offsets.push_back(static_cast<std::uint32_t>(lons.size()));
  }

  pelmor_core::streets::graph::StreetPayload payload(
      const pelmor_core::streets::graph::MultimodalInput* attributes = nullptr,
      std::optional<std::span<const float>> elevations = {}) const {
    return {vertex_count, stop_count, edges, offsets, lons, lats, links, attributes, elevations};
  }

  StreetNetwork build() const {
    auto g = pelmor_core::streets::graph::build_network(payload());
    if (!g) throw std::runtime_error(g.error().message());
    return std::move(*g);
  }
};

// A jittered grid of side x side vertices about `spacing_deg` apart near
// Manhattan; each edge gets its straight geodesic-ish length times a random
// factor in [1, 1.3]; a share of the grid edges is left out at random.
inline Payload random_grid(std::uint32_t side, std::uint64_t seed, double keep = 0.85, double spacing_deg = 0.001,
                           std::uint32_t stops = 0) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3), unit(0.0, 1.0);
  Payload p;
  p.vertex_count = side * side;
  std::vector<std::pair<double, double>> pos(p.vertex_count);
  for (std::uint32_t r = 0; r < side; ++r)
    for (std::uint32_t c = 0; c < side; ++c)
      pos[r * side + c] = {-73.99 + (c + jitter(rng)) * spacing_deg, 40.75 + (r + jitter(rng)) * spacing_deg};
  auto metres = [&](std::uint32_t a, std::uint32_t b) {
    const double dx = (pos[a].first - pos[b].first) * 84400.0, dy = (pos[a].second - pos[b].second) * 111000.0;
    return std::sqrt(dx * dx + dy * dy);
  };
  for (std::uint32_t r = 0; r < side; ++r)
    for (std::uint32_t c = 0; c < side; ++c) {
      const std::uint32_t v = r * side + c;
      for (std::uint32_t w : {c + 1 < side ? v + 1 : v, r + 1 < side ? v + side : v}) {
        if (w == v || unit(rng) > keep) continue;
        const double len = metres(v, w) * (1.0 + 0.3 * unit(rng));
        if (unit(rng) < 0.5)
          p.add(v, w, len, {pos[v], pos[w]});
        else
          p.add(w, v, len, {pos[w], pos[v]});
      }
    }
  p.stop_count = stops;
  std::uniform_int_distribution<std::uint32_t> pick_edge(0, static_cast<std::uint32_t>(p.edges.size()) - 1);
  for (std::uint32_t s = 0; s < stops && !p.edges.empty(); ++s) {
    p.links.push_back({s, pick_edge(rng), unit(rng), 20.0 * unit(rng)});
    if (unit(rng) < 0.3) p.links.push_back({s, pick_edge(rng), unit(rng), 20.0 * unit(rng)});
  }
  return p;
}

}  // namespace street_fixtures
