#pragma once
// Where a multi-criteria search delivers what reaches a destination: the
// Pareto set of finished arrivals (DestinationBag), the frontier matrix's
// per-slot sink (FrontierTargets) and the least-emissions fold (MatrixFold).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pelmor_core/routers/mc/pareto_set.hpp"

namespace pelmor_core::routers::mc::destinations {

// One finished arrival at a destination.
struct Arrived {
  std::int64_t bucket = 0;
  double grams = 0.0;
  std::uint32_t departure = 0;  // of the pass that produced it
  std::uint32_t arrival = 0;    // at the destination, egress included
  std::uint32_t added = 0;      // penalty seconds
  std::uint32_t label = 0;      // the destination-side label in the search's store
  friend bool operator==(const Arrived&, const Arrived&) = default;
};

// The Pareto set of arrivals over (later departure, effective arrival,
// bucket), exact grams breaking full ties.
class DestinationBag {
 public:
  // Admits `candidate` unless an arrival rejects it, evicting what it dominates.
  void insert(const Arrived& candidate, std::uint32_t slack);
  // Whether a label (departure, bucket, effective arrival, grams) is
  // dominated by an arrival of the bag (target pruning).
  bool dominates(std::uint32_t departure, std::int64_t bucket, std::uint32_t effective, double grams,
                 std::uint32_t slack) const;

  std::span<const Arrived> entries() const { return set_.entries(); }
  std::size_t size() const { return set_.size(); }
  bool empty() const { return set_.empty(); }
  void clear() { set_.clear(); }
  std::size_t capacity_bytes() const { return set_.capacity_bytes(); }

 private:
  ParetoSet<Arrived> set_;
};

// A destination point reached on foot from a stop: its slot, walking seconds and metres.
struct SlotEgress {
  std::uint32_t slot = 0;
  std::uint32_t seconds = 0;
  double meters = 0.0;
};

// Per stop: 0 for no destination, else 1 + its slot.
using StopSlots = std::span<const std::uint32_t>;
// Per stop the destination points it reaches on foot.
using EgressMap = std::span<const std::vector<SlotEgress>>;

// The frontier matrix's sink: each delivered label goes to the bags of the
// slots it reaches.
struct FrontierTargets {
  bool egress_mode = false;  // false: stop_slots; true: egress_map
  StopSlots stop_slots;
  EgressMap egress_map;
  std::span<DestinationBag> bags;  // one per slot

  // Delivers a label of the pass leaving at `departure`.
  void deliver(std::uint32_t stop, std::uint32_t arrival, double grams, std::uint32_t added, std::uint32_t label,
               std::uint32_t departure, double bucket_size);
};

// The lowest-grams arrival of one slot.
struct MatrixBest {
  bool present = false;
  double grams = 0.0;
  std::uint32_t travel = 0;  // seconds from the pass departure, egress included
  std::uint32_t label = 0;
  double meters = 0.0;  // egress metres (0 in stop mode)
};

// The least-emissions matrix's accumulator.
struct MatrixFold {
  std::optional<std::uint32_t> cutoff;  // maximum travel seconds
  StopSlots stop_slots;
  EgressMap egress_map;
  std::span<MatrixBest> bests;  // one per slot
  bool egress_mode = false;

  // Folds the label `index` (at `stop`, arriving at `arrival`, from the pass
  // leaving at `departure`); access labels are not folded in egress mode.
  void fold(bool access, std::uint32_t stop, std::uint32_t arrival, std::uint32_t departure, double grams,
            std::uint32_t index);
};

}  // namespace pelmor_core::routers::mc::destinations
