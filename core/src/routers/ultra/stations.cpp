// Station groups by union-find over the stop pairs with 0-second walks both ways.
#include "pelmor_core/routers/ultra/stations.hpp"

#include <algorithm>
#include <utility>

namespace pelmor_core::routers::ultra {

namespace {

// The root of `s`, with the path from `s` pointed straight at it.
std::uint32_t root(std::vector<std::uint32_t>& parent, std::uint32_t s) {
  std::uint32_t r = s;
  while (parent[r] != r) r = parent[r];
  while (parent[s] != r) s = std::exchange(parent[s], r);
  return r;
}

}  // namespace

std::vector<StopIdx> stations(const transfers::Transfers& walking, std::uint32_t stop_count) {
  std::vector<std::uint32_t> parent(stop_count);
  for (std::uint32_t s = 0; s < stop_count; ++s) parent[s] = s;

  std::vector<std::pair<std::uint32_t, std::uint32_t>> zero;
  for (std::uint32_t a = 0; a < std::min(stop_count, walking.stop_count()); ++a)
    for (const transfers::Transfer& e : walking.from_stop(StopIdx(a)))
      if (e.seconds == 0 && e.to.value != a) zero.emplace_back(a, e.to.value);
  std::sort(zero.begin(), zero.end());
  zero.erase(std::unique(zero.begin(), zero.end()), zero.end());

  for (const auto& [a, b] : zero) {
    if (a > b || !std::binary_search(zero.begin(), zero.end(), std::pair{b, a})) continue;
    const std::uint32_t ra = root(parent, a), rb = root(parent, b);
    if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
  }

  std::vector<StopIdx> out(stop_count);
  for (std::uint32_t s = 0; s < stop_count; ++s) out[s] = StopIdx(root(parent, s));
  return out;
}

}  // namespace pelmor_core::routers::ultra
