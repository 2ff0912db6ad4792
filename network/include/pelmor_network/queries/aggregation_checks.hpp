#pragma once
// Checks of the aggregation arguments shared by every caller that weighs
// opportunities or ranks destinations, free of any interpreter dependency:
// the decay, the sizes and values of an aggregation, the nearest-destination
// parameters and the size of a sums result.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pelmor_network/queries/arguments.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_core/access/decay.hpp"

namespace pelmor_network::queries {

// The decay named `decay` ("step", "linear", "linear_cutoff", "exponential",
// "logistic": exact and case-sensitive) with its parameter.  Refusals, in
// order: an unknown name; a parameter given to step or linear_cutoff; a
// parameter missing for the other three; a parameter that is not a positive
// finite number.
std::expected<pelmor_core::access::Decay, ArgumentError> parse_decay(std::string_view decay,
                                                                     std::optional<double> decay_param);

// The sizes and values of an aggregation over `destinations` columns, first
// failure reported: fields 0; destinations × fields or budgets × fields
// overflowing; an opportunity count other than destinations × fields; no
// budgets; a budget that is not positive and finite; an opportunity value
// that is negative or not finite.
std::expected<void, ArgumentError> validated_aggregation(std::size_t destinations,
                                                         std::span<const double> opportunities, std::size_t fields,
                                                         std::span<const double> budgets);

// The cells of a sums result, origins × budgets × fields, or nothing when the
// product overflows or the cells exceed what one array can address.
std::optional<std::size_t> sums_cell_count(std::size_t origins, std::size_t budgets, std::size_t fields);

// k = 0 is refused with "k must be at least 1".
std::expected<void, ArgumentError> check_rank_count(std::size_t k);

// The cost horizon: none is +infinity; a given value must be positive and
// finite.
std::expected<double, ArgumentError> cost_horizon(std::optional<double> max_cost);

// The cells and the row width (budgets × fields) of a sums result over
// `origins`, checked before anything is allocated: MemoryError "opportunity
// sums of {} origins x {} budgets x {} fields cannot be held" when the cells
// cannot be held, ValueError "Maximum allowed dimension exceeded" when the
// width exceeds an array dimension.
struct SumsShape {
  std::size_t cells = 0;
  std::size_t width = 0;
};
QueryResult<SumsShape> held_sums_shape(std::size_t origins, std::size_t budgets, std::size_t fields);

// "opportunity sums of {} origins x {} budgets x {} fields": a sums result by
// its dimensions, as a MemoryError names it.
std::string sums_text(std::size_t origins, std::size_t budgets, std::size_t fields);

}  // namespace pelmor_network::queries
