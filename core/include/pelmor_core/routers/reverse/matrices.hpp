#pragma once
// The arrive-by matrix products: one reverse run per destination, pruned
// and bounded by departure floors, on the current task arena, folded
// straight into an origin-major result buffer (each run writes its own
// destination's cells), or into each origin's nearest destination.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pelmor_core/memory/result_buffer.hpp"
#include "pelmor_core/routers/reverse/nearest_fold.hpp"
#include "pelmor_core/routers/common/progress.hpp"
#include "pelmor_core/transfers.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"

namespace pelmor_core::routers::reverse::matrices {

using common::Progress;
using memory::ResultBuffer;
using router::Request;
using router::StopOffset;
using timetable::StopIdx;
using timetable::Timetable;
using transfers::ReversedTransfers;
using transfers::Transfers;

// Origins x destinations durations (folds::matrix_column); request j is
// seeded at destinations[j] with the deadline as its departure.  Each run
// is bounded by the departure floors of its destination over the origins
// (floors.hpp): the cells are those of the unbounded runs.  `transfers` are
// the footpaths `reversed` was made from.
ResultBuffer<std::uint32_t> arrive_by_matrix(const Timetable& timetable, const Transfers& transfers,
                                             const ReversedTransfers& reversed, std::span<const Request> requests,
                                             std::span<const StopIdx> origins, std::span<const StopIdx> destinations,
                                             const Progress& progress);

// Per origin the least cell of its row of arrive_by_matrix and the first
// destination that has it; none where the row reaches nothing.  No matrix
// is held: each run offers its column to the origins as it ends.
std::vector<std::optional<nearest::Nearest>> arrive_by_nearest(const Timetable& timetable, const Transfers& transfers,
                                                               const ReversedTransfers& reversed,
                                                               std::span<const Request> requests,
                                                               std::span<const StopIdx> origins,
                                                               std::span<const StopIdx> destinations);

// Origins x destinations x ranks percentiles (folds::percentile_row); the
// requests' departure is the last of `marks`.  Bounded by floors as
// arrive_by_matrix.
ResultBuffer<std::uint32_t> arrive_by_percentiles(const Timetable& timetable, const Transfers& transfers,
                                                  const ReversedTransfers& reversed, std::span<const Request> requests,
                                                  std::span<const StopIdx> origins,
                                                  std::span<const StopIdx> destinations,
                                                  std::span<const std::uint32_t> marks,
                                                  std::span<const std::size_t> ranks, const Progress& progress);

// The four origins x destinations layers of the access-table matrix, 4294967295
// where no winner exists.
struct AccessMatrix {
  ResultBuffer<std::uint32_t> departure;
  ResultBuffer<std::uint32_t> matrix;  // the winner's own duration
  ResultBuffer<std::uint32_t> rounds;
  ResultBuffer<std::uint32_t> access_stop;
};

// Per cell the winner of folds::access_column; request d is seeded from
// egress_rows[d] with the deadline as its departure.  Bounded by the floors
// of the access rows as arrive_by_matrix.
AccessMatrix arrive_by_access_matrix(const Timetable& timetable, const Transfers& transfers,
                                     const ReversedTransfers& reversed, std::span<const Request> requests,
                                     std::span<const std::vector<StopOffset>> access_rows,
                                     std::span<const std::vector<StopOffset>> egress_rows, const Progress& progress);

}  // namespace pelmor_core::routers::reverse::matrices
