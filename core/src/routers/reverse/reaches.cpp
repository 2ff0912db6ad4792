// Per-stop winners of arrive-by reaches: at one deadline, and at a percentile
// of the per-mark durations of an arrival window over runs of marks.
#include "pelmor_core/routers/reverse/reaches.hpp"

#include <algorithm>
#include <cmath>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/router.hpp"

namespace pelmor_core::routers::reverse::search {

namespace {

bool better(const StateEntry& x, const StateEntry& best) {
  if (x.departure != best.departure) return x.departure > best.departure;
  if (x.round != best.round) return x.round < best.round;
  return x.arrival < best.arrival;
}

}  // namespace

std::optional<StateEntry> best_entry(std::span<const StateEntry> entries) {
  std::optional<StateEntry> best;
  for (const StateEntry& e : entries)
    if (!best || better(e, *best)) best = e;
  return best;
}

std::optional<StateEntry> percentile_entry(std::span<const StateEntry> entries, MarkGrid marks, std::uint64_t rank,
                                           PercentileScratch& scratch) {
  check_invariant(marks.count > 0, "a positive window holds a mark");
  check_invariant(rank < marks.count, "the rank lies among the marks");
  auto& sorted = scratch.by_arrival;
  sorted.assign(entries.begin(), entries.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const StateEntry& a, const StateEntry& b) { return a.arrival < b.arrival; });

  // Walk the entries by arrival: each one joins the competition from the
  // first mark at or after its arrival; a run ends where the next one joins.
  auto& runs = scratch.runs;
  runs.clear();
  std::optional<StateEntry> running;
  std::uint64_t run_start = 0;
  const auto close_run = [&](std::uint64_t end) {
    if (end <= run_start) return;
    const std::uint32_t duration = running ? running->arrival - running->departure : router::UNREACHED;
    runs.push_back(WinnerRun{run_start, end - run_start, running, duration});
    run_start = end;
  };
  for (std::size_t i = 0; i < sorted.size();) {
    const std::uint64_t joins = marks.first_at_or_after(sorted[i].arrival);
    if (joins >= marks.count) break;
    close_run(joins);
    // Every entry joining at the same mark competes before that mark's run.
    for (; i < sorted.size() && marks.first_at_or_after(sorted[i].arrival) == joins; ++i)
      if (!running || better(sorted[i], *running)) running = sorted[i];
  }
  close_run(marks.count);

  // Rank over the run lengths, runs ordered by duration and then by their
  // first mark: the first run of the ranked duration is its earliest mark.
  std::sort(runs.begin(), runs.end(), [](const WinnerRun& a, const WinnerRun& b) {
    return a.duration != b.duration ? a.duration < b.duration : a.first_mark < b.first_mark;
  });
  std::uint64_t seen = 0;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    seen += runs[r].marks;
    if (rank >= seen) continue;
    const std::uint32_t d = runs[r].duration;
    if (d == router::UNREACHED) return std::nullopt;
    std::size_t first = r;
    while (first > 0 && runs[first - 1].duration == d) --first;
    check_invariant(runs[first].entry.has_value(), "the rank comes from the same distribution");
    return runs[first].entry;
  }
  check_invariant(false, "the rank comes from the same distribution");
  return std::nullopt;
}

std::uint64_t nearest_rank(double percentile, std::uint64_t count) {
  if (count == 0) return 0;
  const double x = std::floor(static_cast<double>(count - 1) * (percentile / 100.0) + 0.5);
  if (!(x > 0.0)) return 0;
  if (x >= static_cast<double>(count - 1)) return count - 1;
  return static_cast<std::uint64_t>(x);
}

}  // namespace pelmor_core::routers::reverse::search
