// Contraction of the walking adjacency, upward searches, target buckets,
// one-to-many queries and the consistency check.
#include "pelmor_core/ch/hierarchy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "pelmor_core/invariant.hpp"

namespace pelmor_core::ch {

namespace {

constexpr std::uint32_t kMaxWitnessExpansions = 199;
constexpr double kTolerance = 1e-9;

std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

void push(std::vector<QueueEntry>& q, double d, std::uint32_t v) {
  q.emplace_back(bits(d), v);
  std::push_heap(q.begin(), q.end(), std::greater<>{});
}

QueueEntry pop(std::vector<QueueEntry>& q) {
  std::pop_heap(q.begin(), q.end(), std::greater<>{});
  const QueueEntry top = q.back();
  q.pop_back();
  return top;
}

Neighbour* find_entry(std::vector<Neighbour>& list, std::uint32_t vertex) {
  for (Neighbour& n : list)
    if (n.vertex == vertex) return &n;
  return nullptr;
}

// Scratch of the witness searches of one build, reused pair after pair.
struct WitnessScratch {
  DistanceMap tentative;
  std::vector<QueueEntry> queue;
};

// True when a path from source to target avoiding v and contracted vertices
// is found within limit metres and the expansion budget.
bool has_witness(std::uint32_t v, std::uint32_t source, std::uint32_t target, double limit,
                 const BuildAdjacency& adjacency, const std::vector<bool>& contracted, WitnessScratch& w) {
  w.tentative.clear();
  w.queue.clear();
  w.tentative.lower(source, 0.0);
  push(w.queue, 0.0, source);
  std::uint32_t expanded = 0;
  while (!w.queue.empty()) {
    const auto [db, x] = pop(w.queue);
    const double d = std::bit_cast<double>(db);
    if (d > limit) return false;
    if (d > w.tentative.get(x)) continue;
    if (x == target) return true;
    if (expanded == kMaxWitnessExpansions) return false;
    for (const Neighbour& n : adjacency[x]) {
      if (n.vertex == v || contracted[n.vertex]) continue;
      const double nd = n.metres + d;
      if (nd <= limit && w.tentative.lower(n.vertex, nd)) push(w.queue, nd, n.vertex);
    }
    ++expanded;
  }
  return false;
}

std::vector<ShortcutCandidate> shortcuts_with(std::uint32_t v, const BuildAdjacency& adjacency,
                                              const std::vector<bool>& contracted, WitnessScratch& w) {
  std::vector<const Neighbour*> live;
  for (const Neighbour& n : adjacency[v])
    if (!contracted[n.vertex]) live.push_back(&n);
  std::vector<ShortcutCandidate> out;
  for (std::size_t i = 0; i < live.size(); ++i)
    for (std::size_t j = i + 1; j < live.size(); ++j) {
      const double via = live[i]->metres + live[j]->metres;
      if (!has_witness(v, live[i]->vertex, live[j]->vertex, via + kTolerance, adjacency, contracted, w))
        out.push_back({via, live[i]->vertex, live[j]->vertex});
    }
  return out;
}

std::int64_t importance_with(std::uint32_t v, const BuildAdjacency& adjacency, const std::vector<bool>& contracted,
                             const std::vector<std::uint32_t>& deleted, WitnessScratch& w) {
  const auto shortcuts = static_cast<std::int64_t>(shortcuts_with(v, adjacency, contracted, w).size());
  std::int64_t live = 0;
  for (const Neighbour& n : adjacency[v])
    if (!contracted[n.vertex]) ++live;
  return shortcuts - live + static_cast<std::int64_t>(deleted[v]);
}

void take_shortcut(std::vector<Neighbour>& list, std::uint32_t other, double metres, std::uint32_t v) {
  if (Neighbour* n = find_entry(list, other)) {
    if (n->metres > metres || (n->metres == metres && v < n->via)) *n = {other, metres, v};
  } else {
    list.push_back({other, metres, v});
  }
}

}  // namespace

std::vector<ShortcutCandidate> shortcuts_for(std::uint32_t v, const BuildAdjacency& adjacency,
                                             const std::vector<bool>& contracted) {
  WitnessScratch w;
  return shortcuts_with(v, adjacency, contracted, w);
}

std::int64_t importance(std::uint32_t v, const BuildAdjacency& adjacency, const std::vector<bool>& contracted,
                        const std::vector<std::uint32_t>& deleted_neighbours) {
  WitnessScratch w;
  return importance_with(v, adjacency, contracted, deleted_neighbours, w);
}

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
  check_invariant(row_starts.size() == std::size_t{n} + 1 && heads.size() == lengths.size() &&
                      row_starts[n] == heads.size(),
                  "walking adjacency shape does not match its vertex count");
  BuildAdjacency adjacency(n);
  for (std::uint32_t v = 0; v < n; ++v)
    for (std::uint32_t s = row_starts[v]; s < row_starts[v + 1]; ++s) {
      check_invariant(heads[s] < n, "walking adjacency head outside the graph");
      if (Neighbour* e = find_entry(adjacency[v], heads[s])) {
        if (e->metres > lengths[s]) *e = {heads[s], lengths[s], kNoVia};
      } else {
        adjacency[v].push_back({heads[s], lengths[s], kNoVia});
      }
    }

  std::vector<bool> contracted(n, false);
  std::vector<std::uint32_t> deleted(n, 0);
  ContractionHierarchy h;
  h.rank.assign(n, 0);
  BuildAdjacency kept(n);
  std::uint32_t counter = 0;
  WitnessScratch w;

  using Key = std::pair<std::int64_t, std::uint32_t>;
  std::vector<Key> queue;
  queue.reserve(n);
  for (std::uint32_t v = 0; v < n; ++v) queue.emplace_back(importance_with(v, adjacency, contracted, deleted, w), v);
  std::make_heap(queue.begin(), queue.end(), std::greater<>{});
  while (!queue.empty()) {
    std::pop_heap(queue.begin(), queue.end(), std::greater<>{});
    const auto [key, v] = queue.back();
    queue.pop_back();
    if (contracted[v]) continue;
    const std::int64_t p = importance_with(v, adjacency, contracted, deleted, w);
    if (p > key && !queue.empty() && p > queue.front().first) {
      queue.emplace_back(p, v);
      std::push_heap(queue.begin(), queue.end(), std::greater<>{});
      continue;
    }
    kept[v] = adjacency[v];
    h.rank[v] = counter;
    contracted[v] = true;
    for (const ShortcutCandidate& c : shortcuts_with(v, adjacency, contracted, w)) {
      take_shortcut(adjacency[c.from], c.to, c.metres, v);
      take_shortcut(adjacency[c.to], c.from, c.metres, v);
    }
    for (const Neighbour& nb : adjacency[v])
      if (!contracted[nb.vertex]) ++deleted[nb.vertex];
    ++counter;
  }

  h.up_offsets.reserve(std::size_t{n} + 1);
  h.up_offsets.push_back(0);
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
  h.fingerprint = adjacency_fingerprint(row_starts, heads, lengths);
  return h;
}

bool ContractionHierarchy::is_consistent() const {
  const std::size_t n = rank.size();
  if (up_offsets.size() != n + 1 || up_offsets[0] != 0) return false;
  const std::size_t m = up_heads.size();
  if (up_metres.size() != m || up_via.size() != m || up_offsets.back() != m) return false;
  if (!std::is_sorted(up_offsets.begin(), up_offsets.end())) return false;
  std::vector<bool> seen(n, false);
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

void up_search(const ContractionHierarchy& h, std::span<const std::pair<std::uint32_t, double>> seeds,
               ChScratch& scratch, double cutoff) {
  scratch.distances.clear();
  scratch.queue.clear();
  const double limit = cutoff + kTolerance;
  const std::uint32_t n = h.vertex_count();
  for (auto [v, d] : seeds) {
    check_invariant(v < n, "hierarchy seed outside the graph");
    if (d <= limit && scratch.distances.lower(v, d)) push(scratch.queue, d, v);
  }
  while (!scratch.queue.empty()) {
    const auto [db, x] = pop(scratch.queue);
    const double d = std::bit_cast<double>(db);
    if (d > scratch.distances.get(x)) continue;
    for (std::uint32_t e = h.up_offsets[x]; e < h.up_offsets[std::size_t{x} + 1]; ++e) {
      const double nd = h.up_metres[e] + d;
      if (nd <= limit && scratch.distances.lower(h.up_heads[e], nd)) push(scratch.queue, nd, h.up_heads[e]);
    }
  }
}

HierarchyBuckets buckets(const ContractionHierarchy& h, std::span<const std::uint32_t> targets, double cutoff) {
  std::vector<std::vector<DistanceMap::Entry>> rows(targets.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, targets.size()), [&](const auto& r) {
    ChScratch scratch;  // one fresh scratch per piece of the split
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      const std::pair<std::uint32_t, double> seed{targets[i], 0.0};
      up_search(h, std::span(&seed, 1), scratch, cutoff);
      const auto entries = scratch.distances.entries();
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
  std::vector<std::uint32_t> next(b.offsets.begin(), b.offsets.end() - 1);
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (const auto& [v, d] : rows[i]) b.entries[next[v]++] = {targets[i], d};
  return b;
}

void one_to_many(const ContractionHierarchy& h, const HierarchyBuckets& b,
                 std::span<const std::pair<std::uint32_t, double>> seeds, ChScratch& scratch, double cutoff) {
  if (cutoff > b.cutoff + kTolerance)
    throw InvariantError(fmt::format(
        "one_to_many cutoff {} exceeds the bucket build cutoff {}; rebuild the buckets for at least this cutoff",
        cutoff, b.cutoff));
  up_search(h, seeds, scratch, cutoff);
  scratch.results.clear();
  const double limit = cutoff + kTolerance;
  for (const auto& [v, dv] : scratch.distances.entries())
    for (const auto& [t, dt] : b.by_vertex(v)) {
      const double total = dt + dv;
      if (total <= limit) scratch.results.lower(t, total);
    }
}

}  // namespace pelmor_core::ch
