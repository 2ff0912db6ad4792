// Contraction of the walking adjacency, upward searches, target buckets,
// one-to-many queries and the consistency check.
#include "pelmor_core/ch/hierarchy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "pelmor_core/invariant.hpp"

namespace pelmor_core::ch {

namespace {

// Slack added to every length bound, so a path that equals the bound up to floating-point rounding
// still counts as within it. In witness searches this means an equal-length detour counts as a
// witness.
constexpr double kTolerance = 1e-9;

// For non-negative doubles, the IEEE-754 bit patterns sort in the same order as the values. This
// lets the queue order entries by an integer key.
std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

// Stores the distance as its bit pattern; callers bit_cast the key back after popping.
void push(MinQueue& q, double d, std::uint32_t v) { q.push({bits(d), v}); }

QueueEntry pop(MinQueue& q) { return q.pop(); }

// Linear scan of one list. The returned pointer stops being valid once that list grows.
Neighbour* find_entry(std::vector<Neighbour>& list, std::uint32_t vertex) {
  for (Neighbour& n : list)
    if (n.vertex == vertex) return &n;
  return nullptr;
}

// Scratch of the witness searches of one build, reused source after source.
struct WitnessScratch {
  // Tentative metres per vertex (+infinity = none), reset through `touched`.
  std::vector<double> tentative;
  std::vector<std::uint32_t> touched;
  MinQueue queue;
  std::vector<std::uint8_t> witnessed;
  std::vector<std::uint32_t> target_position;  // per vertex: its position among the targets, or kNoVia
};

// Witness searches of every pair (source, target j) with limit limits[j],
// avoiding v and contracted vertices, run as one search from the source.
// A pair's own search pops the same entries in the same order up to its
// limit, so the pair has a witness exactly when its target is among the
// first budget + 1 settled vertices of the shared search at no more than its
// limit.
void witness_search(std::uint32_t v, std::uint32_t source, std::span<const Neighbour* const> targets,
                    std::span<const double> limits, const BuildAdjacency& adjacency, const ContractedFlags& contracted,
                    std::uint32_t budget, WitnessScratch& w) {
  // Every pair starts as unwitnessed, so any target the search never reaches within its limit
  // yields a shortcut.
  w.witnessed.assign(targets.size(), 0);
  // Grown only once per scratch. The Reset guard below restores every slot it sets to kNoVia, so
  // later calls find the table clean.
  if (w.target_position.size() < adjacency.size()) w.target_position.assign(adjacency.size(), kNoVia);
  for (std::size_t j = 0; j < targets.size(); ++j) w.target_position[targets[j]->vertex] = static_cast<std::uint32_t>(j);
  // Restores target_position on every return path, including the several early returns inside the
  // loop.
  struct Reset {
    WitnessScratch& w;
    std::span<const Neighbour* const> targets;
    ~Reset() {
      for (const Neighbour* t : targets) w.target_position[t->vertex] = kNoVia;
    }
  } reset{w, targets};
  // Resets only the vertices the previous search reached, instead of refilling the whole vector
  // for each source.
  for (std::uint32_t x : w.touched) w.tentative[x] = std::numeric_limits<double>::infinity();
  w.touched.clear();
  w.queue.clear();
  if (w.tentative.size() < adjacency.size()) w.tentative.assign(adjacency.size(), std::numeric_limits<double>::infinity());
  // One search bounded by the largest limit serves all pairs. Each pair's own limit is applied
  // when its target settles.
  const double limit = *std::max_element(limits.begin(), limits.end());
  w.tentative[source] = 0.0;
  w.touched.push_back(source);
  push(w.queue, 0.0, source);
  // Counts settled vertices against the budget. The target check comes before the budget check, so
  // the (budget + 1)-th settled vertex can still decide a pair.
  std::uint32_t settled = 0;
  std::size_t decided = 0;
  while (!w.queue.empty()) {
    const auto [db, x] = pop(w.queue);
    const double d = std::bit_cast<double>(db);
    // Pops come in non-decreasing distance order, so past the largest limit no target can still
    // fall within its limit. The targets left undecided keep witnessed = 0.
    if (d > limit) return;
    // Stale duplicate from an earlier, longer push; this is lazy deletion.
    if (d > w.tentative[x]) continue;
    if (const std::uint32_t j = w.target_position[x]; j != kNoVia) {
      // A target settles once: its pair is decided, and when all are, so is the search.
      w.witnessed[j] = d <= limits[j];
      if (++decided == targets.size()) return;
    }
    // Budget spent: the targets not yet decided stay unwitnessed, so their pairs become shortcut
    // candidates.
    if (settled == budget) return;
    for (const Neighbour& n : adjacency[x]) {
      // Paths must avoid v and the contracted vertices; only the remaining core is searched.
      if (n.vertex == v || contracted[n.vertex]) continue;
      const double nd = n.metres + d;
      if (nd <= limit && nd < w.tentative[n.vertex]) {
        // Records a vertex for the next reset only on its first finite distance.
        if (w.tentative[n.vertex] == std::numeric_limits<double>::infinity()) w.touched.push_back(n.vertex);
        w.tentative[n.vertex] = nd;
        push(w.queue, nd, n.vertex);
      }
    }
    ++settled;
  }
}

// For each unordered pair of v's live neighbours, proposes a shortcut unless a witness path
// exists. One search runs per neighbour and covers all later neighbours. With live neighbours a,
// b, c there are two searches (from a to b and c, from b to c) covering the three pairs. The
// candidate length is the exact sum, without tolerance.
std::vector<ShortcutCandidate> shortcuts_with(std::uint32_t v, const BuildAdjacency& adjacency,
                                              const ContractedFlags& contracted, std::uint32_t budget,
                                              WitnessScratch& w) {
  // Pointers into adjacency[v]; they stay valid because nothing modifies the lists during these
  // searches.
  std::vector<const Neighbour*> live;
  for (const Neighbour& n : adjacency[v])
    if (!contracted[n.vertex]) live.push_back(&n);
  std::vector<ShortcutCandidate> out;
  std::vector<double> limits;
  for (std::size_t i = 0; i + 1 < live.size(); ++i) {
    const std::span<const Neighbour* const> targets(live.data() + i + 1, live.size() - i - 1);
    limits.clear();
    // The bound for pair (i, j) is the length of the path through v plus tolerance.
    for (const Neighbour* t : targets) limits.push_back(live[i]->metres + t->metres + kTolerance);
    witness_search(v, live[i]->vertex, targets, limits, adjacency, contracted, budget, w);
    for (std::size_t j = 0; j < targets.size(); ++j)
      if (!w.witnessed[j]) out.push_back({live[i]->metres + targets[j]->metres, live[i]->vertex, targets[j]->vertex});
  }
  return out;
}

// Priority = shortcuts needed − live neighbour entries + neighbours already contracted. Example: 3
// live neighbours needing all 3 shortcuts, with 2 deleted neighbours, gives 3 − 3 + 2 = 2. With
// `keep`, the candidates are handed back so the caller need not search again.
std::int64_t importance_with(std::uint32_t v, const BuildAdjacency& adjacency, const ContractedFlags& contracted,
                             const std::vector<std::uint32_t>& deleted, std::uint32_t budget, WitnessScratch& w,
                             std::vector<ShortcutCandidate>* keep = nullptr) {
  std::vector<ShortcutCandidate> candidates = shortcuts_with(v, adjacency, contracted, budget, w);
  const auto shortcuts = static_cast<std::int64_t>(candidates.size());
  if (keep) *keep = std::move(candidates);
  std::int64_t live = 0;
  for (const Neighbour& n : adjacency[v])
    if (!contracted[n.vertex]) ++live;
  return shortcuts - live + static_cast<std::int64_t>(deleted[v]);
}

// Returns whether the entry is new.
bool take_shortcut(std::vector<Neighbour>& list, std::uint32_t other, double metres, std::uint32_t v) {
  // An existing entry is overwritten only by a shorter length, or by an equal length with a
  // smaller via vertex. This tie-break makes the result independent of the order of calls.
  if (Neighbour* n = find_entry(list, other)) {
    if (n->metres > metres || (n->metres == metres && v < n->via)) *n = {other, metres, v};
    return false;
  }
  // New entries carry v as the via vertex, marking them as shortcuts rather than input edges.
  list.push_back({other, metres, v});
  return true;
}

}  // namespace

// Budget scales with the average list length in the core, live_entries / live_vertices. The
// multiplication comes before the integer division so the fraction is not lost, and the result is
// clamped to the base and maximum budgets.
std::uint32_t witness_budget(std::uint64_t live_entries, std::uint32_t live_vertices) {
  if (live_vertices == 0) return kBaseWitnessBudget;
  const std::uint64_t grown = kWitnessBudgetPerDegree * live_entries / live_vertices;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(grown, kBaseWitnessBudget, kMaxWitnessBudget));
}

// Standalone wrapper with its own scratch, so each call allocates fresh vectors.
std::vector<ShortcutCandidate> shortcuts_for(std::uint32_t v, const BuildAdjacency& adjacency,
                                             const ContractedFlags& contracted, std::uint32_t budget) {
  WitnessScratch w;
  return shortcuts_with(v, adjacency, contracted, budget, w);
}

std::int64_t importance(std::uint32_t v, const BuildAdjacency& adjacency, const ContractedFlags& contracted,
                        const std::vector<std::uint32_t>& deleted_neighbours, std::uint32_t budget) {
  WitnessScratch w;
  return importance_with(v, adjacency, contracted, deleted_neighbours, budget, w);
}

// Uses FNV-1a's 64-bit offset basis and prime, but folds whole words instead of bytes. Lengths go
// in by bit pattern. The three sizes are folded in last, so moving values between arrays changes
// the hash.
std::uint64_t adjacency_fingerprint(std::span<const std::uint32_t> row_starts, std::span<const std::uint32_t> heads,
                                    std::span<const double> lengths) {
  constexpr std::uint64_t kPrime = 1099511628211ull;
  std::uint64_t h = 14695981039346656037ull;
  for (std::uint32_t x : row_starts) h = (h ^ std::uint64_t{x}) * kPrime;
  for (std::uint32_t x : heads) h = (h ^ std::uint64_t{x}) * kPrime;
  for (double x : lengths) h = (h ^ bits(x)) * kPrime;
  h = (h ^ row_starts.size()) * kPrime;
  h = (h ^ heads.size()) * kPrime;
  h = (h ^ lengths.size()) * kPrime;
  return h;
}

ContractionHierarchy ContractionHierarchy::build(std::uint32_t n, std::span<const std::uint32_t> row_starts,
                                                 std::span<const std::uint32_t> heads,
                                                 std::span<const double> lengths) {
  // Every row range below indexes heads and lengths, so the shape must be checked first.
  check_invariant(row_starts.size() == std::size_t{n} + 1 && heads.size() == lengths.size() &&
                      row_starts[n] == heads.size(),
                  "walking adjacency shape does not match its vertex count");
  BuildAdjacency adjacency(n);
  // Turns the CSR rows into per-vertex lists, merging parallel edges to the shortest one. kNoVia
  // marks an input edge.
  for (std::uint32_t v = 0; v < n; ++v)
    for (std::uint32_t s = row_starts[v]; s < row_starts[v + 1]; ++s) {
      check_invariant(heads[s] < n, "walking adjacency head outside the graph");
      if (Neighbour* e = find_entry(adjacency[v], heads[s])) {
        if (e->metres > lengths[s]) *e = {heads[s], lengths[s], kNoVia};
      } else {
        adjacency[v].push_back({heads[s], lengths[s], kNoVia});
      }
    }

  // deleted[x] counts neighbours of x that have been contracted; it feeds the importance term.
  ContractedFlags contracted(n, 0);
  std::vector<std::uint32_t> deleted(n, 0);
  ContractionHierarchy h;
  h.rank.assign(n, 0);
  // Snapshot of each vertex's list at its contraction, later filtered to upward edges.
  BuildAdjacency kept(n);
  // Contraction order; a vertex's rank is the value of counter when it is contracted.
  std::uint32_t counter = 0;
  WitnessScratch w;

  // The remaining core: its vertices and the entries of their lists (every
  // entry of an uncontracted vertex's list names an uncontracted vertex).
  std::uint32_t live_vertices = n;
  std::uint64_t live_entries = 0;
  for (const auto& list : adjacency) live_entries += list.size();

  using Key = std::pair<std::int64_t, std::uint32_t>;
  std::vector<Key> queue;
  queue.reserve(n);
  const std::uint32_t first_budget = witness_budget(live_entries, live_vertices);
  for (std::uint32_t v = 0; v < n; ++v)
    queue.emplace_back(importance_with(v, adjacency, contracted, deleted, first_budget, w), v);
  // greater<> makes this a min-heap on (importance, vertex), so ties go to the smaller vertex id.
  std::make_heap(queue.begin(), queue.end(), std::greater<>{});
  while (!queue.empty()) {
    std::pop_heap(queue.begin(), queue.end(), std::greater<>{});
    const auto [key, v] = queue.back();
    queue.pop_back();
    // A vertex reinserted by the lazy update below can appear several times; only its first pop
    // after contraction is skipped.
    if (contracted[v]) continue;
    // The budget is recomputed because shortcuts make the core denser as contraction proceeds.
    const std::uint32_t budget = witness_budget(live_entries, live_vertices);
    std::vector<ShortcutCandidate> candidates;
    const std::int64_t p = importance_with(v, adjacency, contracted, deleted, budget, w, &candidates);
    // Lazy update: v is reinserted only if its fresh priority exceeds both its stored key and the
    // heap minimum. Example: key 1, fresh 3, minimum 2 → reinserted with key 3. With a minimum of
    // 4 instead, v is contracted now.
    if (p > key && !queue.empty() && p > queue.front().first) {
      queue.emplace_back(p, v);
      std::push_heap(queue.begin(), queue.end(), std::greater<>{});
      continue;
    }
    // Copied before shortcuts are added; shortcuts join only the neighbours' lists, not v's.
    kept[v] = adjacency[v];
    h.rank[v] = counter;
    contracted[v] = true;
    // Marking v contracted changes its candidates only through an entry of v to itself.
    const bool self_entry = find_entry(adjacency[v], v) != nullptr;
    // Without a self entry, the candidates computed for the priority are reused as they are.
    if (self_entry) candidates = shortcuts_with(v, adjacency, contracted, budget, w);
    for (const ShortcutCandidate& c : candidates) {
      // Each shortcut is stored at both ends. Only entries that are actually new grow the live
      // count.
      live_entries += take_shortcut(adjacency[c.from], c.to, c.metres, v);
      live_entries += take_shortcut(adjacency[c.to], c.from, c.metres, v);
    }
    live_entries -= adjacency[v].size();
    --live_vertices;
    // Entries pointing at contracted vertices are never read again (every rule skips
    // them), so v leaves its neighbours' lists; the remaining order is kept.
    for (const Neighbour& nb : adjacency[v]) {
      // Skips v's own self entry, since v is now flagged; all other entries name core vertices.
      if (contracted[nb.vertex]) continue;
      ++deleted[nb.vertex];
      // erase_if returns how many entries were removed, which keeps live_entries exact.
      live_entries -= std::erase_if(adjacency[nb.vertex], [v](const Neighbour& e) { return e.vertex == v; });
    }
    ++counter;
  }

  h.up_offsets.reserve(std::size_t{n} + 1);
  h.up_offsets.push_back(0);
  // Builds the upward CSR. The strict rank comparison keeps edges to later-contracted vertices and
  // drops a self entry. Sorting by vertex id fixes the row layout.
  for (std::uint32_t u = 0; u < n; ++u) {
    std::vector<Neighbour> up;
    for (const Neighbour& nb : kept[u])
      if (h.rank[nb.vertex] > h.rank[u]) up.push_back(nb);
    std::sort(up.begin(), up.end(), [](const Neighbour& a, const Neighbour& b) { return a.vertex < b.vertex; });
    for (const Neighbour& nb : up) {
      h.up_heads.push_back(nb.vertex);
      h.up_metres.push_back(nb.metres);
      h.up_via.push_back(nb.via);
    }
    h.up_offsets.push_back(static_cast<std::uint32_t>(h.up_heads.size()));
  }
  // Hashes the input adjacency, not the hierarchy.
  h.fingerprint = adjacency_fingerprint(row_starts, heads, lengths);
  return h;
}

bool ContractionHierarchy::is_consistent() const {
  const std::size_t n = rank.size();
  // Checks the CSR shape first, because the loops below index up_offsets[u + 1] and the parallel
  // arrays.
  if (up_offsets.size() != n + 1 || up_offsets[0] != 0) return false;
  const std::size_t m = up_heads.size();
  if (up_metres.size() != m || up_via.size() != m || up_offsets.back() != m) return false;
  if (!std::is_sorted(up_offsets.begin(), up_offsets.end())) return false;
  std::vector<bool> seen(n, false);
  // n distinct values, each below n, means rank is a permutation of 0..n−1.
  for (std::uint32_t r : rank) {
    if (r >= n || seen[r]) return false;
    seen[r] = true;
  }
  for (std::uint32_t via : up_via)
    if (via != kNoVia && via >= n) return false;
  for (double metres : up_metres)
    if (!std::isfinite(metres) || metres < 0.0) return false;
  for (std::size_t u = 0; u < n; ++u)
    for (std::uint32_t e = up_offsets[u]; e < up_offsets[u + 1]; ++e)
      if (up_heads[e] >= n || rank[u] >= rank[up_heads[e]]) return false;
  return true;
}

namespace {

// The upward search; with `by_metres` each row is scanned by ascending metres
// and left at the first edge beyond the limit.  The distances found are the
// same either way: only the order of equal-outcome relaxations differs.
void upward(const ContractionHierarchy& h, std::span<const std::pair<std::uint32_t, double>> seeds,
            ChScratch& scratch, double cutoff, const std::uint32_t* by_metres) {
  // Multi-source Dijkstra over upward edges only. Each vertex is pushed only when `lower` reports
  // an improvement.
  scratch.distances.clear();
  scratch.queue.clear();
  const double limit = cutoff + kTolerance;
  const std::uint32_t n = h.vertex_count();
  for (auto [v, d] : seeds) {
    check_invariant(v < n, "hierarchy seed outside the graph");
    // Seeds beyond the limit are dropped; a repeated seed vertex keeps its smaller distance.
    if (d <= limit && scratch.distances.lower(v, d)) push(scratch.queue, d, v);
  }
  while (!scratch.queue.empty()) {
    const auto [db, x] = pop(scratch.queue);
    const double d = std::bit_cast<double>(db);
    if (d > scratch.distances.get(x)) continue;
    for (std::uint32_t i = h.up_offsets[x]; i < h.up_offsets[std::size_t{x} + 1]; ++i) {
      // With by_metres, position i is mapped to an edge index sorted by length within the row.
      const std::uint32_t e = by_metres ? by_metres[i] : i;
      const double nd = h.up_metres[e] + d;
      if (nd > limit) {
        // Breaking is valid only for rows sorted by metres. Unsorted rows must check every edge.
        if (by_metres) break;
        continue;
      }
      if (scratch.distances.lower(h.up_heads[e], nd)) push(scratch.queue, nd, h.up_heads[e]);
    }
  }
}

}  // namespace

void up_search(const ContractionHierarchy& h, std::span<const std::pair<std::uint32_t, double>> seeds,
               ChScratch& scratch, double cutoff) {
  upward(h, seeds, scratch, cutoff, nullptr);
}

// Runs one upward search per target in parallel, each writing only its own rows[i]. A counting
// sort then groups the results by reached vertex. Example: t0 reaches {3, 5} and t1 reaches {5};
// the counts are offsets[4] = 1 and offsets[6] = 2, and after the prefix sum bucket 5 holds both
// targets.
HierarchyBuckets buckets(const ContractionHierarchy& h, std::span<const std::uint32_t> targets, double cutoff) {
  std::vector<std::vector<DistanceMap::Entry>> rows(targets.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, targets.size()), [&](const auto& r) {
    ChScratch scratch;  // one fresh scratch per piece of the split
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      const std::pair<std::uint32_t, double> seed{targets[i], 0.0};
      up_search(h, std::span(&seed, 1), scratch, cutoff);
      const auto entries = scratch.distances.entries();
      // Copied out because the scratch is reused for the next target.
      rows[i].assign(entries.begin(), entries.end());
    }
  });
  HierarchyBuckets b;
  b.cutoff = cutoff;
  const std::uint32_t n = h.vertex_count();
  b.offsets.assign(std::size_t{n} + 1, 0);
  for (const auto& row : rows)
    for (const auto& [v, d] : row) ++b.offsets[std::size_t{v} + 1];
  for (std::uint32_t v = 0; v < n; ++v) b.offsets[v + 1] += b.offsets[v];
  b.entries.resize(b.offsets[n]);
  // Per-vertex write cursors, starting at each bucket's start.
  std::vector<std::uint32_t> next(b.offsets.begin(), b.offsets.end() - 1);
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (const auto& [v, d] : rows[i]) b.entries[next[v]++] = {targets[i], d};
  // Every upward row by metres, so a query's upward search stops scanning it at its limit.
  b.up_by_metres.resize(h.up_metres.size());
  // Identity order, then sorted within each row by metres. The edge index breaks ties, which keeps
  // the order deterministic.
  std::iota(b.up_by_metres.begin(), b.up_by_metres.end(), 0u);
  for (std::uint32_t v = 0; v < n; ++v)
    std::sort(b.up_by_metres.begin() + h.up_offsets[v], b.up_by_metres.begin() + h.up_offsets[v + 1],
              [&](std::uint32_t x, std::uint32_t y) { return std::pair(h.up_metres[x], x) < std::pair(h.up_metres[y], y); });
  // Each bucket by metres (then target), so a query stops scanning it at its limit.
  for (std::uint32_t v = 0; v < n; ++v)
    std::sort(b.entries.begin() + b.offsets[v], b.entries.begin() + b.offsets[v + 1],
              [](const auto& x, const auto& y) { return std::pair(x.second, x.first) < std::pair(y.second, y.first); });
  return b;
}

void one_to_many(const ContractionHierarchy& h, const HierarchyBuckets& b,
                 std::span<const std::pair<std::uint32_t, double>> seeds, ChScratch& scratch, double cutoff) {
  // Buckets hold only entries within the cutoff they were built for, so a larger query cutoff
  // would silently miss targets.
  if (cutoff > b.cutoff + kTolerance)
    throw InvariantError(fmt::format(
        "one_to_many cutoff {} exceeds the bucket build cutoff {}; rebuild the buckets for at least this cutoff",
        cutoff, b.cutoff));
  // Falls back to the unsorted scan when the edge order is missing or belongs to a hierarchy of
  // another size.
  const bool sorted = b.up_by_metres.size() == h.up_metres.size();
  upward(h, seeds, scratch, cutoff, sorted ? b.up_by_metres.data() : nullptr);
  scratch.results.clear();
  const double limit = cutoff + kTolerance;
  // Each vertex v reached upward meets each target t whose bucket lists v. The result for t is the
  // minimum of dv + dt over all meeting vertices.
  for (const auto& [v, dv] : scratch.distances.entries())
    for (const auto& [t, dt] : b.by_vertex(v)) {
      const double total = dt + dv;
      if (total > limit) break;  // buckets are sorted by metres
      scratch.results.lower(t, total);
    }
}

}  // namespace pelmor_core::ch
