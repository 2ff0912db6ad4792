#pragma once
// The label bag of one stop in a multi-criteria search: the labels over
// arrival, emissions bucket and rides that no other label at the stop
// dominates, with the plain (swap-to-front) and the slack/penalty inserts.
#include <cstddef>
#include <cstdint>
#include <span>

#include "pelmor_core/routers/common/time.hpp"
#include "pelmor_core/routers/mc/pareto_set.hpp"

namespace pelmor_core::routers::mc::bag {

// One admitted label.
struct Entry {
  std::int64_t bucket = 0;    // floor(grams / bucket size)
  double grams = 0.0;         // exact grams, rounded to the microgram by the caller
  std::uint32_t arrival = 0;  // seconds
  std::uint32_t added = 0;    // penalty seconds of the label's journey
  std::uint8_t round = 0;     // rides taken
  std::uint8_t kind = 0;      // 0 ordinary, 1 reached over a street vehicle
  friend bool operator==(const Entry&, const Entry&) = default;
};

// arrival + added, held at 4294967295.
constexpr std::uint32_t effective(std::uint32_t arrival, std::uint32_t added) {
  return common::saturating_add(arrival, added);
}

// What a probed insert looked at.
struct BagProbe {
  std::uint32_t examined = 0;         // entries read by the dominance scan
  std::uint32_t retain_examined = 0;  // entries read by the eviction pass (0 when rejected)
  std::uint32_t len_before = 0;       // bag length before the insert
};

enum class TransitOutcome : std::uint8_t { Admitted = 0, Rejected = 1, Shadowed = 2 };

class Bag {
 public:
  // Plain insert (no added seconds, no slack): the entry that rejects the
  // candidate, or the admitted candidate, ends up at position 0.
  bool insert(std::uint32_t arrival, std::int64_t bucket, std::uint8_t round, double grams);
  bool insert_probed(std::uint32_t arrival, std::int64_t bucket, std::uint8_t round, BagProbe& probe, double grams);
  // `plain` set: exactly insert (added and slack ignored).  Otherwise the
  // slack test, eviction and a push at the end without reordering.
  bool insert_label(bool plain, std::uint32_t arrival, std::uint32_t added, std::int64_t bucket, std::uint8_t round,
                    double grams, std::uint32_t slack);
  bool insert_label_probed(bool plain, std::uint32_t arrival, std::uint32_t added, std::int64_t bucket,
                           std::uint8_t round, double grams, std::uint32_t slack, BagProbe& probe);
  // Tells entries reached over a vehicle (kind 1) from ordinary ones: a
  // candidate dominated only by vehicle entries is Shadowed and not inserted.
  TransitOutcome insert_transit(bool plain, std::uint32_t arrival, std::uint32_t added, std::int64_t bucket,
                                std::uint8_t round, double grams, std::uint32_t slack);

  // Plain mode: whether some entry rejects every candidate at `arrival` and
  // `round` whose bucket is `bucket` or more, whatever its grams (an entry no
  // worse and, to rule out a full tie, strictly better in one of the three).
  bool rejects_from(std::uint32_t arrival, std::int64_t bucket, std::uint8_t round) const {
    for (const Entry& e : set_.entries())
      if (e.arrival <= arrival && e.round <= round && e.bucket <= bucket && e.added == 0 &&
          (e.arrival < arrival || e.round < round || e.bucket < bucket))
        return true;
    return false;
  }

  std::span<const Entry> entries() const { return set_.entries(); }
  Entry& operator[](std::size_t i) { return set_[i]; }
  std::size_t size() const { return set_.size(); }
  bool empty() const { return set_.empty(); }
  void clear() { set_.clear(); }
  std::size_t capacity_bytes() const { return set_.capacity_bytes(); }

 private:
  template <bool Probed>
  bool plain_insert(std::uint32_t arrival, std::int64_t bucket, std::uint8_t round, double grams, BagProbe* probe);
  template <bool Probed>
  bool slack_insert(std::uint32_t arrival, std::uint32_t added, std::int64_t bucket, std::uint8_t round, double grams,
                    std::uint32_t slack, BagProbe* probe);

  ParetoSet<Entry> set_;
};

namespace rules {

// The candidate as every rule sees it.
struct Candidate {
  std::uint32_t arrival;
  std::uint32_t added;
  std::int64_t bucket;
  std::uint8_t round;
  double grams;
};

inline bool full_tie(const Entry& e, const Candidate& c) {
  return e.arrival == c.arrival && e.added == c.added && e.bucket == c.bucket && e.round == c.round;
}

// Whether entry e rejects candidate c under slack s.  A NaN on either side
// never rejects a full tie.
inline bool rejects(const Entry& e, const Candidate& c, std::uint32_t s) {
  if (e.bucket > c.bucket || e.round > c.round || e.arrival > c.arrival) return false;
  if (full_tie(e, c)) return c.grams >= e.grams;
  return common::saturating_add(effective(e.arrival, e.added), s) <= effective(c.arrival, c.added);
}

// Plain eviction: the admitted candidate is no worse on bucket, rounds and arrival.
inline bool plain_evicts(const Candidate& c, const Entry& e) {
  return c.bucket <= e.bucket && c.round <= e.round && c.arrival <= e.arrival;
}

// Eviction under slack and added seconds; a full tie goes to strictly lower grams.
inline bool slack_evicts(const Candidate& c, const Entry& e, std::uint32_t s) {
  if (c.bucket <= e.bucket && c.round <= e.round && c.arrival <= e.arrival &&
      common::saturating_add(effective(c.arrival, c.added), s) <= effective(e.arrival, e.added))
    return true;
  return full_tie(e, c) && e.grams > c.grams;
}

inline Entry entry_of(const Candidate& c) { return Entry{c.bucket, c.grams, c.arrival, c.added, c.round, 0}; }

}  // namespace rules

template <bool Probed>
inline bool Bag::plain_insert(std::uint32_t arrival, std::int64_t bucket, std::uint8_t round, double grams,
                       BagProbe* probe) {
  const rules::Candidate c{arrival, 0, bucket, round, grams};
  const std::size_t n = set_.size();
  if constexpr (Probed) {
    probe->len_before = static_cast<std::uint32_t>(n);
    probe->retain_examined = 0;
  }
  const std::size_t r = set_.find_rejecting([&](const Entry& e) { return rules::rejects(e, c, 0); });
  if (r != ParetoSet<Entry>::npos) {
    if constexpr (Probed) probe->examined = static_cast<std::uint32_t>(r + 1);
    set_.swap_to_front(r);
    return false;
  }
  if constexpr (Probed) {
    probe->examined = static_cast<std::uint32_t>(n);
    probe->retain_examined = static_cast<std::uint32_t>(n);
  }
  set_.evict([&](const Entry& e) { return rules::plain_evicts(c, e); });
  set_.push_back(rules::entry_of(c));
  set_.swap_to_front(set_.size() - 1);
  return true;
}

inline bool Bag::insert(std::uint32_t arrival, std::int64_t bucket, std::uint8_t round, double grams) {
  return plain_insert<false>(arrival, bucket, round, grams, nullptr);
}

}  // namespace pelmor_core::routers::mc::bag
