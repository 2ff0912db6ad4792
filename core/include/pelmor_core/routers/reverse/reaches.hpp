#pragma once
// The stops of an arrive-by catchment reduced to one journey each: the
// complete-journey winner of a stop's state entries at one deadline, and the
// winner at the nearest-rank percentile of its per-mark durations over the
// minute marks of an arrival window, computed over the runs of marks that
// share a winner rather than mark by mark.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pelmor_core/routers/reverse/products.hpp"

namespace pelmor_core::routers::reverse::search {

// The first entry, replaced by each later one that is strictly better under
// the complete-journey order (later departure, fewer rides, earlier
// arrival); none for no entries.
std::optional<StateEntry> best_entry(std::span<const StateEntry> entries);

// Marks in a row that share one winner (or none: `entry` absent).
struct WinnerRun {
  std::uint64_t first_mark = 0;
  std::uint64_t marks = 0;
  std::optional<StateEntry> entry;
  std::uint32_t duration = 0;  // the winner's arrival - departure; 4294967295 without one
};

// The workspace of percentile_entry, reused from stop to stop.
struct PercentileScratch {
  std::vector<StateEntry> by_arrival;
  std::vector<WinnerRun> runs;
};

// Of one stop's entries (from a search at the last mark of `marks`): at each
// mark the best entry among those arriving by it, its duration, 4294967295
// at a mark without one; the value at `rank` of the durations sorted
// ascending; none when that is 4294967295, else the winner of the earliest
// mark with that duration.  The winner changes only at the first mark at or
// after an entry's arrival, so the marks form at most entries + 1 runs and
// nothing is done per mark.  `rank` must be below marks.count.
std::optional<StateEntry> percentile_entry(std::span<const StateEntry> entries, MarkGrid marks, std::uint64_t rank,
                                           PercentileScratch& scratch);

// The nearest rank of `percentile` (per cent) among `count` sorted values:
// floor((count - 1) * (percentile / 100) + 0.5), negative or NaN as 0,
// capped at count - 1.
std::uint64_t nearest_rank(double percentile, std::uint64_t count);

}  // namespace pelmor_core::routers::reverse::search
