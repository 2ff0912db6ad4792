// The k cheapest reached destinations of a cost row, kept in a sorted list
// of fixed capacity.
#include "pelmor_core/access/nearest.hpp"

#include <algorithm>
#include <cmath>

#include "pelmor_core/access/cells.hpp"

namespace pelmor_core::access {

namespace {

template <class Cell>
std::vector<NearestEntry> nearest_cells(std::span<const Cell> row, std::size_t k, double max_cost) {
  const std::size_t n = std::min(k, row.size());
  std::vector<NearestEntry> list;
  if (n == 0) return list;
  list.reserve(n);
  for (std::size_t j = 0; j < row.size(); ++j) {
    const double c = cell_cost(row[j]);
    if (!std::isfinite(c) || c > max_cost) continue;
    // Columns come in ascending order: j goes after every entry costing at most c.
    const auto at = std::upper_bound(list.begin(), list.end(), c,
                                     [](double cost, const NearestEntry& e) { return cost < e.cost; });
    if (static_cast<std::size_t>(at - list.begin()) >= n) continue;
    const auto p = at - list.begin();
    if (list.size() == n) list.pop_back();
    list.insert(list.begin() + p, NearestEntry{j, c});
  }
  return list;
}

}  // namespace

std::vector<NearestEntry> nearest(CostRow row, std::size_t k, double max_cost) {
  return nearest_cells(row, k, max_cost);
}

std::vector<NearestEntry> nearest(TimeRow row, std::size_t k, double max_cost) {
  return nearest_cells(row, k, max_cost);
}

}  // namespace pelmor_core::access
