#pragma once
// What callers take from finished reverse searches: per-stop state lists,
// deadline profiles, tagged entries, origin candidates, journeys rebuilt by
// forward replay, and the parallel fan-out of the arrive-by matrices.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/journey.hpp"
#include "pelmor_core/routers/common/fan_out.hpp"
#include "pelmor_core/routers/common/progress.hpp"
#include "pelmor_core/routers/reverse/search.hpp"
#include "pelmor_core/routers/reverse/state.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::reverse::search {

using common::Progress;
using journey::Journey;
using transfers::Transfers;

// One boarding label of a stop: ride `round` trips boarding here at
// `departure`, reach the destination at `arrival`.
struct StateEntry {
  std::uint16_t round = 0;
  std::uint32_t departure = 0;
  std::uint32_t arrival = 0;
  friend bool operator==(const StateEntry&, const StateEntry&) = default;
};

// A state entry with the tag of the destination it leads to.
struct TaggedEntry {
  std::uint16_t round = 0;
  std::uint32_t departure = 0;
  std::uint32_t arrival = 0;
  std::uint32_t tag = 0;
  friend bool operator==(const TaggedEntry&, const TaggedEntry&) = default;
};

// An origin-side option: leave the origin at `departure` (after the access
// walk), ride `rides` trips, reach the destination at `arrival`.
struct Candidate {
  std::uint32_t departure = 0;
  std::size_t rides = 0;
  std::uint32_t arrival = 0;
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// The candidate order: departure descending, then rides ascending, then
// arrival ascending.
bool candidate_before(const Candidate& a, const Candidate& b);

// Per stop of the timetable its state entries: rounds ascending, labels in
// list order.  Only riding boarding labels are reported.
using StateLists = std::vector<std::vector<StateEntry>>;

StateLists collect_states(const Timetable& timetable, const ReverseState& state);

// collect_states into `out`, whose lists are emptied first (their storage is
// kept for the next call).
void collect_states_into(const Timetable& timetable, const ReverseState& state, StateLists& out);

// The state entries of one stop (the per-stop form of collect_states).
std::vector<StateEntry> stop_states(const ReverseState& state, StopIdx stop);

// Per deadline (in the given, ascending order) the best entry of every round
// among the entries arriving by it: the latest departure, then the earliest
// arrival.  Each deadline's list ascends by round.
std::vector<std::vector<StateEntry>> reverse_profile_states(std::span<const StateEntry> entries,
                                                            std::span<const std::uint32_t> deadlines);

// One tagged search seeded from every egress entry of `request` with its tag;
// per stop the tagged state entries.  `tags` has one entry per egress entry.
// With `pruned` the rounds are pruned by earlier rounds within each tag
// (ReverseSearch::prune_by_earlier_rounds): fewer entries, and per stop and
// tag the same best entry under (later departure, fewer rides, earlier
// arrival) among those arriving by any bound and departing at or after any
// bound.
std::vector<std::vector<TaggedEntry>> reverse_one_to_all_tagged(const Timetable& timetable,
                                                                const ReversedTransfers& reversed,
                                                                const Request& request,
                                                                std::span<const std::uint32_t> tags,
                                                                bool pruned = false);

// The Pareto filter over (later departure, fewer rides) of a list sorted in
// candidate order; arrival takes no part (of equal departure and rides the
// first, earliest arrival, stays).
std::vector<Candidate> pareto_candidates(std::vector<Candidate> sorted);

// The candidates of `request`'s access entries over a finished untagged run:
// every riding boarding label arriving by the deadline whose departure leaves
// room for the access walk, sorted in candidate order and Pareto-filtered.
std::vector<Candidate> mark_candidates(const ReverseState& state, const Request& request);

// One access entry for profile_union: its access seconds and, per deadline,
// its stop's state entries (reverse_profile_states).
struct ProfileItem {
  std::uint32_t access = 0;
  std::vector<std::vector<StateEntry>> per_deadline;
};

// The union over the deadlines of the per-deadline Pareto candidates (with a
// direct walk of `walk` seconds as a 0-ride candidate arriving at the
// deadline), distinct, in candidate order.
std::vector<Candidate> profile_union(std::span<const ProfileItem> items, std::span<const std::uint32_t> deadlines,
                                     std::optional<std::uint32_t> walk);

// Deadlines every 60 seconds from `first`: first + 60 k for k < count, none
// past 4294967295 (callers check that the last one fits).
struct MarkGrid {
  std::uint32_t first = 0;
  std::uint64_t count = 0;

  std::uint32_t at(std::uint64_t k) const { return static_cast<std::uint32_t>(first + 60 * k); }
  // The index of the first mark at or after `t`; count when there is none.
  std::uint64_t first_at_or_after(std::uint32_t t) const;
};

// One access entry for elected_union: its access seconds and its stop's
// state entries.
struct EntryItem {
  std::uint32_t access = 0;
  std::span<const StateEntry> entries;
};

// profile_union of the items' reverse_profile_states over `deadlines`
// (ascending), without a list per deadline: the per-round choice of a
// deadline changes only at the first deadline at or after some entry's
// arrival, and between two such deadlines a later one elects no entry the
// earlier did not (a walk only removes more as deadlines grow), so only
// those deadlines are elected; a walk still competes at every deadline.
// Memory grows with the entries and the candidates, not with the deadlines.
std::vector<Candidate> elected_union(std::span<const EntryItem> items, std::span<const std::uint32_t> deadlines,
                                     std::optional<std::uint32_t> walk);

// The same over the marks of a grid, which are never stored.
std::vector<Candidate> elected_union(std::span<const EntryItem> items, MarkGrid marks,
                                     std::optional<std::uint32_t> walk);

// The candidates of elected_union(items, marks, walk) that ride at least
// once: the walk still competes at every mark, but as no candidate without a
// ride is kept, only the marks that elect some entry anew are visited, and
// time and memory grow with the entries, not with the marks.
std::vector<Candidate> elected_rides(std::span<const EntryItem> items, MarkGrid marks,
                                     std::optional<std::uint32_t> walk);

// Forward replay: per candidate, the forward profile of the request at the
// candidate's departure; the first journey with the candidate's arrival and
// ride count, if any.  Journeys in candidate order.
std::vector<Journey> replay(const Timetable& timetable, const Transfers& transfers, const Request& request,
                            std::span<const Candidate> candidates);

// Arrive-by journeys: the Pareto set over (later departure, fewer rides) of
// journeys from the request's access stops reaching its egress stops by
// request.departure, latest departure first.
std::vector<Journey> reverse_route(const Timetable& timetable, const Transfers& transfers,
                                   const ReversedTransfers& reversed, const Request& request);

struct RouteProfile {
  std::vector<Journey> journeys;
  // Walk-only options (departure, arrival), in union order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> walks;
};

// The arrive-by profile over `deadlines` (ascending, none later than
// request.departure matters) from one reverse run at request.departure.
RouteProfile reverse_route_profile(const Timetable& timetable, const Transfers& transfers,
                                   const ReversedTransfers& reversed, const Request& request,
                                   std::span<const std::uint32_t> deadlines, std::optional<std::uint32_t> walk);

namespace detail {

// The worker-owned workspace of the fan-out: a reverse state and the state
// lists collected from it.
struct FoldWorkspace {
  ReverseState state;
  StateLists states;
};

template <class Body>
void run_each(const Timetable& timetable, const ReversedTransfers& reversed, std::span<const Request> requests,
              Body&& body, const Progress& progress, bool prune) {
  common::for_each_request<FoldWorkspace>(requests.size(), progress, [&](std::size_t i, FoldWorkspace& work) {
    ReverseSearch{.timetable = timetable, .reversed = reversed, .request = requests[i], .prune_by_earlier_rounds = prune}
        .run(work.state);
    collect_states_into(timetable, work.state, work.states);
    body(i, std::as_const(work.states));
  });
}

template <class Fold>
auto fold_requests(const Timetable& timetable, const ReversedTransfers& reversed, std::span<const Request> requests,
                   Fold&& fold, const Progress& progress, bool prune)
    -> std::vector<std::invoke_result_t<Fold&, std::size_t, const StateLists&>> {
  using Result = std::invoke_result_t<Fold&, std::size_t, const StateLists&>;
  std::vector<std::optional<Result>> slots(requests.size());
  run_each(
      timetable, reversed, requests,
      [&](std::size_t i, const StateLists& states) { slots[i].emplace(fold(i, states)); }, progress, prune);
  std::vector<Result> out;
  out.reserve(requests.size());
  for (auto& slot : slots) {
    check_invariant(slot.has_value(), "reverse fan-out lost a result");
    out.push_back(std::move(*slot));
  }
  return out;
}

}  // namespace detail

// The fan-out of the arrive-by matrices: one untagged reverse run per request
// (its departure is the deadline) on the current task arena, one
// ReverseState per worker; per request `fold(index, states)`
// with its collected state lists, then one progress call.  Results come back
// in request order whatever the schedule.  The fold must be callable from
// several threads at once.
template <class Fold>
auto reverse_one_to_all_fold_with_progress(const Timetable& timetable, const ReversedTransfers& reversed,
                                           std::span<const Request> requests, Fold&& fold,
                                           const Progress& progress)
    -> std::vector<std::invoke_result_t<Fold&, std::size_t, const StateLists&>> {
  return detail::fold_requests(timetable, reversed, requests, std::forward<Fold>(fold), progress, false);
}

// The same fan-out over runs pruned by earlier rounds
// (ReverseSearch::prune_by_earlier_rounds), for folds that only read, per
// stop, the best entry under (later departure, fewer rides, earlier
// arrival) among the entries arriving by some bound and departing at or
// after some bound: that entry is the one the plain fan-out would give.
template <class Fold>
auto reverse_one_to_all_best_fold_with_progress(const Timetable& timetable, const ReversedTransfers& reversed,
                                                std::span<const Request> requests, Fold&& fold,
                                                const Progress& progress)
    -> std::vector<std::invoke_result_t<Fold&, std::size_t, const StateLists&>> {
  return detail::fold_requests(timetable, reversed, requests, std::forward<Fold>(fold), progress, true);
}

// The pruned fan-out for folds that write their own results: per request
// `body(index, states)`, from several threads at once, then one progress call.
template <class Body>
void reverse_one_to_all_best_each_with_progress(const Timetable& timetable, const ReversedTransfers& reversed,
                                                std::span<const Request> requests, Body&& body,
                                                const Progress& progress) {
  detail::run_each(timetable, reversed, requests, std::forward<Body>(body), progress, true);
}

}  // namespace pelmor_core::routers::reverse::search
