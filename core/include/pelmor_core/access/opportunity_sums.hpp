#pragma once
// Decay-weighted opportunity sums of one cost row for several budgets and
// opportunity fields at once.
#include <cstddef>
#include <span>
#include <vector>

#include "pelmor_core/access/decay.hpp"

namespace pelmor_core::access {

// Adds the row's contributions to `sums` (budgets × fields cells,
// budget-major: budget b, field f at b × fields + f), visiting destinations in
// ascending order, each product rounded before it is added.  `opportunities`
// holds the fields values of destination d at d × fields .. d × fields +
// fields − 1 and must cover every reached destination.  Inputs are not
// validated: budgets are positive and finite, the decay's parameter too.
void add_opportunity_sums(CostRow row, std::span<const double> opportunities, std::size_t fields,
                          std::span<const double> budgets, const Decay& decay, std::span<double> sums);
void add_opportunity_sums(TimeRow row, std::span<const double> opportunities, std::size_t fields,
                          std::span<const double> budgets, const Decay& decay, std::span<double> sums);

// The sums of one row, starting from 0.0 (budgets × fields cells).
std::vector<double> opportunity_sums(CostRow row, std::span<const double> opportunities, std::size_t fields,
                                     std::span<const double> budgets, const Decay& decay);

}  // namespace pelmor_core::access
