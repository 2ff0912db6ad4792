#pragma once
// Departure floors for the arrive-by matrix runs: per round and stop the
// earliest time a winning journey of some origin can pass that stop with
// that many rides still to go, so that one reverse run per destination
// keeps only what can still win instead of a whole-day profile.
//
// An origin's winner (later departure, fewer rides, earlier arrival) leaves
// at the origin's latest departure D with the fewest rides k that leave then
// (latest::LatestSearch, per access stop less its access walk).  Where it
// has r rides still to go it has taken k - r, so it is there no earlier than
// the earliest arrival with at most k - r rides from the origin's access
// stops at D plus the walk; the floor of round r at a stop is the least of
// those arrivals over the origins.  Labels of round r departing before it
// belong to no winner.  The earliest arrivals come from a search over a wider
// set of journeys than the reverse search's (footpaths in a row, riders
// boarding and alighting anywhere, excluded stops and routes passed; only
// the trips that run and are not excluded), so that they never exceed the
// times of a journey the reverse search can find.
//
// Over an arrival window (one run at the last mark, winners at every mark)
// D is taken at the first mark, where it is least, and the rides are not
// bounded (a later mark's winner may ride more); an origin that reaches the
// destination by the last mark but not by the first has no such bound, and
// then the run goes without floors.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "pelmor_core/routers/common/fan_out.hpp"
#include "pelmor_core/routers/common/progress.hpp"
#include "pelmor_core/routers/common/running_trips.hpp"
#include "pelmor_core/routers/reverse/latest.hpp"
#include "pelmor_core/routers/reverse/products.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::reverse::floors {

using router::Request;
using router::StopOffset;
using timetable::StopIdx;
using timetable::Timetable;
using transfers::ReversedTransfers;
using transfers::Transfers;

// The reusable workspace of one worker, used with one timetable.
struct FloorWorkspace {
  latest::LatestState latest;
  Request first_mark_request;                   // the run's request at the first mark of a window
  std::vector<std::uint32_t> boarding_by_last;  // the latest boarding departures by the last mark
  // Where the origins start: a stop, the time and the search stage (max
  // rides - the origin's rides) at which they start there.
  struct Source {
    StopIdx stop;
    std::uint32_t time = 0;
    std::uint32_t stage = 0;
  };
  std::vector<Source> sources;
  // The earliest-arrival search: per stop its arrival so far, the stops
  // improved since they were last expanded, and per pattern the first and
  // last positions of those stops.
  std::vector<std::uint32_t> arrivals;
  std::vector<StopIdx> marked, taken, queue;
  std::vector<std::uint8_t> is_marked, queued;
  std::vector<std::uint8_t> boards;  // per stop: improved since the last ride
  std::vector<std::uint32_t> pattern_from, pattern_to;
  std::vector<timetable::PatternIdx> patterns;
  common::RunningTrips running;
  const Timetable* running_for = nullptr;  // the timetable `running` was sized and filled for
  std::uint32_t horizon = 0;               // arrivals later than this (the deadline) are not kept
  std::uint32_t earliest_source = 0;       // no arrival is earlier than this (the least source time)
  std::vector<std::uint32_t> floors;       // rounds x stops, round-major
};

// The floors (ReverseSearch::departure_floors, per round and stop) of
// `request`'s reverse run (its egress is the destination, its departure the
// deadline, or the last mark of a window starting at `first_mark`) for
// origins that board at their own stop; empty when the run must go without
// floors.
std::span<const std::uint32_t> departure_floors(const Timetable& timetable, const Transfers& transfers,
                                                const ReversedTransfers& reversed, const Request& request,
                                                std::uint32_t first_mark, std::span<const StopIdx> origins,
                                                FloorWorkspace& work);

// The same for origins that walk to their access stops first: one access
// row (stop, seconds) per origin.
std::span<const std::uint32_t> departure_floors(const Timetable& timetable, const Transfers& transfers,
                                                const ReversedTransfers& reversed, const Request& request,
                                                std::uint32_t first_mark,
                                                std::span<const std::vector<StopOffset>> origin_rows,
                                                FloorWorkspace& work);

namespace detail {

struct FlooredWorkspace {
  search::detail::FoldWorkspace fold;
  FloorWorkspace floors;
};

}  // namespace detail

// The fan-out of reverse_one_to_all_best_each_with_progress with floors: per
// request `floors_of(index, workspace)` gives the departure floors of its
// run (departure_floors on the worker's FloorWorkspace), then the run is
// pruned by earlier rounds and by those floors, and `body(index, states)`
// reads its state lists, from several threads at once; then one progress
// call.  For folds that read, per origin, only the best entry under (later
// departure, fewer rides, earlier arrival), over the origins the floors were
// made for: that entry is the one the unfloored fan-out gives.
template <class FloorsOf, class Body>
void reverse_one_to_all_floored_each_with_progress(const Timetable& timetable, const ReversedTransfers& reversed,
                                                   std::span<const Request> requests, FloorsOf&& floors_of, Body&& body,
                                                   const common::Progress& progress) {
  common::for_each_request<detail::FlooredWorkspace>(
      requests.size(), progress, [&](std::size_t i, detail::FlooredWorkspace& work) {
        const std::span<const std::uint32_t> floors = floors_of(i, work.floors);
        search::ReverseSearch{.timetable = timetable,
                              .reversed = reversed,
                              .request = requests[i],
                              .prune_by_earlier_rounds = true,
                              .departure_floors = floors,
                              .keeps_running_trips = true}
            .run(work.fold.state);
        search::collect_states_into(timetable, work.fold.state, work.fold.states);
        body(i, std::as_const(work.fold.states));
      });
}

}  // namespace pelmor_core::routers::reverse::floors
