#pragma once
// Random walking graphs for the shortcut tests: stops scattered over a square
// with walks between near stops, and their full walking closure.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "test_timetables.hpp"

namespace pelmor_test {

struct Street {
  std::vector<Edge> edges;                  // stop-to-stop walks, chained freely
  std::vector<std::vector<std::uint32_t>> d;  // shortest walking seconds, 0 on the diagonal
};

// Stops scattered over a square: walks between stops closer than `radius`
// both ways, some platform pairs of 0 s, and a few one-way edges.
inline Street random_street(std::mt19937_64& rng, std::uint32_t n, double side, double radius, std::uint32_t tick) {
  std::uniform_real_distribution<double> pos(0.0, side);
  std::vector<std::pair<double, double>> p(n);
  for (auto& q : p) q = {pos(rng), pos(rng)};
  Street st;
  const auto secs = [&](double m) { return static_cast<std::uint32_t>(std::lround(m / 1.3 / tick)) * tick; };
  for (std::uint32_t a = 0; a < n; ++a)
    for (std::uint32_t b = a + 1; b < n; ++b) {
      const double m = std::hypot(p[a].first - p[b].first, p[a].second - p[b].second);
      const bool platform = std::uniform_int_distribution<std::uint32_t>(0, 4 * n)(rng) == 0;
      if (platform || m < radius) {
        const std::uint32_t s = platform ? 0 : std::max(secs(m), tick);
        st.edges.push_back(Edge{StopIdx(a), StopIdx(b), s, platform ? 0.0 : m});
        st.edges.push_back(Edge{StopIdx(b), StopIdx(a), s, platform ? 0.0 : m});
      } else if (std::uniform_int_distribution<int>(0, 99)(rng) < 1) {
        st.edges.push_back(Edge{StopIdx(a), StopIdx(b), secs(m), m});
      }
    }
  const std::uint32_t inf = INF;
  st.d.assign(n, std::vector<std::uint32_t>(n, inf));
  for (std::uint32_t s = 0; s < n; ++s) st.d[s][s] = 0;
  for (const Edge& e : st.edges) st.d[e.from.value][e.to.value] = std::min(st.d[e.from.value][e.to.value], e.seconds);
  for (std::uint32_t k = 0; k < n; ++k)
    for (std::uint32_t i = 0; i < n; ++i)
      for (std::uint32_t j = 0; j < n; ++j)
        if (st.d[i][k] != inf && st.d[k][j] != inf) st.d[i][j] = std::min(st.d[i][j], st.d[i][k] + st.d[k][j]);
  return st;
}

inline Transfers closure_of(const Street& st) {
  std::vector<Edge> edges;
  const auto n = static_cast<std::uint32_t>(st.d.size());
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = 0; j < n; ++j)
      if (i != j && st.d[i][j] != INF) edges.push_back(Edge{StopIdx(i), StopIdx(j), st.d[i][j], 0.0});
  return footpaths(n, edges);
}

}  // namespace pelmor_test
