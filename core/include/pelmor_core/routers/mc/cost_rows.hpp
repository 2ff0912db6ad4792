#pragma once
// Cost rows of multi-criteria search results: a least-emissions best's label
// chain aggregated into rides, metres ridden and walked, emissions, fare and
// the ridden shape.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "pelmor_core/fares/tables.hpp"

#include "pelmor_core/routers/mc/destinations.hpp"
#include "pelmor_core/routers/mc/search.hpp"
#include "pelmor_core/routers/raptor/costs.hpp"

namespace pelmor_core::routers::mc::cost_rows {

using raptor::costs::CostInputs;
using raptor::costs::CostRow;

// Walking metres from the origin to each access stop (the first entry of a
// stop counts; a stop without one adds nothing).
using AccessMeters = std::span<const std::pair<timetable::StopIdx, double>>;

// One ride of a row: the timetable trip, boarded and left at these positions.
struct RiddenLeg {
  timetable::TripIdx trip;
  std::uint16_t board;
  std::uint16_t alight;
};

// Fills the row's shape (when asked for and installed) and fare (NaN
// without fare tables) from its rides and fare legs, both gathered from the
// destination back to the origin.
void finish_row(CostRow& row, const CostInputs& costing, std::span<const RiddenLeg> ridden_backwards,
                std::vector<fares::FareLeg> fare_legs_backwards);

// The row of `best` (a label of `search`) for destination `to`: rides and
// metres ridden from the chain, walked metres of its footpaths (the first
// edge between the two stops), of the access and of the egress, the best's
// grams and travel time, the egress stop, the fare of the rides in journey
// order (NaN without fare tables) and, when asked, the rides' shapes.
CostRow cost_row(const search::Search& search, const CostInputs& costing, const destinations::MatrixBest& best,
                 std::uint32_t to, AccessMeters access_meters);

}  // namespace pelmor_core::routers::mc::cost_rows
