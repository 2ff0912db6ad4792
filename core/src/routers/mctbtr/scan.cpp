// Admission rules of trip bags, stop bags and destination bags, the footpath
// batch and the prune envelope of the multi-criteria trip-based passes.
#include "pelmor_core/routers/mctbtr/scan.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "pelmor_core/invariant.hpp"

namespace pelmor_core::routers::mctbtr::scan {

// A candidate is refused if an entry boards at the same or an earlier position with no more grams;
// a full tie is refused too. Otherwise entries at the same or a later position with no fewer grams
// are removed. Example: with (3, 120 g), the candidate (5, 150 g) is refused, while (2, 100 g) is
// admitted and removes it.
bool TripBag::admits(std::uint16_t position, double grams, std::vector<SegmentState>& states,
                     std::uint64_t& cancelled) {
  for (const TripBagEntry& e : entries)
    if (e.position <= position && e.grams <= grams) return false;
  std::erase_if(entries, [&](const TripBagEntry& e) {
    if (!(e.position >= position && e.grams >= grams)) return false;
    if (e.segment != NONE) {
      check_invariant(e.segment < states.size(), "segment outside the segment list");
      // Only pending segments are cancelled and counted, so a segment already cancelled is never
      // counted twice.
      if (states[e.segment] == SegmentState::Pending) {
        states[e.segment] = SegmentState::Cancelled;
        ++cancelled;
      }
    }
    return true;
  });
  return true;
}

// The candidate is refused at the first entry that dominates it, and that entry moves to the
// front. If it is kept, the entries it dominates are removed. The probe records the bag length and
// how many entries were examined.
bool StopBag::insert(const StopLabel& c, mc::bag::BagProbe* probe) {
  const std::size_t n = entries_.size();
  if (probe) {
    probe->len_before = static_cast<std::uint32_t>(n);
    probe->retain_examined = 0;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!dominates(entries_[i], c)) continue;
    if (probe) probe->examined = static_cast<std::uint32_t>(i + 1);
    if (i != 0) std::swap(entries_[0], entries_[i]);  // the next candidate likely meets it first
    return false;
  }
  if (probe) probe->examined = probe->retain_examined = static_cast<std::uint32_t>(n);
  std::erase_if(entries_, [&](const StopLabel& e) { return dominates(c, e); });
  entries_.push_back(c);
  // The new label also goes to index 0, so the next insert compares against it first; the old
  // front moves to the back.
  std::swap(entries_.front(), entries_.back());
  return true;
}

// An entry is at least as good when it departs no earlier, arrives no later and has no larger
// bucket. On a full tie the candidate is kept only if the entry has strictly more grams, and the
// erase below then removes that tied entry. Example: with (dep 100, arr 200, bucket 3, 50 g), a
// tied candidate at 40 g replaces it, while one at 50 g is refused.
bool insert_arrived(std::vector<Arrived>& bag, const Arrived& c) {
  for (const Arrived& e : bag) {
    if (!(e.departure >= c.departure && e.arrival <= c.arrival && e.bucket <= c.bucket)) continue;
    const bool tie = e.departure == c.departure && e.arrival == c.arrival && e.bucket == c.bucket;
    if (!tie || !(e.grams > c.grams)) return false;
  }
  std::erase_if(bag, [&](const Arrived& e) {
    return e.departure <= c.departure && e.arrival >= c.arrival && e.bucket >= c.bucket;
  });
  bag.push_back(c);
  return true;
}

// Each stop keeps a singly linked list of points through heads, tails and next, so offers append
// in constant time after the scan.
ClosureBatch ClosureBatch::make(std::uint32_t stop_count) {
  ClosureBatch b;
  b.heads.assign(stop_count, NONE);
  b.tails.assign(stop_count, NONE);
  return b;
}

// Refused when a live point has no later arrival and no larger bucket, except on a full tie where
// that point has strictly more grams. Points the candidate matches or beats are marked dead and
// counted in evicted rather than erased, so indices in the lists stay valid.
bool ClosureBatch::offer(std::uint32_t stop, std::uint32_t segment, std::uint16_t position, std::uint32_t arrival,
                         std::int64_t bucket, double grams) {
  check_invariant(stop < heads.size(), "stop outside the closure batch");
  for (std::uint32_t i = heads[stop]; i != NONE; i = points[i].next) {
    ClosurePoint& p = points[i];
    if (!p.live) continue;
    if (p.arrival <= arrival && p.bucket <= bucket &&
        (p.arrival != arrival || p.bucket != bucket || !(p.grams > grams)))
      return false;
    if (arrival <= p.arrival && bucket <= p.bucket) {
      p.live = false;
      ++evicted;
    }
  }
  const auto index = static_cast<std::uint32_t>(points.size());
  points.push_back(ClosurePoint{grams, bucket, segment, arrival, NONE, position, true});
  if (heads[stop] == NONE) {
    heads[stop] = index;
    // Only stops that received a point are listed, so reset touches just those.
    touched.push_back(stop);
  } else {
    points[tails[stop]].next = index;
  }
  tails[stop] = index;
  return true;
}

// Copies the stop's live points into active, in offer order.
void ClosureBatch::gather(std::uint32_t stop) {
  active.clear();
  for (std::uint32_t i = heads[stop]; i != NONE; i = points[i].next) {
    const ClosurePoint& p = points[i];
    if (p.live) active.push_back(ActiveClosurePoint{p.grams, p.bucket, p.segment, p.arrival, p.position});
  }
}

void ClosureBatch::reset() {
  // Restores heads and tails only for the touched stops, keeping reset proportional to the work
  // done.
  for (const std::uint32_t s : touched) heads[s] = tails[s] = NONE;
  touched.clear();
  points.clear();
  active.clear();
  evicted = 0;
}

PruneEnvelope PruneEnvelope::build(const std::vector<Arrived>& arrived) {
  PruneEnvelope e;
  std::vector<std::pair<std::uint32_t, std::int64_t>> scratch;
  e.rebuild(arrived, scratch);
  return e;
}

// Sorted by arrival, then by bucket, each step keeps the least bucket of every arrival up to it,
// and equal arrivals collapse into one step. Example: (100,5), (120,7), (120,3), (150,4) give
// arrivals 100, 120, 150 with buckets 5, 3, 3.
void PruneEnvelope::rebuild(const std::vector<Arrived>& arrived,
                            std::vector<std::pair<std::uint32_t, std::int64_t>>& scratch) {
  scratch.clear();
  for (const Arrived& a : arrived) scratch.emplace_back(a.arrival, a.bucket);
  std::sort(scratch.begin(), scratch.end());
  arrivals.clear();
  buckets.clear();
  std::int64_t least = std::numeric_limits<std::int64_t>::max();
  for (const auto& [arrival, bucket] : scratch) {
    least = std::min(least, bucket);
    if (!arrivals.empty() && arrivals.back() == arrival) {
      buckets.back() = least;
      continue;
    }
    arrivals.push_back(arrival);
    buckets.push_back(least);
  }
}

bool PruneEnvelope::covers(std::uint32_t arrival, std::int64_t bucket) const {
  // c counts the steps arriving no later than `arrival`, and the last of them holds the least
  // bucket among all those arrivals. With the example, covers(130, 4) is true and covers(90, 0) is
  // false.
  const std::size_t c = std::size_t(std::upper_bound(arrivals.begin(), arrivals.end(), arrival) - arrivals.begin());
  return c > 0 && buckets[c - 1] <= bucket;
}

}  // namespace pelmor_core::routers::mctbtr::scan
