// The arrive-by matrix products over the reverse runs bounded by departure floors.
#include "pelmor_core/routers/reverse/matrices.hpp"

#include <optional>
#include <utility>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/reverse/floors.hpp"
#include "pelmor_core/routers/reverse/matrix_folds.hpp"
#include "pelmor_core/routers/reverse/products.hpp"

namespace pelmor_core::routers::reverse::matrices {

using folds::ColumnOut;
using router::UNREACHED;
using search::StateLists;

namespace {

// True only when the request carries exclusions and they exclude this destination stop; a request
// with no exclusions excludes nothing.
bool destination_excluded(const Request& request, StopIdx destination) {
  return request.exclusions && request.exclusions->stop_excluded(destination);
}

// The floored fan-out over one run per request for origins that board at
// their own stops: each run bounded by the floors of `origins` at its
// deadline (from `first_mark` on, for a window), then body(j, states).
template <class Body>
void floored_runs(const Timetable& timetable, const Transfers& transfers, const ReversedTransfers& reversed,
                  std::span<const Request> requests, std::span<const StopIdx> origins,
                  std::optional<std::uint32_t> first_mark, Body&& body, const Progress& progress) {
  // Each request j gets its own floors from the origins. With no first mark the request's own
  // departure is used, so the window is a single mark and each origin's floors start at the stage
  // set by the rides it boards with. An empty span from departure_floors means an origin boards by
  // the last mark but not by the first.
  floors::reverse_one_to_all_floored_each_with_progress(
      timetable, reversed, requests,
      [&](std::size_t j, floors::FloorWorkspace& work) {
        return floors::departure_floors(timetable, transfers, reversed, requests[j],
                                        first_mark.value_or(requests[j].departure), origins, work);
      },
      std::forward<Body>(body), progress);
}

}  // namespace

// Cells are origin-major: origin o, destination j sits at o * width + j. For example, with 3
// origins and 2 destinations, origin 2 and destination 1 is cell 5.
ResultBuffer<std::uint32_t> arrive_by_matrix(const Timetable& timetable, const Transfers& transfers,
                                             const ReversedTransfers& reversed, std::span<const Request> requests,
                                             std::span<const StopIdx> origins, std::span<const StopIdx> destinations,
                                             const Progress& progress) {
  check_invariant(requests.size() == destinations.size(), "one arrive-by request per destination");
  const std::size_t width = destinations.size();
  // Left uninitialised here; the column folds write the cells, one destination column per run.
  auto cells = ResultBuffer<std::uint32_t>::uninitialised(origins.size() * width);
  floored_runs(
      timetable, transfers, reversed, requests, origins, std::nullopt,
      [&](std::size_t j, const StateLists& states) {
        const Request& request = requests[j];
        // The column starts at cell j and steps by width, so it runs down the origins of
        // destination j.
        folds::matrix_column(states, origins, destinations[j], destination_excluded(request, destinations[j]),
                             request.departure, ColumnOut{cells.data() + j, width});
      },
      progress);
  return cells;
}

// Returns, for each origin, the nearest destination as offered by the runs, with each offer tagged
// by its destination index j.
std::vector<std::optional<nearest::Nearest>> arrive_by_nearest(const Timetable& timetable, const Transfers& transfers,
                                                               const ReversedTransfers& reversed,
                                                               std::span<const Request> requests,
                                                               std::span<const StopIdx> origins,
                                                               std::span<const StopIdx> destinations) {
  check_invariant(requests.size() == destinations.size(), "one arrive-by request per destination");
  // The fold is sized to the origins before the empty check. With no origins the result is empty
  // and no run is made.
  nearest::NearestFold fold(origins.size());
  if (origins.empty()) return {};
  floored_runs(
      timetable, transfers, reversed, requests, origins, std::nullopt,
      [&](std::size_t j, const StateLists& states) {
        const Request& request = requests[j];
        const bool excluded = destination_excluded(request, destinations[j]);
        nearest::NearestFold::Share& share = fold.local();
        // Every origin offers its winner duration to destination j, even when the destination is
        // excluded; the exclusion flag is passed to winner_duration.
        for (std::size_t i = 0; i < origins.size(); ++i)
          share.offer(i, folds::winner_duration(states, origins[i], destinations[j], excluded, request.departure),
                      static_cast<std::uint32_t>(j));
      },
      {});
  return fold.result();
}

// Each cell holds k rank values per destination. Origin o, destination j, rank r sits at o *
// destinations * k + j * k + r. For example, with 2 destinations and 3 ranks the stride is 6, so
// origin 1, destination 1, rank 0 is cell 9.
ResultBuffer<std::uint32_t> arrive_by_percentiles(const Timetable& timetable, const Transfers& transfers,
                                                  const ReversedTransfers& reversed, std::span<const Request> requests,
                                                  std::span<const StopIdx> origins,
                                                  std::span<const StopIdx> destinations,
                                                  std::span<const std::uint32_t> marks,
                                                  std::span<const std::size_t> ranks, const Progress& progress) {
  check_invariant(requests.size() == destinations.size(), "one arrive-by request per destination");
  check_invariant(!marks.empty(), "an arrival window has at least one mark");
  const std::size_t k = ranks.size();
  const std::size_t stride = destinations.size() * k;
  auto cells = ResultBuffer<std::uint32_t>::uninitialised(origins.size() * stride);
  // The first mark of the window bounds the floors. departure_floors requires it to be no later
  // than each request's departure, so the marks must start at or before the requests' departures.
  floored_runs(
      timetable, transfers, reversed, requests, origins, marks.front(),
      [&](std::size_t j, const StateLists& states) {
        folds::percentile_row(states, origins, destinations[j], destination_excluded(requests[j], destinations[j]),
                              marks, ranks, ColumnOut{cells.data() + j * k, stride});
      },
      progress);
  return cells;
}

// Fills four origin-major buffers indexed o * destinations + d from the per-origin winners of each
// egress row.
AccessMatrix arrive_by_access_matrix(const Timetable& timetable, const Transfers& transfers,
                                     const ReversedTransfers& reversed, std::span<const Request> requests,
                                     std::span<const std::vector<StopOffset>> access_rows,
                                     std::span<const std::vector<StopOffset>> egress_rows, const Progress& progress) {
  check_invariant(requests.size() == egress_rows.size(), "one arrive-by request per egress row");
  const std::size_t origins = access_rows.size();
  const std::size_t destinations = egress_rows.size();
  const std::size_t count = origins * destinations;
  AccessMatrix out{ResultBuffer<std::uint32_t>::uninitialised(count), ResultBuffer<std::uint32_t>::uninitialised(count),
                   ResultBuffer<std::uint32_t>::uninitialised(count), ResultBuffer<std::uint32_t>::uninitialised(count)};
  floors::reverse_one_to_all_floored_each_with_progress(
      timetable, reversed, requests,
      [&](std::size_t d, floors::FloorWorkspace& work) {
        // Uses the access-row floors with the request's own departure as the only mark. Each row's
        // stops are seeded at its latest leave time plus that stop's access seconds.
        return floors::departure_floors(timetable, transfers, reversed, requests[d], requests[d].departure, access_rows,
                                        work);
      },
      [&](std::size_t d, const StateLists& states) {
        const Request& request = requests[d];
        const auto column =
            folds::access_column(states, access_rows, egress_rows[d], request.exclusions.get(), request.departure);
        // One winner per access row is required, since the cell index below assumes it.
        check_invariant(column.size() == origins, "access column length differs from the origins");
        for (std::size_t o = 0; o < origins; ++o) {
          const std::size_t cell = o * destinations + d;
          const auto& w = column[o];
          // An origin with no winner gets UNREACHED in all four buffers.
          out.departure.data()[cell] = w ? w->departure : UNREACHED;
          // The matrix cell is the winner's duration: its arrival less its departure.
          out.matrix.data()[cell] = w ? w->arrival - w->departure : UNREACHED;
          out.rounds.data()[cell] = w ? w->rounds : UNREACHED;
          out.access_stop.data()[cell] = w ? w->access_stop : UNREACHED;
        }
      },
      progress);
  return out;
}

}  // namespace pelmor_core::routers::reverse::matrices
