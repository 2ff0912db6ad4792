// The walking row and the per-request walk folds of the fastest-journey and
// least-cost matrices.
#include "pelmor_core/routers/common/walk_cells.hpp"

#include <algorithm>
#include <limits>

#include "pelmor_core/invariant.hpp"

namespace pelmor_core::routers::common {

// Builds a row with no access or egress stop, the walk's time and metres, and the given fare.
// Every other field keeps the CostRow default.
CostRow walking_row(std::uint32_t to, const WalkCell& walk, double fare) {
  CostRow row;
  row.to = to;
  row.access_stop = raptor::costs::NO_STOP;
  row.egress_stop = raptor::costs::NO_STOP;
  row.travel_time = walk.seconds;
  row.walk_distance = walk.meters;
  row.fare = fare;
  return row;
}

void merge_direct_walk_cells(std::vector<CostRow>& rows, std::span<const DirectWalk> walks,
                             std::span<const std::uint32_t> keys, std::optional<std::uint32_t> budget, bool fares) {
  // When fares are computed a walk costs 0. Without fares the fare is NaN, the same as in rows
  // priced without fares.
  const double fare = fares ? 0.0 : std::numeric_limits<double>::quiet_NaN();
  for (const DirectWalk& walk : walks) {
    // Walks over the budget are dropped before their position is checked.
    if (budget && walk.seconds > *budget) continue;
    check_invariant(walk.position < keys.size(), "a direct walk's destination lies outside the destinations");
    const std::uint32_t key = keys[walk.position];
    // Linear search by destination. Only the first row with this key is compared and replaced.
    // Rows are not re-sorted here.
    const auto incumbent = std::ranges::find(rows, key, &CostRow::to);
    CostRow row = walking_row(key, WalkCell{walk.seconds, walk.meters}, fare);
    // A destination with no row gets the walk. An existing row is replaced only when
    // walk_undercuts rules so from the row's emissions and travel time.
    if (incumbent == rows.end())
      rows.push_back(std::move(row));
    else if (walk_undercuts(incumbent->emissions, incumbent->travel_time, walk.seconds))
      *incumbent = std::move(row);
  }
}

namespace {

// These overloads let merge_walks read and write the cost part and the key of both row kinds in
// the same way.
CostRow& cost_of(CostRow& row) { return row; }
CostRow& cost_of(PolicyCostRow& row) { return row.row; }
std::uint32_t key_of(const CostRow& row) { return row.to; }
std::uint32_t key_of(const PolicyCostRow& row) { return row.row.to; }

// The fold of one request's walks: a walk `counts` or is skipped, a counted
// walk that `replaces` a row overwrites it, a counted walk to a destination
// without a row adds one; the rows end ascending by destination.
template <class Row, class Counts, class Replaces>
void merge_walks(std::vector<Row>& rows, std::span<const std::optional<WalkCell>> walks, double fare,
                 const WalkGeometry& geometry, Counts&& counts, Replaces&& replaces) {
  // Builds a fresh row of type Row from walks[to]. It must only be called when that walk is set.
  const auto walk_row = [&](std::uint32_t to) {
    Row row{};
    CostRow& cost = cost_of(row);
    cost = walking_row(to, *walks[to], fare);
    if (geometry) cost.geometry = geometry(to);
    return row;
  };
  // Flags destinations that already have a row, so the second loop adds walks only where no row
  // exists.
  std::vector<std::uint8_t> listed(walks.size(), 0);
  for (Row& row : rows) {
    const std::uint32_t to = cost_of(row).to;
    check_invariant(to < walks.size(), "a cost row's destination lies outside the destinations");
    listed[to] = 1;
    const auto& walk = walks[to];
    // A replaced row stays where it is until the final sort.
    if (walk && counts(walk->seconds) && replaces(row, walk->seconds)) row = walk_row(to);
  }
  for (std::uint32_t d = 0; d < walks.size(); ++d)
    if (!listed[d] && walks[d] && counts(walks[d]->seconds)) rows.push_back(walk_row(d));
  // The sort places the appended walk rows among the existing ones. ranges::sort is not stable, so
  // rows with equal keys keep no set order.
  std::ranges::sort(rows, {}, [](const Row& row) { return key_of(row); });
}

}  // namespace

void merge_walks_by_time(std::vector<CostRow>& rows, std::span<const std::optional<WalkCell>> walks, double fare,
                         const WalkGeometry& geometry) {
  // Every walk counts here, whatever its length. walk_replaces alone decides whether an existing
  // row gives way.
  merge_walks(
      rows, walks, fare, geometry, [](std::uint32_t) { return true; },
      [](const CostRow& row, std::uint32_t seconds) { return walk_replaces(row, seconds); });
}

void merge_policy_walk_cells(std::vector<PolicyCostRow>& rows, std::span<const std::optional<WalkCell>> walks,
                             double fare, const WalkGeometry& geometry) {
  merge_walks(
      rows, walks, fare, geometry, [](std::uint32_t) { return true; },
      [](const PolicyCostRow& row, std::uint32_t seconds) { return walk_replaces(row, seconds); });
}

void merge_walks_by_objective(std::vector<CostRow>& rows, std::span<const std::optional<WalkCell>> walks,
                              std::optional<std::uint32_t> budget, raptor::costs::CostObjective objective, double fare,
                              const WalkGeometry& geometry) {
  // The Fare objective compares against the row's fare, and every other objective against its
  // emissions.
  const bool by_fare = objective == raptor::costs::CostObjective::Fare;
  // A walk over the budget neither replaces a row nor adds one.
  merge_walks(
      rows, walks, fare, geometry, [&](std::uint32_t seconds) { return !budget || seconds <= *budget; },
      [&](const CostRow& row, std::uint32_t seconds) {
        return walk_undercuts(by_fare ? row.fare : row.emissions, row.travel_time, seconds);
      });
}

}  // namespace pelmor_core::routers::common
