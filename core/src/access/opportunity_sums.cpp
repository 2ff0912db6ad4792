// Decay-weighted opportunity sums: the weight formulas and their exact
// operation order (this file is compiled without contraction into fused
// multiply-adds, so every sum is bit-stable).
#include "pelmor_core/access/opportunity_sums.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pelmor_core/access/cells.hpp"
#include "pelmor_core/invariant.hpp"

namespace pelmor_core::access {

namespace {

// −ln 2 as a 64-bit float.
constexpr double kMinusLn2 = -0.6931471805599453;

// Linear and LinearCutoff weights pass through here, so a cost past the end of the ramp gives 0
// and one before its start gives 1.
double clamp_unit(double x) {
  if (x < 0.0) return 0.0;
  if (x > 1.0) return 1.0;
  return x;
}

// The largest cost that still contributes to budget `c`.
template <DecayKind K>
double reach_bound(double c, double param) {
  // The Linear weight ((c - t) / param) + 0.5 falls to 0 only at t = c + param / 2, so a cost up
  // to that point still counts (c = 600, param = 120 gives 660). Every other kind stops at the
  // budget itself, Exponential included, even though its weight ignores c.
  if constexpr (K == DecayKind::Linear) return (0.5 * param) + c;
  return c;
}

// Adds, for each reached destination d, its `fields` opportunity values times the weight for each
// budget b into sums[b * fields, (b + 1) * fields). It adds to what sums already holds.
template <DecayKind K, class Cell>
void add_sums(std::span<const Cell> row, std::span<const double> opportunities, std::size_t fields,
              std::span<const double> budgets, double param, std::span<double> sums) {
  // A cost above every budget's bound contributes nothing anywhere.
  double widest = -std::numeric_limits<double>::infinity();
  for (const double c : budgets) widest = std::max(widest, reach_bound<K>(c, param));

  for (std::size_t d = 0; d < row.size(); ++d) {
    const double t = cell_cost(row[d]);
    // The length check comes after this skip, so the opportunity table is checked only for
    // destinations within reach.
    if (!std::isfinite(t) || t > widest) continue;
    check_invariant((d + 1) * fields <= opportunities.size(), "opportunity table shorter than the cost row");
    // The opportunity table is row-major: destination d's values sit at d * fields.
    const double* values = opportunities.data() + d * fields;
    // The exponential weight does not depend on the budget: computed once.
    double exp_weight = 0.0;
    bool exp_ready = false;
    for (std::size_t b = 0; b < budgets.size(); ++b) {
      const double c = budgets[b];
      if (t > reach_bound<K>(c, param)) continue;
      double w;
      if constexpr (K == DecayKind::Step) {
        w = 1.0;
      } else if constexpr (K == DecayKind::Linear) {
        // For example, c = 600, param = 120 and t = 630 give (-30 / 120) + 0.5 = 0.25.
        w = clamp_unit(((c - t) / param) + 0.5);
      } else if constexpr (K == DecayKind::LinearCutoff) {
        // For example, t = 300 with c = 600 gives 0.5, and t = c gives 0.
        w = clamp_unit(1.0 - (t / c));
      } else if constexpr (K == DecayKind::Exponential) {
        if (!exp_ready) {
          // param acts as a half-life: t = param gives weight 0.5.
          exp_weight = std::exp((t * kMinusLn2) / param);
          exp_ready = true;
        }
        w = exp_weight;
      } else {
        // Logistic weight is 0.5 at t = c and falls toward 0 as t grows past the budget.
        w = 1.0 / (std::exp((t - c) / param) + 1.0);
      }
      // A zero weight adds nothing, so the loop over fields is skipped.
      if (w == 0.0) continue;
      double* cells = sums.data() + b * fields;
      for (std::size_t f = 0; f < fields; ++f) cells[f] = cells[f] + (values[f] * w);
    }
  }
}

template <class Cell>
void add_row_sums(std::span<const Cell> row, std::span<const double> opportunities, std::size_t fields,
                  std::span<const double> budgets, const Decay& decay, std::span<double> sums) {
  // With no budgets or no fields there is nothing to add, and this return also keeps the check
  // below from dividing by zero.
  if (budgets.empty() || fields == 0) return;
  check_invariant(sums.size() / fields >= budgets.size(), "opportunity sums buffer too small");
  // Turns the runtime decay kind into a compile-time one, so the weight formula is chosen once per
  // row and not per cell.
  switch (decay.kind) {
    case DecayKind::Step:
      return add_sums<DecayKind::Step>(row, opportunities, fields, budgets, decay.param, sums);
    case DecayKind::Linear:
      return add_sums<DecayKind::Linear>(row, opportunities, fields, budgets, decay.param, sums);
    case DecayKind::LinearCutoff:
      return add_sums<DecayKind::LinearCutoff>(row, opportunities, fields, budgets, decay.param, sums);
    case DecayKind::Exponential:
      return add_sums<DecayKind::Exponential>(row, opportunities, fields, budgets, decay.param, sums);
    case DecayKind::Logistic:
      return add_sums<DecayKind::Logistic>(row, opportunities, fields, budgets, decay.param, sums);
  }
  // Reached only for a kind value outside the listed enumerators.
  invariant_failed("unknown decay kind");
}

}  // namespace

void add_opportunity_sums(CostRow row, std::span<const double> opportunities, std::size_t fields,
                          std::span<const double> budgets, const Decay& decay, std::span<double> sums) {
  add_row_sums(row, opportunities, fields, budgets, decay, sums);
}

void add_opportunity_sums(TimeRow row, std::span<const double> opportunities, std::size_t fields,
                          std::span<const double> budgets, const Decay& decay, std::span<double> sums) {
  add_row_sums(row, opportunities, fields, budgets, decay, sums);
}

// Returns a zero-filled budgets × fields table with this row added to it, or an empty vector when
// there are no budgets or no fields.
std::vector<double> opportunity_sums(CostRow row, std::span<const double> opportunities, std::size_t fields,
                                     std::span<const double> budgets, const Decay& decay) {
  if (budgets.empty() || fields == 0) return {};
  std::vector<double> sums(budgets.size() * fields, 0.0);
  add_opportunity_sums(row, opportunities, fields, budgets, decay, sums);
  return sums;
}

}  // namespace pelmor_core::access
