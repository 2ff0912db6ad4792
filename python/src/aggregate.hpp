#pragma once
// The aggregation module functions: decay-weighted opportunity sums and
// nearest destinations over cost matrices the caller already has; the
// parameters shared with the other opportunity sums.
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

PyMethodDef& aggregate_opportunity_sums_def();
PyMethodDef& aggregate_opportunity_sums_f64_def();
PyMethodDef& aggregate_nearest_def();
PyMethodDef& aggregate_nearest_f64_def();

}  // namespace pelmor_py::access
