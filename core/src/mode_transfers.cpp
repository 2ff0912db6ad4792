// Rental, stand-alone mode and carried-vehicle transfer sets built from
// per-stop ride rows and the walking footpaths.
#include "pelmor_core/mode_transfers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "pelmor_core/invariant.hpp"

namespace pelmor_core::mode_transfers {

namespace {

// Label seconds use kUnreached to mean not yet reached, and within() accepts no sum above it.
constexpr std::uint32_t kUnreached = std::numeric_limits<std::uint32_t>::max();

// Throws when the counts differ and puts both in the message, e.g. "rental rows must cover every
// stop (left: 9, right: 10)".
void check_row_count(std::size_t rows, std::uint32_t stop_count, const char* what) {
  if (rows == stop_count) return;
  throw InvariantError(fmt::format("{} (left: {}, right: {})", what, rows, stop_count));
}

// t = s + add, none when the 32-bit sum overflows or passes the budget.
std::optional<std::uint32_t> within(std::uint32_t s, std::uint32_t add, std::uint32_t budget) {
  // The sum is taken in 64 bits so that it cannot wrap: 4294967000 + 1000 passes kUnreached and
  // gives none, and 100 + 50 under a budget of 120 gives none as well.
  const std::uint64_t t = std::uint64_t(s) + add;
  if (t > kUnreached || t > budget) return std::nullopt;
  return static_cast<std::uint32_t>(t);
}

// The best known way to one (stop, state): seconds from the origin, meters covered, and the rental
// ride used, if any.
struct Label {
  double meters = 0.0;
  std::uint32_t seconds = kUnreached;
  std::optional<RentalUse> rental;
};

// One worker's closure state: four labels per stop, reset through the list
// of touched label indices so that an origin costs only what it reaches.
struct ClosureWorkspace {
  // Indexed by stop * 4 + state: bit 0 of the state says the last step was a walk, bit 1 that a
  // rental ride was taken.
  std::vector<Label> labels;
  std::vector<std::uint32_t> touched;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> heap;  // (seconds, label index)
  std::vector<std::uint32_t> reached;                         // stops with a state 2 or 3 label

  void prepare(std::size_t stop_count) {
    // A different stop count reallocates every label, so the touched indices of the old array are
    // dropped instead of being used.
    if (labels.size() != stop_count * 4) {
      labels.assign(stop_count * 4, Label{});
      touched.clear();
    }
    for (const std::uint32_t k : touched) labels[k] = Label{};
    touched.clear();
    heap.clear();
    reached.clear();
  }
};

// Dijkstra over (stop, state) pairs. Walks leave only states with bit 0 clear and rental rides
// only states with bit 1 clear, so a path is at most walk, ride, walk: 0 to 1 by walk, 0 or 1 to 2
// by ride, 2 to 3 by walk. Only stops reached after a ride (states 2 and 3) are written out, the
// origin excluded, and every time stays within budget.
void run_closure(ClosureWorkspace& w, const Transfers& walk, std::span<const std::vector<RentalEdge>> rows,
                 std::size_t stop_count, std::uint32_t budget, std::uint32_t origin, std::vector<ClosureEntry>& out) {
  w.prepare(stop_count);
  out.clear();
  // The reversed comparison turns the std heap into a min-heap on (seconds, label index), so ties
  // pop the lower label index first.
  const auto later = [](const auto& a, const auto& b) { return a > b; };
  const auto set = [&](std::uint32_t k, std::uint32_t t, double m, const std::optional<RentalUse>& r) {
    Label& l = w.labels[k];
    if (l.seconds == kUnreached) {
      w.touched.push_back(k);
      // A stop enters reached once, when the first of its states 2 and 3 gets a time; k ^ 1 is the
      // other state of that pair.
      if (k % 4 >= 2 && w.labels[k ^ 1].seconds == kUnreached) w.reached.push_back(k / 4);
    }
    l.seconds = t;
    l.meters = m;
    l.rental = r;
    // Each improvement pushes a new entry; the older entry for the same label stays in the heap
    // and is skipped when popped, because its seconds exceed the label's.
    w.heap.emplace_back(t, k);
    std::push_heap(w.heap.begin(), w.heap.end(), later);
  };
  set(origin * 4, 0, 0.0, std::nullopt);
  while (!w.heap.empty()) {
    std::pop_heap(w.heap.begin(), w.heap.end(), later);
    const auto [s, k] = w.heap.back();
    w.heap.pop_back();
    if (s > w.labels[k].seconds) continue;
    const std::uint32_t stop = k / 4, state = k % 4;
    const double m = w.labels[k].meters;
    const std::optional<RentalUse> r = w.labels[k].rental;
    if ((state & 1u) == 0) {
      for (const auto& f : walk.from_stop(StopIdx(stop))) {
        const auto t = within(s, f.seconds, budget);
        if (!t) continue;
        // A walk sets bit 0: state 0 goes to 1 and state 2 to 3.
        const std::uint32_t target = f.to.value * 4 + state + 1;
        if (*t < w.labels[target].seconds) set(target, *t, m + f.meters, r);
      }
    }
    if ((state & 2u) == 0) {
      for (const RentalEdge& e : rows[stop]) {
        const auto t = within(s, e.seconds, budget);
        if (!t) continue;
        // A ride always lands in state 2, clearing the walk bit so that one more walk may follow.
        const std::uint32_t target = e.stop * 4 + 2;
        // The ride records s, the time already spent before pickup, as its pre-walk seconds.
        if (*t < w.labels[target].seconds)
          set(target, *t, m + e.total_m, RentalUse{stop, e.stop, e.seconds, e.network_m, e.total_m, s});
      }
    }
  }
  // Sorting makes each output row ascending by destination, which gives merge_mode_transfers a
  // fixed edge order.
  std::sort(w.reached.begin(), w.reached.end());
  for (const std::uint32_t x : w.reached) {
    if (x == origin) continue;
    const Label& two = w.labels[x * 4 + 2];
    const Label& three = w.labels[x * 4 + 3];
    // State 3 wins only when strictly faster; on a tie the label without the trailing walk is
    // kept, e.g. 600 s in both states gives the state 2 label.
    if (three.seconds < two.seconds)
      out.push_back({x, three.seconds, three.meters, three.rental});
    else if (two.seconds != kUnreached)
      out.push_back({x, two.seconds, two.meters, two.rental});
  }
}

}  // namespace

// Every ride row becomes one edge and one token with no walking on either side; for a repeated
// (from, to) pair every edge is kept, but the last token overwrites the earlier ones.
ModeEdges pure_mode_transfers(std::span<const std::vector<RentalEdge>> rows) {
  ModeEdges out;
  for (std::uint32_t i = 0; i < rows.size(); ++i) {
    for (const RentalEdge& e : rows[i]) {
      out.edges.push_back({StopIdx(i), StopIdx(e.stop), e.seconds, e.total_m});
      out.tokens.insert_or_assign(StopPair{i, e.stop}, RentalToken{i, e.stop, e.seconds, e.network_m, e.total_m, 0, 0});
    }
  }
  return out;
}

// One origin with a fresh workspace.
std::vector<ClosureEntry> close_from(const Transfers& walk, std::span<const std::vector<RentalEdge>> rows,
                                     std::size_t stop_count, std::uint32_t budget, std::uint32_t origin) {
  ClosureWorkspace w;
  std::vector<ClosureEntry> out;
  run_closure(w, walk, rows, stop_count, budget, origin, out);
  return out;
}

ModeEdges merge_mode_transfers(const Transfers& walk, std::span<const std::vector<RentalEdge>> rows,
                               std::uint32_t stop_count, std::uint32_t budget) {
  check_row_count(rows.size(), stop_count, "rental rows must cover every stop");
  check_invariant(walk.stop_count() == stop_count, "the walking set covers every stop");
  // One row per origin; each task writes only the rows of its own range, and each worker thread
  // reuses its own workspace across origins.
  std::vector<std::vector<ClosureEntry>> closed(stop_count);
  tbb::enumerable_thread_specific<ClosureWorkspace> workspaces;
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, stop_count), [&](const tbb::blocked_range<std::uint32_t>& r) {
    ClosureWorkspace& w = workspaces.local();
    for (std::uint32_t i = r.begin(); i != r.end(); ++i) run_closure(w, walk, rows, stop_count, budget, i, closed[i]);
  });

  ModeEdges out;
  std::unordered_map<std::uint32_t, const ClosureEntry*> index;
  for (std::uint32_t i = 0; i < stop_count; ++i) {
    const auto& row = closed[i];
    const auto paths = walk.from_stop(StopIdx(i));
    if (row.empty() && paths.empty()) continue;
    index.clear();
    for (const ClosureEntry& e : row) index.emplace(e.to, &e);
    // A walking path stays unless the closure reaches the same stop strictly sooner; when it
    // stays, that stop's closure entry is dropped, so ties go to walking, e.g. walk 300 s against
    // closure 300 s keeps the walk.
    for (const auto& f : paths) {
      const auto it = index.find(f.to.value);
      if (it != index.end() && it->second->seconds < f.seconds) continue;
      if (it != index.end()) index.erase(it);
      out.edges.push_back({StopIdx(i), f.to, f.seconds, f.meters});
    }
    // Ascending by destination, so that equal inputs give equal edge lists.
    for (const ClosureEntry& e : row) {
      // Only closure entries that no walking path beat are left in the index.
      if (!index.contains(e.to)) continue;
      check_invariant(e.rental.has_value(), "only rental-bearing rows remain");
      const RentalUse& u = *e.rental;
      out.edges.push_back({StopIdx(i), StopIdx(e.to), e.seconds, e.meters});
      // The trailing walk is the rest of the total after the ride and the walk before it: 900
      // total, 600 ride and 120 pre-walk leave 180.
      out.tokens.insert_or_assign(
          StopPair{i, e.to}, RentalToken{u.pickup_stop, u.drop_stop, u.ride_seconds, u.ride_network_m, u.ride_total_m,
                                         u.pre_walk_seconds, e.seconds - u.ride_seconds - u.pre_walk_seconds});
    }
  }
  return out;
}

// Per origin, the fastest ride row to each destination is kept, ties going to the first row;
// walking paths compete with these as in merge_mode_transfers, and surviving rides follow the
// walks in first-seen destination order, recording their network meters.
CarriageEdges merge_carriage_transfers(const Transfers& walk, std::span<const std::vector<RentalEdge>> rows,
                                       std::uint32_t stop_count) {
  check_row_count(rows.size(), stop_count, "ride rows must cover every stop");
  check_invariant(walk.stop_count() == stop_count, "the walking set covers every stop");
  CarriageEdges out;
  std::unordered_map<std::uint32_t, const RentalEdge*> index;
  std::vector<std::uint32_t> order;
  for (std::uint32_t i = 0; i < stop_count; ++i) {
    index.clear();
    order.clear();
    for (const RentalEdge& e : rows[i]) {
      const auto [it, fresh] = index.emplace(e.stop, &e);
      if (fresh)
        order.push_back(e.stop);
      else if (e.seconds < it->second->seconds)
        it->second = &e;
    }
    for (const auto& f : walk.from_stop(StopIdx(i))) {
      const auto it = index.find(f.to.value);
      if (it != index.end() && it->second->seconds < f.seconds) continue;
      if (it != index.end()) index.erase(it);
      out.edges.push_back({StopIdx(i), f.to, f.seconds, f.meters});
    }
    for (const std::uint32_t to : order) {
      const auto it = index.find(to);
      if (it == index.end()) continue;
      const RentalEdge& e = *it->second;
      out.edges.push_back({StopIdx(i), StopIdx(e.stop), e.seconds, e.total_m});
      out.rides.insert_or_assign(StopPair{i, e.stop}, e.network_m);
    }
  }
  return out;
}

}  // namespace pelmor_core::mode_transfers
