#pragma once
// The emissions-aware (McULTRA) precompute: the multi-criteria shortcut
// search run from every station representative in parallel, merged into one
// sorted list that keeps the fastest walk of each pair.
#include <cstdint>
#include <span>
#include <vector>

#include "pelmor_core/geometry.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"
#include "pelmor_core/routers/ultra/search.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::mcultra {

// The shortcuts of journeys whose source departure lies in [min_departure,
// max_departure] and that are the only way to some stop with their (arrival,
// grams) trade-off, over `walking` (chained freely) and a view covering every
// trip unshifted.  `factors` holds grams per passenger-kilometre per timetable
// trip (trips without a finite factor are never ridden); `geometry` covers
// every stop position of every trip.  Runs on the current task arena; sorted
// by (from, to), no pair twice (the fewest seconds kept), identical for every
// worker count and run.
std::vector<ultra::Shortcut> compute_mcultra_shortcuts(const tbtr::view::DayView& view,
                                                       const timetable::Timetable& timetable,
                                                       const transfers::Transfers& walking,
                                                       const geometry::TripGeometry& geometry,
                                                       std::span<const double> factors, std::uint32_t min_departure,
                                                       std::uint32_t max_departure);

}  // namespace pelmor_core::routers::mcultra
