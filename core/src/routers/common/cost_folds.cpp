// Which arrivals of a departure window are worth a cost row.
#include "pelmor_core/routers/common/cost_folds.hpp"

#include <algorithm>

#include "pelmor_core/invariant.hpp"

namespace pelmor_core::routers::common {

using raptor::costs::ProfileTriple;

// Returns whether an arrival in a round is new and wanted. cells holds the best arrival so far for
// each round. An arrival equal to the stored one is turned away, because the test is strict.
bool admit(std::span<std::uint32_t> cells, std::size_t round, std::uint32_t arrival, std::uint32_t departure,
           std::optional<std::uint32_t> budget, const ProfileFilter* filter, std::size_t target) {
  if (!(arrival < cells[round])) return false;
  // Lowers this round and every later round, so a later round must strictly beat this arrival.
  // This runs before the budget and filter tests, so an arrival refused below still tightens the
  // cells.
  for (std::size_t k = round; k < cells.size(); ++k) cells[k] = std::min(cells[k], arrival);
  if (budget && arrival - departure > *budget) return false;
  if (filter) {
    if (arrival > filter->ceiling) return false;
    check_invariant(target < filter->triples.size(), "profile filter without a list for a target");
    const ProfileTriple wanted{departure, arrival, static_cast<std::uint16_t>(round)};
    // Admitted only when the exact (departure, arrival, round) triple is in this target's list.
    return std::ranges::find(filter->triples[target], wanted) != filter->triples[target].end();
  }
  return true;
}

}  // namespace pelmor_core::routers::common
