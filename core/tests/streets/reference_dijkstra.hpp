/*
 * Builds an undirected adjacency list from the network's edges and runs a plain Dijkstra from
 * seeded vertices, giving metres to every vertex, with infinity where a vertex is unreachable.
 * tangled_graph adds random extra edges to a random grid so that the searches under test meet long
 * jumps, parallel edges and zero lengths.
 */
#pragma once
// Textbook Dijkstra over a street graph's edge list (both directions of
// every edge), the reference the walking searches are checked against.
#include <limits>
#include <queue>
#include <utility>
#include <vector>

#include "pelmor_core/streets/graph.hpp"
#include "street_fixtures.hpp"

namespace street_fixtures {

inline std::vector<double> reference_distances(const pelmor_core::streets::graph::StreetNetwork& g,
                                               const std::vector<std::pair<std::uint32_t, double>>& seeds) {
  const std::uint32_t n = g.vertex_count();
  // Each edge is entered at both of its ends, so edge direction is ignored. A loop edge lands
  // twice in the same list.
  std::vector<std::vector<std::pair<std::uint32_t, double>>> adj(n);
  for (std::uint32_t e = 0; e < g.edge_count(); ++e) {
    adj[g.edge_from(e)].emplace_back(g.edge_to(e), g.arrays.edge_lengths[e]);
    adj[g.edge_to(e)].emplace_back(g.edge_from(e), g.arrays.edge_lengths[e]);
  }
  std::vector<double> dist(n, std::numeric_limits<double>::infinity());
  using Item = std::pair<double, std::uint32_t>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> q;
  // A vertex seeded more than once keeps its smallest start distance. A seed that does not improve
  // the vertex is never queued.
  for (auto [v, d] : seeds)
    if (d < dist[v]) {
      dist[v] = d;
      q.emplace(d, v);
    }
  while (!q.empty()) {
    auto [d, v] = q.top();
    q.pop();
    // Entries pushed before a shorter distance was found are skipped here instead of being removed
    // from the queue.
    if (d > dist[v]) continue;
    for (auto [w, len] : adj[v])
      if (d + len < dist[w]) {
        dist[w] = d + len;
        q.emplace(dist[w], w);
      }
  }
  return dist;
}

// A random grid with extra long-range edges, parallel edges and zero lengths.
inline Payload tangled_graph(std::uint32_t side, std::uint64_t seed, std::uint32_t stops = 0) {
  Payload p = random_grid(side, seed, 0.7, 0.001, stops);
  std::mt19937_64 rng(seed * 31 + 7);
  std::uniform_int_distribution<std::uint32_t> vertex(0, p.vertex_count - 1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (std::uint32_t i = 0; i < side * 2; ++i) {
    const std::uint32_t a = vertex(rng), b = vertex(rng);
    // Every fifth extra edge (i = 0, 5, 10, ...) has length zero; the others get a random length
    // below 400 m.
    const double len = i % 5 == 0 ? 0.0 : 400.0 * unit(rng);
    // The polyline runs between the unjittered grid positions, so its shape need not agree with
    // len.
    const double la = -73.99 + 0.001 * (a % side), pa = 40.75 + 0.001 * (a / side);
    const double lb = -73.99 + 0.001 * (b % side), pb = 40.75 + 0.001 * (b / side);
    p.add(a, b, len, {{la, pa}, {lb, pb}});
  }
  return p;
}

}  // namespace street_fixtures
