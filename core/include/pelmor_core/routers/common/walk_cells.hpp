#pragma once
// The direct walk of a cell folded into an origin's cost rows: the row of a
// destination reached on foot only, the time rule deciding when a walk takes
// a row's place, and the fold of one request of the fastest-journey matrices.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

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

// Folds the direct walks of one request (one per destination position, none
// where unwalked) into its rows: a row the walk beats is overwritten whole by
// the walking row, a walked destination without a row gains one, and the rows
// end ascending by destination.  A row's `to` must be below walks.size().
void merge_walks_by_time(std::vector<CostRow>& rows, std::span<const std::optional<WalkCell>> walks, double fare,
                         const WalkGeometry& geometry);

}  // namespace pelmor_core::routers::common
