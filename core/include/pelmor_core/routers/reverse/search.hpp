#pragma once
// The reverse (arrive-by) round search.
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
// ReverseState (state.hpp) and reads the finished label lists from the state,
// directly or through the products (products.hpp).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "pelmor_core/routers/reverse/state.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::reverse::search {

using transfers::ReversedTransfers;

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
  // When set, a riding label is not stored when a label of an earlier round
  // at its stop (of its own tag, in a tagged run) departs no earlier and
  // arrives no later (a boarding label only yields to a boarding one).  The rounds then hold
  // fewer labels than the plain search, but every entry the plain search
  // reports at a stop is matched there by an entry at least as good in all
  // of departure (later), rides (fewer) and arrival (earlier), and every
  // entry reported is matched that way by one of the plain search.  So the
  // best entry of a stop under (later departure, fewer rides, earlier
  // arrival) among those arriving by any bound and departing at or after
  // any bound is the same (per tag in a tagged run).  Ignored for deadlines
  // of 4294880896 or more.
  bool prune_by_earlier_rounds = false;
  // Per round and stop (rounds x stops, round-major; empty: none) the
  // earliest departure worth keeping there: a label departing before the
  // floor of its round and stop is not stored, and no trip arriving at a
  // stop before the floor of the labels it is collected for.  With floors that no journey the
  // caller cares about passes a stop before, every such journey is still
  // found (each label of its chain departs at or after its floor, and labels
  // under a floor dominate none above it); every label kept is a journey of
  // the plain search.
  std::span<const std::uint32_t> departure_floors = {};
  // The state's last run was on this timetable (the runs on one worker's
  // workspace of a fan-out): the running trips it filled carry over when the
  // services and exclusions are the same.
  bool keeps_running_trips = false;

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

 private:
  void seed(ReverseState& state) const;
  bool scan_marked_patterns(ReverseState& state, std::size_t round) const;
  void relax_footpaths(ReverseState& state, std::size_t round) const;
  bool excluded(StopIdx stop) const;
};

}  // namespace pelmor_core::routers::reverse::search
