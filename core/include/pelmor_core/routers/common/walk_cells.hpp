#pragma once
// The direct walk of a cell folded into an origin's cost rows: the row of a
// destination reached on foot only, the time and objective rules deciding
// when a walk takes a row's place, and the folds of one request of the
// fastest-journey, least-cost and street-policy matrices.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "pelmor_core/routers/common/street_shares.hpp"
#include "pelmor_core/routers/raptor/costs.hpp"
#include "pelmor_core/streets/search.hpp"

namespace pelmor_core::routers::common {

using raptor::costs::CostRow;
using streets::search::WalkCell;

// The WKB geometry of the walking row of a destination position, or none.
using WalkGeometry = std::function<std::optional<std::vector<std::uint8_t>>(std::uint32_t)>;

// The row of a direct walk: no rides, no stops, no pieces, `fare` (0.0 with
// fare tables, NaN without), the walk's seconds and metres.
CostRow walking_row(std::uint32_t to, const WalkCell& walk, double fare);

// Whether a direct walk of `seconds` takes the place of `row`: it is faster,
// or as fast while the row rides.
constexpr bool walk_replaces(const CostRow& row, std::uint32_t seconds) {
  return seconds < row.travel_time || (seconds == row.travel_time && row.rides != 0);
}

// The same for a street-policy row, which also counts as ridden when it uses
// a rental vehicle.
constexpr bool walk_replaces(const PolicyCostRow& row, std::uint32_t seconds) {
  const CostRow& r = row.row;
  return seconds < r.travel_time || (seconds == r.travel_time && (r.rides != 0 || row.rental));
}

// Whether a direct walk of `seconds` (objective value 0.0) takes the place of
// a row whose objective value is `value`: the row costs more, or as much
// while the walk is strictly faster.  A row valued NaN or below 0 stays.
constexpr bool walk_undercuts(double value, std::uint32_t travel_time, std::uint32_t seconds) {
  return value > 0.0 || (value == 0.0 && seconds < travel_time);
}

// One direct walk of an origin: to the destination at `position`.
struct DirectWalk {
  std::uint32_t position = 0;
  std::uint32_t seconds = 0;
  double meters = 0.0;
};

// Folds an origin's direct walks, in list order, into its rows by their
// emissions: a walk over `budget` is skipped; the walk's key is
// keys[position]; the first row carrying that key is overwritten whole by the
// walking row when walk_undercuts it, and a key without a row gains one at the
// end.  Rows keep their order.  `fares`: fare tables are in force (the walking
// row's fare is 0.0, else NaN).
void merge_direct_walk_cells(std::vector<CostRow>& rows, std::span<const DirectWalk> walks,
                             std::span<const std::uint32_t> keys, std::optional<std::uint32_t> budget, bool fares);

// Folds the direct walks of one request (one per destination position, none
// where unwalked) into its rows: a row the walk beats is overwritten whole by
// the walking row, a walked destination without a row gains one, and the rows
// end ascending by destination.  A row's `to` must be below walks.size().
void merge_walks_by_time(std::vector<CostRow>& rows, std::span<const std::optional<WalkCell>> walks, double fare,
                         const WalkGeometry& geometry);

// The same fold under the objective rule: a walk over `budget` neither takes
// a row's place nor adds one; otherwise it takes the place of a row that
// walk_undercuts by `objective` (emissions or fare).
void merge_walks_by_objective(std::vector<CostRow>& rows, std::span<const std::optional<WalkCell>> walks,
                              std::optional<std::uint32_t> budget, raptor::costs::CostObjective objective, double fare,
                              const WalkGeometry& geometry);

// merge_walks_by_time over an origin's street-policy rows: a replaced row or
// an added one is the walking row with no street metres and no rental.
void merge_policy_walk_cells(std::vector<PolicyCostRow>& rows, std::span<const std::optional<WalkCell>> walks,
                             double fare, const WalkGeometry& geometry);

}  // namespace pelmor_core::routers::common
