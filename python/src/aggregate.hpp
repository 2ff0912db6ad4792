#pragma once
// The aggregation module functions: decay-weighted opportunity sums and
// nearest destinations over cost matrices the caller already has; the
// parameters and the result size shared with the other opportunity sums.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "params.hpp"
#include "py.hpp"

namespace pelmor_py::access {

inline constexpr params::Required<std::vector<double>> kOpportunities{"opportunities"};
inline constexpr params::Required<std::size_t> kFields{"fields"};
inline constexpr params::Required<std::vector<double>> kBudgets{"budgets"};
inline constexpr params::Required<std::string> kDecay{"decay"};
inline constexpr params::Required<std::optional<double>> kDecayParam{"decay_param"};

// The cells and the row width (budgets × fields) of a sums result over
// `origins`, checked before anything is allocated: MemoryError when the cells
// cannot be held, ValueError "Maximum allowed dimension exceeded" when the
// width exceeds an array dimension.
struct SumsShape {
  std::size_t cells = 0;
  std::size_t width = 0;
};
SumsShape held_sums_shape(std::size_t origins, std::size_t budgets, std::size_t fields);

PyMethodDef& aggregate_opportunity_sums_def();
PyMethodDef& aggregate_opportunity_sums_f64_def();
PyMethodDef& aggregate_nearest_def();
PyMethodDef& aggregate_nearest_f64_def();

}  // namespace pelmor_py::access
