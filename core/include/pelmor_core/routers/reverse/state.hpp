#pragma once
// The labels of the reverse (arrive-by) search and the reusable state that
// holds them: per round and stop a Pareto set of labels, their admission
// rule, and the scratch of the pattern scans.
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "pelmor_core/routers/common/running_trips.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"

namespace pelmor_core::routers::reverse::search {

using router::Request;
using router::UNREACHED;
using timetable::PatternIdx;
using timetable::StopIdx;
using timetable::Timetable;
using timetable::TripIdx;

class PatternScan;  // the backward scan of one pattern (search.cpp)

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
  std::uint32_t day_shift = 0;  // 0 today, DAY_SECONDS for a previous-day trip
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
  friend class PatternScan;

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

    // Empties the list, keeping the storage of its staircases.
    void clear() {
      labels.clear();
      alive.clear();
      for (std::uint32_t i = 0; i < stair_count; ++i) stairs[i].steps.clear();
      stair_count = 0;
      touched = false;
    }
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
  Extent& extent(std::size_t round, StopIdx s) { return extents_[round * stop_count_ + s.value]; }
  const Extent& extent(std::size_t round, StopIdx s) const { return extents_[round * stop_count_ + s.value]; }
  std::size_t open_round_ = NO_ROUND;
  std::vector<std::uint8_t> round_tagged_;  // per round: the tagged flag of its inserts
  IdxVector<StopIdx, Work> work_;
  std::vector<StopIdx> open_stops_;

  std::vector<StopIdx> marked_stops_;
  IdxVector<StopIdx, std::uint8_t> is_marked_;
  std::vector<RLabel> fresh_;

  // Pruning by earlier rounds (ReverseSearch::prune_by_earlier_rounds): per
  // stop the Pareto staircases of the riding labels of the sealed rounds,
  // [0] of all of them, [1] of the boarding ones (untagged rounds).
  bool prune_ = false;
  // ReverseSearch::departure_floors of the run (empty: none), rounds x stops.
  std::span<const std::uint32_t> floors_;
  std::uint32_t floor_of(std::size_t round, StopIdx stop) const {
    return floors_.empty() ? 0 : floors_[round * stop_count_ + stop.value];
  }
  std::vector<std::uint32_t> lowest_floor_;  // per round: the least floor of its stops (empty without floors)
  std::uint32_t lowest_floor(std::size_t round) const {
    return round < lowest_floor_.size() ? lowest_floor_[round] : 0;
  }
  IdxVector<StopIdx, std::vector<Step>> earlier_[2];
  std::vector<StopIdx> earlier_stops_;  // stops whose staircases are in use
  IdxVector<StopIdx, std::uint8_t> earlier_used_;
  IdxVector<StopIdx, std::uint32_t> earlier_finger_[2];  // per stop: where the last lookup ended
  bool dominated_earlier(const RLabel& label);
  // Tagged runs prune within each tag: the same two staircases per (stop,
  // tag), keyed by stop << 32 | tag.
  std::unordered_map<std::uint64_t, std::vector<Step>> tagged_earlier_[2];
  bool dominated_earlier_tagged(const RLabel& label) const;
  void remember_round(std::size_t round);

  // Scratch of the round loop and the pattern scans.
  std::vector<StopIdx> taken_;
  IdxVector<PatternIdx, std::uint32_t> pattern_start_;  // per pattern: largest marked position, or UNREACHED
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

  // The running trips of the request, filled afresh for every run (a
  // pattern costs one pass over its trips on first use) unless the run
  // keeps those of the last (ReverseSearch::keeps_running_trips).
  common::RunningTrips running_;
};

}  // namespace pelmor_core::routers::reverse::search
