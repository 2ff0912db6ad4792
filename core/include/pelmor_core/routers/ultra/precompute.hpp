#pragma once
// The ULTRA precompute: the shortcut search run from every station
// representative in parallel, merged into one sorted list without duplicates.
#include <cstdint>
#include <vector>

#include "pelmor_core/routers/tbtr/view.hpp"
#include "pelmor_core/routers/ultra/search.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::ultra {

// The shortcuts of journeys whose source departure lies in [min_departure,
// max_departure], over `walking` (one edge per stop-to-stop walk, chained
// freely) and a view covering every trip unshifted.  Runs on the current task
// arena; sorted by (from, to), no pair twice, never from a stop to itself,
// identical for every worker count and run.
std::vector<Shortcut> compute_shortcuts(const DayView& view, const Timetable& timetable, const Transfers& walking,
                                        std::uint32_t min_departure, std::uint32_t max_departure);

}  // namespace pelmor_core::routers::ultra
