// Dominance at the destinations, frontier delivery and the least-emissions fold.
#include "pelmor_core/routers/mc/destinations.hpp"

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/common/time.hpp"
#include "pelmor_core/routers/mc/bag.hpp"
#include "pelmor_core/routers/mc/grams.hpp"

namespace pelmor_core::routers::mc::destinations {

using common::saturating_add;

namespace {

// Effective arrival as bag::effective computes it from the arrival and the added value.
std::uint32_t eff(const Arrived& a) { return bag::effective(a.arrival, a.added); }

// Entries tying on departure, bucket and effective arrival can be told apart only by grams.
bool tie(const Arrived& e, const Arrived& n) {
  return e.departure == n.departure && e.bucket == n.bucket && eff(e) == eff(n);
}

}  // namespace

// An entry rejects n only when it departs no earlier and has no larger bucket; on an exact tie n
// is refused when its grams are no lower, otherwise when the entry's effective arrival plus slack
// is no later than n's. Example: slack 300, entry at 1000, n at 1300 is refused.
void DestinationBag::insert(const Arrived& n, std::uint32_t slack) {
  const auto rejects = [&](const Arrived& e) {
    if (e.departure < n.departure || e.bucket > n.bucket) return false;
    if (tie(e, n)) return n.grams >= e.grams;
    return saturating_add(eff(e), slack) <= eff(n);
  };
  if (set_.find_rejecting(rejects) != ParetoSet<Arrived>::npos) return;
  // Eviction swaps the roles of that test; a tie evicts only strictly heavier entries, so equal
  // grams keep the entry already held.
  set_.evict([&](const Arrived& e) {
    if (n.departure >= e.departure && n.bucket <= e.bucket && saturating_add(eff(n), slack) <= eff(e)) return true;
    return tie(e, n) && e.grams > n.grams;
  });
  set_.push_back(n);
}

// Answers without storing: true when some entry departs no earlier, has no larger bucket and
// arrives effectively at least slack earlier, except that an exact tie with an entry of larger (or
// NaN) grams does not count.
bool DestinationBag::dominates(std::uint32_t departure, std::int64_t bucket, std::uint32_t effective, double grams,
                               std::uint32_t slack) const {
  for (const Arrived& e : set_.entries()) {
    if (e.departure < departure || e.bucket > bucket || saturating_add(eff(e), slack) > effective) continue;
    if (e.departure == departure && e.bucket == bucket && eff(e) == effective && !(e.grams <= grams)) continue;
    return true;
  }
  return false;
}

// Stop mode maps the stop to slot + 1, with 0 meaning the stop is no destination; egress mode
// delivers to every egress of the stop with its seconds added. Both insert with zero slack.
void FrontierTargets::deliver(std::uint32_t stop, std::uint32_t arrival, double grams, std::uint32_t added,
                              std::uint32_t label, std::uint32_t departure, double bucket_size) {
  const std::int64_t bucket = emissions_bucket(grams, bucket_size);
  if (!egress_mode) {
    const std::uint32_t slot = stop_slots[stop];
    if (slot == 0) return;
    check_invariant(slot - 1 < bags.size(), "destination slot out of range");
    bags[slot - 1].insert(Arrived{bucket, grams, departure, arrival, added, label}, 0);
    return;
  }
  for (const SlotEgress& e : egress_map[stop]) {
    check_invariant(e.slot < bags.size(), "destination slot out of range");
    bags[e.slot].insert(Arrived{bucket, grams, departure, saturating_add(arrival, e.seconds), added, label}, 0);
  }
}

namespace {

// The first offer fills an empty best; after that, fewer grams win and equal grams are broken by
// shorter travel.
void offer(MatrixBest& best, double grams, std::uint32_t travel, std::uint32_t label, double meters) {
  if (!best.present || best.grams > grams || (best.grams == grams && travel < best.travel))
    best = MatrixBest{true, grams, travel, label, meters};
}

}  // namespace

// Folds one label into the best per destination slot; egress mode ignores access labels, adds
// egress seconds and metres, and applies the cutoff to the total including egress.
void MatrixFold::fold(bool access, std::uint32_t stop, std::uint32_t arrival, std::uint32_t departure, double grams,
                      std::uint32_t index) {
  const std::uint32_t travel = arrival - departure;
  if (!egress_mode) {
    const std::uint32_t slot = stop_slots[stop];
    if (slot == 0 || (cutoff && travel > *cutoff)) return;
    check_invariant(slot - 1 < bests.size(), "destination slot out of range");
    offer(bests[slot - 1], grams, travel, index, 0.0);
    return;
  }
  if (access) return;
  for (const SlotEgress& e : egress_map[stop]) {
    const std::uint32_t t = saturating_add(travel, e.seconds);
    if (cutoff && t > *cutoff) continue;
    check_invariant(e.slot < bests.size(), "destination slot out of range");
    offer(bests[e.slot], grams, t, index, e.meters);
  }
}

}  // namespace pelmor_core::routers::mc::destinations
