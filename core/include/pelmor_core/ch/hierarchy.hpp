#pragma once
// The walking contraction hierarchy: an immutable upward graph over the
// walking adjacency, target buckets for one-to-many queries, the reusable
// per-query scratch and the consistency check of a loaded hierarchy.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "pelmor_core/ch/distance_map.hpp"
#include "pelmor_core/ch/min_queue.hpp"

namespace pelmor_core::ch {

inline constexpr std::uint32_t kNoVia = 4294967295u;

// Build-time adjacency entry.
struct Neighbour {
  std::uint32_t vertex = 0;
  double metres = 0.0;
  std::uint32_t via = kNoVia;
};

struct ShortcutCandidate {
  double metres = 0.0;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  friend bool operator==(const ShortcutCandidate&, const ShortcutCandidate&) = default;
};

struct ContractionHierarchy {
  std::vector<std::uint32_t> rank;
  std::vector<std::uint32_t> up_offsets;
  std::vector<std::uint32_t> up_heads;
  std::vector<double> up_metres;
  std::vector<std::uint32_t> up_via;
  std::uint64_t fingerprint = 0;

  std::uint32_t vertex_count() const { return static_cast<std::uint32_t>(rank.size()); }

  // Contracts the undirected walking adjacency given as rows of slots.
  static ContractionHierarchy build(std::uint32_t n, std::span<const std::uint32_t> row_starts,
                                    std::span<const std::uint32_t> heads, std::span<const double> lengths);

  bool is_consistent() const;
};

// FNV-1a over the 32- and 64-bit words of a walking adjacency.
std::uint64_t adjacency_fingerprint(std::span<const std::uint32_t> row_starts, std::span<const std::uint32_t> heads,
                                    std::span<const double> lengths);

// Per vertex, the (target, metres) pairs of every target whose upward search
// reached it, each row sorted by metres; stored as rows of one flat list.
struct HierarchyBuckets {
  std::vector<std::uint32_t> offsets;  // one more than the hierarchy's vertex count
  std::vector<std::pair<std::uint32_t, double>> entries;
  double cutoff = 0.0;
  // The hierarchy's upward edges, row by row, by ascending metres (queries scan them so).
  std::vector<std::uint32_t> up_by_metres;

  std::span<const std::pair<std::uint32_t, double>> by_vertex(std::uint32_t v) const {
    return std::span(entries).subspan(offsets[v], offsets[v + 1] - offsets[v]);
  }
};

// Queue entry: metres as IEEE bit pattern, then vertex.
using QueueEntry = MinQueue::Entry;

struct ChScratch {
  MinQueue queue;
  DistanceMap distances;
  DistanceMap results;
};

// Witness searches expand at most this many vertices per pair while the
// remaining core is sparse, and kWitnessBudgetPerDegree per unit of its mean
// degree (list entries per uncontracted vertex) once it is denser, up to
// kMaxWitnessBudget: in the dense core a search that gives up early adds a
// redundant shortcut, which makes the core denser still.
inline constexpr std::uint32_t kBaseWitnessBudget = 199;
inline constexpr std::uint64_t kWitnessBudgetPerDegree = 100;
inline constexpr std::uint64_t kMaxWitnessBudget = 4000;
// The budget for a core of `live_vertices` uncontracted vertices whose lists
// hold `live_entries` entries.
std::uint32_t witness_budget(std::uint64_t live_entries, std::uint32_t live_vertices);

// Build helpers, exposed for tests.
using BuildAdjacency = std::vector<std::vector<Neighbour>>;
using ContractedFlags = std::vector<std::uint8_t>;  // 1 = contracted
std::vector<ShortcutCandidate> shortcuts_for(std::uint32_t v, const BuildAdjacency& adjacency,
                                             const ContractedFlags& contracted,
                                             std::uint32_t budget = kBaseWitnessBudget);
std::int64_t importance(std::uint32_t v, const BuildAdjacency& adjacency, const ContractedFlags& contracted,
                        const std::vector<std::uint32_t>& deleted_neighbours,
                        std::uint32_t budget = kBaseWitnessBudget);

HierarchyBuckets buckets(const ContractionHierarchy& h, std::span<const std::uint32_t> targets, double cutoff);

void up_search(const ContractionHierarchy& h, std::span<const std::pair<std::uint32_t, double>> seeds,
               ChScratch& scratch, double cutoff);

// Leaves in scratch.results every bucket target within cutoff + 1e-9 of the seeds.
void one_to_many(const ContractionHierarchy& h, const HierarchyBuckets& buckets,
                 std::span<const std::pair<std::uint32_t, double>> seeds, ChScratch& scratch, double cutoff);

}  // namespace pelmor_core::ch
