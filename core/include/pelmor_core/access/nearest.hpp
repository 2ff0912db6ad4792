#pragma once
// The k cheapest reached destinations of one cost row within a horizon.
#include <cstddef>
#include <vector>

#include "pelmor_core/access/decay.hpp"

namespace pelmor_core::access {

struct NearestEntry {
  std::size_t column = 0;
  double cost = 0.0;
  friend bool operator==(const NearestEntry&, const NearestEntry&) = default;
};

// At most min(k, row size) reached cells whose cost is at most `max_cost`,
// by ascending cost, equal costs by ascending column.
std::vector<NearestEntry> nearest(CostRow row, std::size_t k, double max_cost);
std::vector<NearestEntry> nearest(TimeRow row, std::size_t k, double max_cost);

}  // namespace pelmor_core::access
