#pragma once
// The decay functions that weigh an opportunity by the cost of reaching it,
// and the cost rows they are applied to.
#include <cstdint>
#include <span>

namespace pelmor_core::access {

enum class DecayKind : std::uint8_t {
  Step = 0,
  Linear = 1,        // parameter: ramp width
  LinearCutoff = 2,
  Exponential = 3,   // parameter: half-life
  Logistic = 4,      // parameter: scale
};

// A decay function.  `param` is meaningful (positive and finite, in the unit
// of the costs) only for the linear, exponential and logistic kinds.
struct Decay {
  DecayKind kind = DecayKind::Step;
  double param = 0.0;
  friend bool operator==(const Decay&, const Decay&) = default;
};

// One origin's costs, one cell per destination column.  A cell that is not
// finite (infinity or NaN) marks an unreached destination; every finite
// value, zero and negative ones included, is reached.
using CostRow = std::span<const double>;

// One origin's costs from a time matrix: whole seconds, 4294967295 marking an
// unreached destination; any other cell is the cost equal to its value.
using TimeRow = std::span<const std::uint32_t>;

}  // namespace pelmor_core::access
