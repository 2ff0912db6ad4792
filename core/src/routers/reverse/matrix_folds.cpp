// Arrive-by column folds over the per-stop state lists of reverse searches.
#include "pelmor_core/routers/reverse/matrix_folds.hpp"

#include <algorithm>
#include <optional>

#include "pelmor_core/invariant.hpp"

namespace pelmor_core::routers::reverse::folds {

using router::Exclusions;
using router::UNREACHED;

namespace {

// Bounds-checked access to one stop's entries: a stop index past the end of the lists fails the
// invariant instead of reading out of range.
std::span<const StateEntry> entries_of(const StateLists& states, StopIdx stop) {
  check_invariant(stop.value < states.size(), "stop index out of range of the state lists");
  return states[stop.value];
}

// Repacks an entry in the Journey field order departure, round, arrival, so entries and the stay
// candidate can be compared with the same beats.
Journey as_journey(const StateEntry& e) { return Journey{e.departure, e.round, e.arrival}; }

// Winner duration is arrival minus departure; with no winner at all (no entry and no stay) the
// result is UNREACHED. Example: departure 28800, arrival 30600 gives 1800.
std::uint32_t duration(const std::optional<Journey>& best) {
  return best ? best->arrival - best->departure : UNREACHED;
}

}  // namespace

// An entry replaces the running best only when beats prefers it, so among entries beats does not
// separate, the first one in list order stays.
std::uint32_t winner_duration(const StateLists& states, StopIdx origin, StopIdx destination, bool destination_excluded,
                              std::uint32_t deadline) {
  std::optional<Journey> best;
  for (const StateEntry& e : entries_of(states, origin)) {
    const Journey x = as_journey(e);
    if (!best || beats(x, *best)) best = x;
  }
  // When the origin is the destination, standing still counts as a journey that departs and
  // arrives at the deadline with round 0, so its duration is 0. It is skipped when the destination
  // is excluded.
  if (origin == destination && !destination_excluded) {
    const Journey stay{deadline, 0, deadline};
    if (!best || beats(stay, *best)) best = stay;
  }
  return duration(best);
}

// out.origin(i) is the cell of origins[i] in this destination's column; each cell is computed
// independently of the others.
void matrix_column(const StateLists& states, std::span<const StopIdx> origins, StopIdx destination,
                   bool destination_excluded, std::uint32_t deadline, ColumnOut out) {
  for (std::size_t i = 0; i < origins.size(); ++i)
    *out.origin(i) = winner_duration(states, origins[i], destination, destination_excluded, deadline);
}

// For each origin, this computes one winner duration per mark, sorts them and writes the durations
// at the requested ranks. Each rank must be below marks.size(), because it indexes the sorted
// durations directly.
void percentile_row(const StateLists& states, std::span<const StopIdx> origins, StopIdx destination,
                    bool destination_excluded, std::span<const std::uint32_t> marks,
                    std::span<const std::size_t> ranks, ColumnOut out) {
  const std::size_t n = marks.size();
  check_invariant(n > 0, "an arrival window has at least one mark");
  // Scratch reused across the origins of this destination.
  std::vector<StateEntry> by_arrival;
  // Sized once to the mark count; every origin overwrites all n slots before they are sorted.
  std::vector<std::uint32_t> durations(n);
  for (std::size_t i = 0; i < origins.size(); ++i) {
    const StopIdx origin = origins[i];
    // At a mark the candidates are the entries arriving by it; the marks
    // ascend, so one sweep over the entries by arrival keeps the running
    // winner of every prefix.  (Per round the latest-departing entry of the
    // prefix is that round's profile entry at the mark; the winner over
    // those is the winner over the whole prefix.)
    const auto entries = entries_of(states, origin);
    // The entries are copied so the shared state lists are never reordered; only the scratch copy
    // is sorted.
    by_arrival.assign(entries.begin(), entries.end());
    std::sort(by_arrival.begin(), by_arrival.end(),
              [](const StateEntry& a, const StateEntry& b) { return a.arrival < b.arrival; });
    const bool stays = origin == destination && !destination_excluded;
    std::optional<Journey> running;
    std::size_t next = 0;
    // next is not reset between marks, so entries taken in at an earlier mark stay in running for
    // every later mark; this only holds if marks ascend.
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint32_t mark = marks[k];
      for (; next < by_arrival.size() && by_arrival[next].arrival <= mark; ++next) {
        const Journey x = as_journey(by_arrival[next]);
        if (!running || beats(x, *running)) running = x;
      }
      // The stay is added to a copy, so a stay at one mark never carries over into running for
      // later marks.
      std::optional<Journey> best = running;
      if (stays) {
        const Journey stay{mark, 0, mark};
        if (!best || beats(stay, *best)) best = stay;
      }
      durations[k] = duration(best);
    }
    // Sorting turns the per-mark durations into a distribution. Example: durations [1800, 1200,
    // 2400] sort to [1200, 1800, 2400], so rank 0 gives 1200 and rank 1 gives 1800.
    std::sort(durations.begin(), durations.end());
    std::uint32_t* cells = out.origin(i);
    // The origin's row receives ranks.size() cells, in the order the ranks are given.
    for (std::size_t k = 0; k < ranks.size(); ++k) cells[k] = durations[ranks[k]];
  }
}

// For each stop, this keeps the best journey over its entries and its walk, then reports that
// journey's duration; a stop with neither stays empty.
std::vector<std::optional<std::uint32_t>> stop_durations(const StateLists& states, std::span<const StopOffset> walked,
                                                         const Exclusions* exclusions, std::uint32_t deadline) {
  std::vector<std::optional<Journey>> best(states.size());
  const auto offer = [&](StopIdx stop, const Journey& x) {
    check_invariant(stop.value < best.size(), "stop index out of range of the timetable");
    auto& b = best[stop.value];
    if (!b || beats(x, *b)) b = x;
  };
  // Every entry of every stop is offered; offer rejects a stop index outside best.
  for (std::uint32_t s = 0; s < states.size(); ++s)
    for (const StateEntry& e : states[s]) offer(StopIdx(s), as_journey(e));
  for (const auto& [stop, walk] : walked) {
    // A walk longer than the deadline would make deadline - walk wrap around, so such a walk is
    // skipped.
    if (walk > deadline) continue;
    if (exclusions && exclusions->stop_excluded(stop)) continue;
    // A walked stop competes as a round-0 journey arriving at the deadline. Example: deadline
    // 32400 and walk 300 give departure 32100 and duration 300.
    offer(stop, Journey{deadline - walk, 0, deadline});
  }
  std::vector<std::optional<std::uint32_t>> out(best.size());
  for (std::size_t s = 0; s < best.size(); ++s)
    if (best[s]) out[s] = best[s]->arrival - best[s]->departure;
  return out;
}

// For each access row, this picks the best AccessWinner over two kinds of journey: riding entries
// reached through an access walk, and walks that go from access straight into egress.
std::vector<std::optional<AccessWinner>> access_column(const StateLists& states,
                                                       std::span<const std::vector<StopOffset>> access_rows,
                                                       std::span<const StopOffset> egress_row,
                                                       const Exclusions* exclusions, std::uint32_t deadline) {
  // The egress row by stop, each stop with its shortest seconds; excluded
  // stops are left out.
  std::vector<StopOffset> egress;
  // Excluded stops are left out here, so egress_seconds never finds them.
  egress.reserve(egress_row.size());
  for (const StopOffset& pair : egress_row)
    if (!exclusions || !exclusions->stop_excluded(pair.first)) egress.push_back(pair);
  // Sorting by stop and then by seconds puts each stop's shortest walk first. unique then keeps
  // that first pair. Example: (5,120),(5,90) becomes (5,90).
  std::sort(egress.begin(), egress.end(), [](const StopOffset& a, const StopOffset& b) {
    return a.first.value != b.first.value ? a.first.value < b.first.value : a.second < b.second;
  });
  egress.erase(std::unique(egress.begin(), egress.end(),
                           [](const StopOffset& a, const StopOffset& b) { return a.first == b.first; }),
               egress.end());
  // This is a binary search over the sorted egress list; it gives nullopt when the stop has no
  // egress walk.
  const auto egress_seconds = [&](StopIdx stop) -> std::optional<std::uint32_t> {
    const auto it = std::lower_bound(egress.begin(), egress.end(), stop,
                                     [](const StopOffset& p, StopIdx s) { return p.first.value < s.value; });
    if (it == egress.end() || it->first != stop) return std::nullopt;
    return it->second;
  };

  std::vector<std::optional<AccessWinner>> column;
  column.reserve(access_rows.size());
  // Each row yields exactly one cell, and an empty row yields an empty optional.
  for (const auto& row : access_rows) {
    std::optional<AccessWinner> best;
    const auto offer = [&](const AccessWinner& x) {
      if (!best || beats(x, *best)) best = x;
    };
    for (const auto& [stop, access] : row) {
      for (const StateEntry& e : entries_of(states, stop)) {
        // An entry that departs earlier than the access walk would need the walk to start before
        // time 0, so it is skipped.
        if (e.departure < access) continue;
        // The departure is shifted to the origin: an entry departing at 28800 with 300 access
        // seconds gives 28500. The stop index records which access stop won.
        offer(AccessWinner{e.departure - access, e.round, e.arrival, stop.value});
      }
      if (const auto walk = egress_seconds(stop)) {
        // The sum is widened to 64 bits so access plus egress cannot wrap before it is compared
        // with the deadline.
        const std::uint64_t both = std::uint64_t(access) + *walk;
        if (both <= deadline)
          offer(AccessWinner{deadline - static_cast<std::uint32_t>(both), 0, deadline, stop.value});
      }
    }
    column.push_back(best);
  }
  return column;
}

}  // namespace pelmor_core::routers::reverse::folds
