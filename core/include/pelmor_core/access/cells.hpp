#pragma once
// The cost a row cell stands for: non-finite for an unreached destination.
#include <cstdint>
#include <limits>

namespace pelmor_core::access {

inline double cell_cost(double cell) { return cell; }

inline double cell_cost(std::uint32_t cell) {
  return cell == std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<double>::infinity() : double(cell);
}

}  // namespace pelmor_core::access
