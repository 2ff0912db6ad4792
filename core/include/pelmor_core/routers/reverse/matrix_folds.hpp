#pragma once
// The folds of the arrive-by matrices: the per-stop state lists of one
// reverse search per destination, at the deadline (or at the last minute mark
// of an arrival window), folded into that destination's column.
//
// The complete-journey order ranks two ways of making the same trip: the one
// that leaves later wins; at equal departure the one with fewer rides; at
// equal departure and rides the one that arrives earlier.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pelmor_core/routers/reverse/products.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"

namespace pelmor_core::routers::reverse::folds {

using router::StopOffset;
using search::StateEntry;
using search::StateLists;
using timetable::StopIdx;

// Where a fold writes one destination's cells: those of the i-th origin start
// at first + i * stride.
struct ColumnOut {
  std::uint32_t* first = nullptr;
  std::size_t stride = 0;
  std::uint32_t* origin(std::size_t i) const { return first + i * stride; }
};

// One way to travel: leave at `departure`, ride `rides` trips, arrive at `arrival`.
struct Journey {
  std::uint32_t departure = 0;
  std::uint32_t rides = 0;
  std::uint32_t arrival = 0;
  friend bool operator==(const Journey&, const Journey&) = default;
};

// True when `x` beats `best` under the complete-journey order.
inline bool beats(const Journey& x, const Journey& best) {
  if (x.departure != best.departure) return x.departure > best.departure;
  if (x.rides != best.rides) return x.rides < best.rides;
  return x.arrival < best.arrival;
}

// The duration (arrival - departure) of `origin`'s winning state entry
// towards `destination`, the destination itself competing with staying put at
// the deadline unless `destination_excluded`; 4294967295 where no entry exists.
std::uint32_t winner_duration(const StateLists& states, StopIdx origin, StopIdx destination, bool destination_excluded,
                              std::uint32_t deadline);

// The column of one destination stop of the arrive-by matrix, written to
// `out` (one cell per origin): per origin, in order, its winner_duration.
void matrix_column(const StateLists& states, std::span<const StopIdx> origins, StopIdx destination,
                   bool destination_excluded, std::uint32_t deadline, ColumnOut out);

// The row of one destination stop of the arrive-by percentile matrix, written
// to `out` (one cell per percentile per origin): per origin one value per
// percentile, taken by nearest rank from the durations of the winners at
// every mark of `marks` (ascending; the states come from one search at the
// last mark).  At a mark only entries arriving by it compete.  `ranks` holds
// the rank of each percentile among marks.size() sorted durations.
void percentile_row(const StateLists& states, std::span<const StopIdx> origins, StopIdx destination,
                    bool destination_excluded, std::span<const std::uint32_t> marks,
                    std::span<const std::size_t> ranks, ColumnOut out);

// Per stop of the state lists, in stop order: the duration (arrival -
// departure) of the stop's winning entry, each walked pair (stop, w) with
// w <= deadline and the stop not excluded competing as a walk arriving
// exactly at the deadline; absent where nothing competes.
std::vector<std::optional<std::uint32_t>> stop_durations(const StateLists& states, std::span<const StopOffset> walked,
                                                         const router::Exclusions* exclusions,
                                                         std::uint32_t deadline);

// The winner of one cell of the access-table matrix.
struct AccessWinner {
  std::uint32_t departure = 0;
  std::uint32_t rounds = 0;
  std::uint32_t arrival = 0;
  std::uint32_t access_stop = 0;
  friend bool operator==(const AccessWinner&, const AccessWinner&) = default;
};

// True when `x` beats `best`: later departure, fewer rounds, earlier
// arrival, then the smaller access stop index.
inline bool beats(const AccessWinner& x, const AccessWinner& best) {
  if (x.departure != best.departure) return x.departure > best.departure;
  if (x.rounds != best.rounds) return x.rounds < best.rounds;
  if (x.arrival != best.arrival) return x.arrival < best.arrival;
  return x.access_stop < best.access_stop;
}

// The column of one destination of the access-table matrix: per origin (its
// access row), the best way to leave the origin, walk to an access stop and
// either board there (a state entry of that stop) or walk on to the
// destination without riding (when the stop is in the destination's egress
// row: the walk-through, arriving exactly at the deadline).  A stop listed
// several times in the egress row walks through with its shortest seconds,
// as the reverse search seeds from the shortest; an excluded stop is never
// walked through, as it never seeds the search.
std::vector<std::optional<AccessWinner>> access_column(const StateLists& states,
                                                       std::span<const std::vector<StopOffset>> access_rows,
                                                       std::span<const StopOffset> egress_row,
                                                       const router::Exclusions* exclusions,
                                                       std::uint32_t deadline);

}  // namespace pelmor_core::routers::reverse::folds
