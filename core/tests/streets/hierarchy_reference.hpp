/*
 * Contracts an undirected street graph given as offset, head and length arrays, and returns its
 * upward hierarchy so the production build can be compared with it field by field. Slots are first
 * folded into one adjacency list per vertex, keeping the shortest length per neighbour. Vertices
 * are then taken from a min-heap of (importance, id) whose keys are refreshed lazily, and
 * contracted in that order. The lambdas share adj, contracted and deleted, so shortcuts added for
 * one vertex change the witness searches and importances of later ones.
 */
#pragma once
// The contraction as written in its rules, pair by pair and without any
// shortcuts of speed (the witness budget recounted from the whole core at
// every step): the reference the hierarchy build is compared with.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <queue>
#include <span>
#include <tuple>
#include <vector>

#include "pelmor_core/ch/hierarchy.hpp"

namespace street_fixtures {

// starts must hold n + 1 ascending offsets into heads and lengths. Lengths must be non-negative so
// that the bit-pattern ordering in the witness heap matches numeric order.
inline pelmor_core::ch::ContractionHierarchy reference_contraction(std::uint32_t n,
                                                                   std::span<const std::uint32_t> starts,
                                                                   std::span<const std::uint32_t> heads,
                                                                   std::span<const double> lengths) {
  using pelmor_core::ch::kNoVia;
  using pelmor_core::ch::Neighbour;
  std::vector<std::vector<Neighbour>> adj(n);
  auto find = [&](std::uint32_t v, std::uint32_t h) -> Neighbour* {
    for (auto& e : adj[v])
      if (e.vertex == h) return &e;
    return nullptr;
  };
  for (std::uint32_t v = 0; v < n; ++v)
    for (std::uint32_t s = starts[v]; s < starts[v + 1]; ++s) {
      if (Neighbour* e = find(v, heads[s])) {
        // Only a strictly shorter slot replaces the entry, so among equal parallel lengths the
        // first one read stays.
        if (e->metres > lengths[s]) *e = {heads[s], lengths[s], kNoVia};
      } else {
        adj[v].push_back({heads[s], lengths[s], kNoVia});
      }
    }
  std::vector<bool> contracted(n, false);
  // deleted[u] counts u's neighbours that have already been contracted, and it feeds importance.
  std::vector<std::uint32_t> deleted(n, 0);
  // The witness budget of the remaining core: 100 expansions per unit of its
  // mean degree (entries of uncontracted vertices naming uncontracted ones),
  // never below 199 nor above 4000.
  auto core_budget = [&]() -> std::uint32_t {
    std::uint64_t live = 0, entries = 0;
    for (std::uint32_t u = 0; u < n; ++u) {
      if (contracted[u]) continue;
      ++live;
      for (const auto& e : adj[u]) entries += !contracted[e.vertex];
    }
    if (live == 0) return 199;
    // Integer division floors: 150 entries over 100 live vertices give 150, which is clamped up to
    // 199, while 260 over 100 give 260.
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(100 * entries / live, 199, 4000));
  };
  // Runs Dijkstra from source, skipping v and contracted vertices, and is true only if target is
  // popped within limit before budget expansions are spent. Distances go into the heap as raw
  // bits, which sort like the values for non-negative doubles.
  auto witness = [&](std::uint32_t v, std::uint32_t source, std::uint32_t target, double limit, std::uint32_t budget) {
    std::map<std::uint32_t, double> tent{{source, 0.0}};
    using Item = std::pair<std::uint64_t, std::uint32_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> q;
    q.emplace(std::bit_cast<std::uint64_t>(0.0), source);
    for (std::uint32_t counter = 0; !q.empty();) {
      auto [db, x] = q.top();
      q.pop();
      const double d = std::bit_cast<double>(db);
      // Pops come in ascending order, so once one entry exceeds limit, none left can reach target
      // within it.
      if (d > limit) return false;
      // This is a stale entry. tent always holds x here, because a vertex is queued only after it
      // is recorded.
      if (d > tent[x]) continue;
      if (x == target) return true;
      // The target test comes first, so with budget 199 the 200th pop can still find target, but a
      // 200th expansion never happens.
      if (counter == budget) return false;
      for (const auto& e : adj[x]) {
        if (e.vertex == v || contracted[e.vertex]) continue;
        const double nd = e.metres + d;
        auto it = tent.find(e.vertex);
        if (nd <= limit && (it == tent.end() || nd < it->second)) {
          tent[e.vertex] = nd;
          q.emplace(std::bit_cast<std::uint64_t>(nd), e.vertex);
        }
      }
      ++counter;
    }
    return false;
  };
  // Each unordered pair of uncontracted neighbours is tried once, in list order. The 1e-9 slack
  // lets a witness of exactly the via length suppress the shortcut.
  auto shortcuts = [&](std::uint32_t v, std::uint32_t budget) {
    std::vector<Neighbour> live;
    for (const auto& e : adj[v])
      if (!contracted[e.vertex]) live.push_back(e);
    std::vector<std::tuple<double, std::uint32_t, std::uint32_t>> out;
    for (std::size_t i = 0; i < live.size(); ++i)
      for (std::size_t j = i + 1; j < live.size(); ++j) {
        const double via = live[i].metres + live[j].metres;
        if (!witness(v, live[i].vertex, live[j].vertex, via + 1e-9, budget))
          out.emplace_back(via, live[i].vertex, live[j].vertex);
      }
    return out;
  };
  auto importance = [&](std::uint32_t v, std::uint32_t budget) {
    std::int64_t live = 0;
    for (const auto& e : adj[v]) live += !contracted[e.vertex];
    // This is the edge difference plus the contracted neighbours: one shortcut, two live
    // neighbours and none deleted give -1.
    return static_cast<std::int64_t>(shortcuts(v, budget).size()) - live + deleted[v];
  };
  pelmor_core::ch::ContractionHierarchy h;
  h.rank.assign(n, 0);
  std::vector<std::vector<Neighbour>> kept(n);
  using Key = std::pair<std::int64_t, std::uint32_t>;
  std::priority_queue<Key, std::vector<Key>, std::greater<>> q;
  const std::uint32_t first_budget = core_budget();
  for (std::uint32_t v = 0; v < n; ++v) q.emplace(importance(v, first_budget), v);
  for (std::uint32_t c = 0; !q.empty();) {
    auto [key, v] = q.top();
    q.pop();
    if (contracted[v]) continue;
    // The budget of the core as it stands when v is taken, also for its contraction.
    const std::uint32_t budget = core_budget();
    const std::int64_t p = importance(v, budget);
    // v is put back only if its fresh importance rose above both its own key and the next key. On
    // a tie with the top, it is contracted now.
    if (p > key && !q.empty() && p > q.top().first) {
      q.emplace(p, v);
      continue;
    }
    // The upward edges are read from these copies once every vertex has a rank.
    kept[v] = adj[v];
    h.rank[v] = c++;
    contracted[v] = true;
    for (auto [w, a, b] : shortcuts(v, budget))
      for (auto [x, y] : {std::pair{a, b}, {b, a}}) {
        if (Neighbour* e = find(x, y)) {
          // Both directions are written. An existing entry is replaced when the shortcut is
          // shorter, or when it has equal length and v is below the stored via.
          if (e->metres > w || (e->metres == w && v < e->via)) *e = {y, w, v};
        } else {
          adj[x].push_back({y, w, v});
        }
      }
    // Every uncontracted neighbour of v gains one deleted neighbour.
    for (const auto& e : adj[v]) deleted[e.vertex] += !contracted[e.vertex];
  }
  // up_offsets gains one entry per vertex after this 0, ending with n + 1 offsets into the three
  // parallel up arrays.
  h.up_offsets.push_back(0);
  for (std::uint32_t u = 0; u < n; ++u) {
    std::vector<Neighbour> up;
    for (const auto& e : kept[u])
      if (h.rank[e.vertex] > h.rank[u]) up.push_back(e);
    // Sorting by head id makes the output independent of the order in which entries entered the
    // list.
    std::sort(up.begin(), up.end(), [](auto& a, auto& b) { return a.vertex < b.vertex; });
    for (const auto& e : up) {
      h.up_heads.push_back(e.vertex);
      h.up_metres.push_back(e.metres);
      h.up_via.push_back(e.via);
    }
    h.up_offsets.push_back(static_cast<std::uint32_t>(h.up_heads.size()));
  }
  return h;
}

}  // namespace street_fixtures
