#pragma once
// Slack bounds of `max_slower` queries: the earliest arrival at every stop
// for every pass departure (a plain round-based search over the same day
// view, footpaths and trip rules as the multi-criteria search, boarding and
// alighting only where the patterns allow it), and the per-stop bounds a pass
// prunes with.
#include <cstdint>
#include <span>
#include <vector>

#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::mc::bounds {

// Per pass departure (in the given order, latest first) the earliest arrival
// per stop with at most max_transfers + 1 rides (transfer limit clamped to
// 254), 4294967295 where unreached.  Round arrivals carry over from one
// departure to the next.
std::vector<std::vector<std::uint32_t>> resolved_bounds(const tbtr::view::DayView& view,
                                                        const timetable::Timetable& timetable,
                                                        const transfers::Transfers& transfers,
                                                        std::span<const double> factors,
                                                        const router::Request& request,
                                                        std::span<const std::uint32_t> departures);

// The bounds of one pass: every stop the pass reaches may be reached up to
// `latest` + `max_slower`, the bound the final filter keeps journeys by
// (`latest` is the destination's earliest arrival, or the largest over the
// destinations a matrix reaches; 4294967295 when none is reached), so pruning
// never drops a journey the filter keeps.  Unreached stops get 4294967295.
void fill_pass_bounds(std::span<const std::uint32_t> earliest, std::uint32_t latest, std::uint32_t max_slower,
                      std::vector<std::uint32_t>& bounds);

}  // namespace pelmor_core::routers::mc::bounds
