#pragma once
// The reverse (arrive-by) round search and the products built on it.
//
// Given destination stops with their egress walks and an arrival deadline, the
// search finds, round by round, how late one can be at every stop and still
// reach a destination by the deadline, together with the destination arrival
// each such option achieves.  It is RAPTOR run backwards in time: it starts at
// the destinations, scans every touched pattern from its last touched stop
// towards its first, and relaxes footpaths against their direction.  Every
// stop and round keeps a small Pareto set of labels (leave later / arrive
// earlier) instead of a single time.
//
// A caller describes one run with a ReverseSearch, hands it a reusable
// ReverseState and reads the finished label lists from the state, directly or
// through the products below (state lists, deadline profiles, journeys rebuilt
// by forward replay, and the parallel fan-out of the arrive-by matrices).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/journey.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::reverse::search {

using journey::Journey;
using router::Request;
using router::UNREACHED;
using timetable::PatternIdx;
using timetable::StopIdx;
using timetable::Timetable;
using timetable::TripIdx;
using transfers::ReversedTransfers;
using transfers::Transfers;

// Called once per finished request, possibly from several threads at once;
// an empty function means no reporting.
using Progress = raptor::Progress;

// A label whose arrival is UNREACHED is a walking label (no trip chosen yet);
// any other label is a riding label.  The two kinds never compete.
struct RLabel {
  StopIdx stop;
  // Latest clock time at `stop` from which the continuation still works; for
  // a boarding label the trip's departure there.
  std::uint32_t departure = 0;
  // Destination arrival of the continuation (last trip's arrival + the walk
  // from its alighting stop); UNREACHED while no trip is ridden.
  std::uint32_t arrival = UNREACHED;
  // Walking labels only: seconds walked from `stop` to the destination.
  std::uint32_t walk = 0;
  // Tag of the egress entry the label descends from.
  std::uint32_t tag = 0;
  // 1 when made by boarding a trip at `stop`; 0 for seeds and footpath labels.
  std::uint8_t boarded = 0;

  bool walking() const { return arrival == UNREACHED; }
  friend bool operator==(const RLabel&, const RLabel&) = default;
};

// One trip of the bag a pattern scan keeps.
struct TripCandidate {
  TripIdx trip;
  std::uint32_t day_shift = 0;  // 0 today, 86400 for a previous-day trip
  std::uint32_t arrival = 0;    // destination arrival riding this trip achieves
  std::uint16_t alight_position = 0;
  std::uint32_t tag = 0;
  friend bool operator==(const TripCandidate&, const TripCandidate&) = default;
};

// The reusable workspace of the reverse search.  After a run, labels(k, s) is
// the Pareto set of stop s in round k, in insertion order.
class ReverseState {
 public:
  ReverseState() = default;  // every list empty

  // Makes the state hold `rounds` rounds of `stop_count` empty lists with
  // nothing marked (run() does this itself; callers that insert labels by
  // hand call it first).  Storage is kept for the next run.
  void reset(std::uint32_t stop_count, std::size_t rounds);

  std::size_t round_count() const { return rounds_; }
  std::uint32_t stop_count() const { return stop_count_; }
  // The label list of `stop` in `round`, in insertion order.  The round must
  // be sealed (run() seals every round; after hand-made inserts call seal()).
  std::span<const RLabel> labels(std::size_t round, StopIdx stop) const;
  // Stops that received a label in the current round, each once, in the
  // order they were first marked.
  std::span<const StopIdx> marked_stops() const { return marked_stops_; }
  bool is_marked(StopIdx stop) const { return stop.value < is_marked_.size() && is_marked_[stop.value] != 0; }
  // Boarding labels admitted by the last round's route scan, in admission order.
  std::span<const RLabel> fresh() const { return fresh_; }
  // Stops with a non-empty list in a sealed round, in the order they were
  // first marked in it.
  std::span<const StopIdx> stops_of_round(std::size_t round) const;
  // Finishes the round that inserts are currently going to, if any.
  void seal();
  // Labels held over all sealed rounds.
  std::size_t label_count() const;

 private:
  friend struct ReverseSearch;

  static constexpr std::size_t NO_ROUND = static_cast<std::size_t>(-1);

  // One staircase: the labels of one class (tag when tagged, kind, boarded)
  // at one stop, sorted by departure descending (and so by walk or arrival
  // descending: a strict staircase, no member dominates another).
  struct Step {
    std::uint32_t departure;
    std::uint32_t metric;  // walk for walking labels, arrival for riding ones
    std::uint32_t slot;    // index into the stop's working list
  };
  struct Stair {
    std::uint64_t key = 0;  // (tag << 2) | (riding << 1) | boarded
    std::vector<Step> steps;
    // Where the last search ended: consecutive labels of a stop tend to
    // land close together, so the next search gallops from here.
    std::size_t finger = 0;
  };
  // The working list of one stop in the open round.
  struct Work {
    std::vector<RLabel> labels;  // insertion order, removed ones flagged dead
    std::vector<std::uint8_t> alive;
    std::vector<Stair> stairs;  // [0, stair_count) in use, sorted by key
    std::uint32_t stair_count = 0;
    bool touched = false;
  };
  struct Extent {
    std::uint32_t begin = 0;
    std::uint32_t count = 0;
    // The list holds riding labels only and was sealed untagged: its keys
    // below are filled.
    bool keyed = false;
  };
  // A riding label of a sealed list seen by the trip collection: its
  // departure, arrival and place in the list.
  struct Key {
    std::uint32_t departure;
    std::uint32_t arrival;
    std::uint32_t index;
    std::uint32_t tail_first;  // smallest index among this key and those after it
    std::uint64_t tail_best;   // smallest (arrival << 32 | index) among them
  };
  struct Round {
    std::vector<RLabel> labels;  // sealed lists, stop after stop
    std::vector<Key> keys;       // per keyed list, parallel to labels: ascending departure
    std::vector<StopIdx> stops;  // stops with a list, first-marked order
  };

  bool insert(bool tagged, std::size_t round, const RLabel& label);
  bool admit(bool tagged, const RLabel& label, bool mark_stop);
  void open(std::size_t round, bool tagged);
  Stair* find_stair(Work& work, std::uint64_t key);
  Stair& make_stair(Work& work, std::uint64_t key);
  void mark(StopIdx stop);

  std::uint32_t stop_count_ = 0;
  std::size_t rounds_ = 0;
  std::vector<Round> round_data_;
  std::vector<Extent> extents_;  // rounds x stops
  std::size_t open_round_ = NO_ROUND;
  std::vector<std::uint8_t> round_tagged_;  // per round: the tagged flag of its inserts
  std::vector<Work> work_;
  std::vector<StopIdx> open_stops_;

  std::vector<StopIdx> marked_stops_;
  std::vector<std::uint8_t> is_marked_;
  std::vector<RLabel> fresh_;

  // Pruning by earlier rounds (ReverseSearch::prune_by_earlier_rounds): per
  // stop the Pareto staircases of the riding labels of the sealed rounds,
  // [0] of all of them, [1] of the boarding ones.
  bool prune_ = false;
  std::vector<std::vector<Step>> earlier_[2];
  std::vector<StopIdx> earlier_stops_;  // stops whose staircases are in use
  std::vector<std::uint8_t> earlier_used_;
  std::vector<std::uint32_t> earlier_finger_[2];  // per stop: where the last lookup ended
  bool dominated_earlier(const RLabel& label);
  void remember_round(std::size_t round);

  // Scratch of the round loop and the pattern scans.
  std::vector<StopIdx> taken_;
  std::vector<std::uint32_t> pattern_start_;  // per pattern: largest marked position, or UNREACHED
  std::vector<PatternIdx> patterns_;
  std::vector<TripCandidate> bag_;
  // New bag entries of one collection step, before they join the bag.
  struct Pending {
    std::uint64_t order;  // first offering label's list index * 2 + day
    TripCandidate entry;
  };
  std::vector<Pending> pending_;
  std::vector<std::uint32_t> slot_index_;  // seal scratch: working slot -> list index
  std::vector<std::uint32_t> bag_next_;    // next bag entry of the same trip run (tagged bags)
  std::vector<std::uint32_t> trip_first_;  // per trip and day: first bag entry of that trip run
  std::vector<std::uint32_t> trip_stamp_;  // per trip and day: scan that wrote trip_first_
  std::uint32_t stamp_ = 0;

  // Per day (0 service date, 1 previous day) and trip: the last trip at or
  // before it in its pattern that runs and is not excluded (UNREACHED if
  // none); filled per pattern on first use in a run.
  void adopt_services(const Timetable& timetable, const Request& request);
  const std::uint32_t* running_before(const Timetable& timetable, int day, PatternIdx pattern);
  std::vector<std::uint32_t> prev_run_[2];
  std::vector<std::uint32_t> run_epoch_[2];  // per pattern: epoch its entries were filled in
  std::uint32_t epoch_ = 0;
  std::vector<bool> run_services_[2];
  std::vector<std::uint8_t> trip_out_;  // per trip: masked by the exclusions
};

// The description of one reverse run.  It borrows everything and owns
// nothing; build it right before the run.
struct ReverseSearch {
  const Timetable& timetable;
  const ReversedTransfers& reversed;
  // Reads egress (the seeds), services, previous_services, exclusions,
  // departure (the arrival deadline) and max_transfers; never access.
  const Request& request;
  // One tag per egress entry; absent: each entry is tagged with its index.
  std::optional<std::span<const std::uint32_t>> tags = std::nullopt;
  // When set, labels only compete with labels of the same tag.
  bool tagged = false;
  // When set (untagged runs only), a riding label is not stored when a label
  // of an earlier round at its stop departs no earlier and arrives no later
  // (a boarding label only yields to a boarding one).  The rounds then hold
  // fewer labels than the plain search, but every entry the plain search
  // reports at a stop is matched there by an entry at least as good in all
  // of departure (later), rides (fewer) and arrival (earlier), and every
  // entry reported is matched that way by one of the plain search.  So the
  // best entry of a stop under (later departure, fewer rides, earlier
  // arrival) among those arriving by any bound and departing at or after
  // any bound is the same.  Ignored for tagged runs and for deadlines of
  // 4294880896 or more.
  bool prune_by_earlier_rounds = false;

  // One complete search (max_transfers + 2 rounds) into `state`.
  void run(ReverseState& state) const;

  // The admission rule: stores `label` in its stop's list of `round` unless a
  // label there dominates it, removing the labels it dominates; marks the
  // stop.  True when stored.  The state must have been reset for the round
  // count; reading the round afterwards needs ReverseState::seal().
  static bool insert(bool tagged, ReverseState& state, std::size_t round, const RLabel& label);

  // The backward scan of `pattern` from position `start` in round `round`
  // (part of run(); reads round - 1, writes round and the fresh list).
  void scan_pattern(ReverseState& state, std::size_t round, PatternIdx pattern, std::uint32_t start) const;
};

// ---------------------------------------------------------------------------
// Products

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
std::vector<std::vector<TaggedEntry>> reverse_one_to_all_tagged(const Timetable& timetable,
                                                                const ReversedTransfers& reversed,
                                                                const Request& request,
                                                                std::span<const std::uint32_t> tags);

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

template <class Fold>
auto fold_requests(const Timetable& timetable, const ReversedTransfers& reversed, std::span<const Request> requests,
                   Fold&& fold, const Progress& progress, bool prune)
    -> std::vector<std::invoke_result_t<Fold&, std::size_t, const StateLists&>> {
  using Result = std::invoke_result_t<Fold&, std::size_t, const StateLists&>;
  std::vector<std::optional<Result>> slots(requests.size());
  if (!requests.empty()) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, requests.size()),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        ReverseState state;
                        StateLists states;
                        for (std::size_t i = range.begin(); i != range.end(); ++i) {
                          ReverseSearch{.timetable = timetable,
                                        .reversed = reversed,
                                        .request = requests[i],
                                        .prune_by_earlier_rounds = prune}
                              .run(state);
                          collect_states_into(timetable, state, states);
                          slots[i].emplace(fold(i, std::as_const(states)));
                          if (progress) progress();
                        }
                      });
  }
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
// ReverseState per piece of pool work; per request `fold(index, states)`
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

}  // namespace pelmor_core::routers::reverse::search
