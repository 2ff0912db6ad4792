// Checks of the aggregation arguments: decay names and parameters, sizes and
// values of opportunity tables and budgets, nearest-destination parameters.
#include "pelmor_network/queries/aggregation_checks.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace pelmor_network::queries {

namespace {

using pelmor_core::access::Decay;
using pelmor_core::access::DecayKind;

// Wraps a message as the unexpected ArgumentError every check below returns.
std::unexpected<ArgumentError> refuse_argument(std::string text) {
  return std::unexpected(ArgumentError{std::move(text)});
}

bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

// Returns nullopt when a * b would wrap around size_t; otherwise returns the exact product.
std::optional<std::size_t> checked_product(std::size_t a, std::size_t b) {
  std::size_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

struct DecayName {
  std::string_view name;
  DecayKind kind;
  // The parameter's name appears only in refusal messages.
  const char* param;  // nullptr: the kind takes no parameter
};

// parse_decay scans this table in order. The names listed in its unknown-decay message repeat
// these entries.
constexpr DecayName kDecays[] = {
    {"step", DecayKind::Step, nullptr},
    {"linear", DecayKind::Linear, "width"},
    {"linear_cutoff", DecayKind::LinearCutoff, nullptr},
    {"exponential", DecayKind::Exponential, "half_life"},
    {"logistic", DecayKind::Logistic, "scale"},
};

}  // namespace

std::expected<Decay, ArgumentError> parse_decay(std::string_view decay, std::optional<double> decay_param) {
  for (const DecayName& d : kDecays) {
    if (d.name != decay) continue;
    if (!d.param) {
      if (decay_param) return refuse_argument(fmt::format("decay='{}' takes no decay_param", d.name));
      // Kinds without a parameter carry 0.0, and supplying a parameter for them is refused.
      return Decay{d.kind, 0.0};
    }
    if (!decay_param)
      return refuse_argument(
          fmt::format("decay={} requires decay_param ({}), a positive finite number", debug_quote(d.name), d.param));
    // Zero, negative, NaN and infinite parameters are all refused here.
    if (!positive_finite(*decay_param))
      return refuse_argument(
          fmt::format("decay_param ({}) must be a positive finite number, not {}", d.param, float_text(*decay_param)));
    return Decay{d.kind, *decay_param};
  }
  // Reached only when no table entry matches the name exactly; matching is case-sensitive.
  return refuse_argument(
      fmt::format("unknown decay {}: the decay functions are step, linear, linear_cutoff, exponential, logistic",
                  debug_quote(decay)));
}

std::expected<void, ArgumentError> validated_aggregation(std::size_t destinations,
                                                         std::span<const double> opportunities, std::size_t fields,
                                                         std::span<const double> budgets) {
  // A zero field count is refused before the overflow checks, so every later check can assume
  // fields >= 1.
  if (fields == 0) return refuse_argument("fields must be at least 1");
  const auto expected = checked_product(destinations, fields);
  if (!expected) return refuse_argument("destinations * fields overflows");
  // The budgets * fields product is checked here so the output row width computed later cannot
  // wrap.
  if (!checked_product(budgets.size(), fields)) return refuse_argument("budgets * fields overflows");
  // The opportunities table must hold exactly one value per destination and field, e.g. 100
  // destinations x 3 fields = 300 values.
  if (opportunities.size() != *expected)
    return refuse_argument(fmt::format("opportunities carries {} values, expected destinations * fields = {}",
                                       opportunities.size(), *expected));
  // Empty budgets are refused only after the size checks, which cannot overflow with zero budgets.
  if (budgets.empty()) return refuse_argument("budgets must name at least one cutoff");
  for (const double c : budgets)
    if (!positive_finite(c))
      return refuse_argument(fmt::format("budgets must be positive finite numbers, not {}", float_text(c)));
  // Zero opportunity values are accepted; only negative and non-finite values are refused.
  for (const double v : opportunities)
    if (!std::isfinite(v) || v < 0.0)
      return refuse_argument(fmt::format("opportunity values must be finite and non-negative, not {}", float_text(v)));
  return {};
}

std::optional<std::size_t> sums_cell_count(std::size_t origins, std::size_t budgets, std::size_t fields) {
  const auto per_origin = checked_product(budgets, fields);
  if (!per_origin) return std::nullopt;
  const auto cells = checked_product(origins, *per_origin);
  // Caps the cell count so the buffer's byte size still fits in ptrdiff_t.
  constexpr std::size_t kAddressable = std::size_t(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(double);
  if (!cells || *cells > kAddressable) return std::nullopt;
  return cells;
}

std::expected<void, ArgumentError> check_rank_count(std::size_t k) {
  if (k == 0) return refuse_argument("k must be at least 1");
  return {};
}

std::expected<double, ArgumentError> cost_horizon(std::optional<double> max_cost) {
  // No max_cost means no horizon, so infinity lets every finite cost through.
  if (!max_cost) return std::numeric_limits<double>::infinity();
  if (!positive_finite(*max_cost))
    return refuse_argument(fmt::format("max_cost must be a positive finite number, not {}", float_text(*max_cost)));
  return *max_cost;
}

QueryResult<SumsShape> held_sums_shape(std::size_t origins, std::size_t budgets, std::size_t fields) {
  // Without destinations `fields` is unbounded by the opportunities.
  const auto cells = sums_cell_count(origins, budgets, fields);
  // Too many cells is reported as a memory refusal, while an over-wide row below is a value error.
  if (!cells)
    return refuse(ErrorKind::Memory, sums_text(origins, budgets, fields) + " cannot be held");
  const std::size_t width = budgets * fields;
  // Checks the row width on its own against intptr_t, even when the total cell count fits.
  if (width > std::size_t(std::numeric_limits<std::intptr_t>::max()))
    return value_error("Maximum allowed dimension exceeded");
  return SumsShape{*cells, width};
}

std::string sums_text(std::size_t origins, std::size_t budgets, std::size_t fields) {
  return fmt::format("opportunity sums of {} origins x {} budgets x {} fields", origins, budgets, fields);
}

}  // namespace pelmor_network::queries
