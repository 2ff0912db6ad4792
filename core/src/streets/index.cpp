// Construction and box query of the packed spatial index.
#include "pelmor_core/streets/index.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include "pelmor_core/invariant.hpp"

namespace pelmor_core::streets::index {

// Maps v linearly from [lo, hi] onto 0..65535 and clamps values outside that range. A degenerate
// range (hi <= lo, as when every coordinate shares one x) maps everything to 0. Both differences
// are taken in 64 bits, so lo = INT32_MIN and hi = INT32_MAX cannot overflow. Example: lo = 0, hi
// = 100, v = 50 gives 0.5 * 65535 = 32767.5, which truncates to 32767.
std::uint16_t quantise(std::int32_t v, std::int32_t lo, std::int32_t hi) {
  if (hi <= lo) return 0;
  const double num = static_cast<double>(static_cast<std::int64_t>(v) - lo);
  const double den = static_cast<double>(static_cast<std::int64_t>(hi) - lo);
  const double q = std::clamp(num / den * 65535.0, 0.0, 65535.0);
  return static_cast<std::uint16_t>(q);
}

// Walks both 16-bit coordinates from the top bit down. At each level it adds the quadrant's
// position times s*s, then rotates or reflects the remaining bits so the next sub-square continues
// the curve. Cells that lie near each other usually get close keys, and the leaf sort depends on
// that. Summing 3*s*s over every s gives at most 2^32 - 1.
std::uint64_t hilbert_key(std::uint16_t qx, std::uint16_t qy) {
  std::uint64_t d = 0;
  std::uint32_t x = qx, y = qy;
  for (std::uint32_t s = 32768; s > 0; s /= 2) {
    const std::uint32_t rx = (x & s) != 0 ? 1 : 0;
    const std::uint32_t ry = (y & s) != 0 ? 1 : 0;
    // (3*rx) ^ ry orders the quadrants along the curve: (0,0)→0, (0,1)→1, (1,1)→2, (1,0)→3.
    d += static_cast<std::uint64_t>(s) * s * ((3 * rx) ^ ry);
    // Only the bottom quadrants (ry = 0) hold a turned sub-curve. When rx = 1 the remaining bits
    // are first mirrored in both axes, and in both cases the axes are then swapped.
    if (ry == 0) {
      if (rx == 1) {
        x = 65535 - x;
        y = 65535 - y;
      }
      std::swap(x, y);
    }
  }
  return d;
}

// Returns where each level starts in the flat box array, with the node total as the last entry.
// Level 0 holds the n leaves, and each higher level holds one parent per kNodeSize children of the
// level below, rounded up, until a single root remains. For example, were kNodeSize 16, n = 40
// would give {0, 40, 43, 44}: 40 leaves, 3 parents, 1 root.
std::vector<std::uint32_t> level_starts_for(std::uint64_t n) {
  // With zero leaves or one leaf there is a single level. A single leaf is its own root, and zero
  // leaves give an empty index, which the query rejects through its empty ids.
  if (n == 0) return {0, 0};
  if (n == 1) return {0, 1};
  std::vector<std::uint32_t> starts{0};
  std::uint64_t count = n;
  auto total = static_cast<std::uint32_t>(n);
  while (count > 1) {
    starts.push_back(total);
    count = (count + kNodeSize - 1) / kNodeSize;
    total += static_cast<std::uint32_t>(count);
  }
  starts.push_back(total);
  return starts;
}

// Makes one leaf for each pair of consecutive coordinates of each edge. It sorts the leaves by the
// Hilbert key of each segment's midpoint, quantised within the bounding box of all coordinates,
// and then appends the parent levels bottom-up. ids holds one (edge, first coordinate of the
// segment) pair per leaf, in the same order as the leaf boxes.
PackedIndex build_index(std::span<const std::uint32_t> offsets, std::span<const std::int32_t> xs,
                        std::span<const std::int32_t> ys) {
  // With no coordinates the box stays inverted (min above max). There are then no leaves either,
  // so quantise never sees it.
  std::int32_t min_x = std::numeric_limits<std::int32_t>::max(), min_y = min_x;
  std::int32_t max_x = std::numeric_limits<std::int32_t>::min(), max_y = max_x;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    min_x = std::min(min_x, xs[i]);
    max_x = std::max(max_x, xs[i]);
    min_y = std::min(min_y, ys[i]);
    max_y = std::max(max_y, ys[i]);
  }
  struct Leaf {
    std::uint64_t key;
    std::uint32_t edge;
    std::uint32_t coordinate;
    Box box;
  };
  std::vector<Leaf> leaves;
  leaves.reserve(xs.size());
  // offsets holds one entry more than there are edges; edge e owns coordinates [offsets[e],
  // offsets[e+1]). An edge with fewer than two coordinates yields no leaf.
  const std::size_t edges = offsets.empty() ? 0 : offsets.size() - 1;
  for (std::size_t e = 0; e < edges; ++e) {
    for (std::uint32_t k = offsets[e]; k + 1 < offsets[e + 1]; ++k) {
      // The sum is taken in 64 bits so that two large int32 values cannot overflow before the
      // halving.
      const auto cx = static_cast<std::int32_t>((static_cast<std::int64_t>(xs[k]) + xs[k + 1]) / 2);
      const auto cy = static_cast<std::int32_t>((static_cast<std::int64_t>(ys[k]) + ys[k + 1]) / 2);
      Box box{std::min(xs[k], xs[k + 1]), std::min(ys[k], ys[k + 1]), std::max(xs[k], xs[k + 1]),
              std::max(ys[k], ys[k + 1])};
      // A segment that crosses ±180° the short way may pass any longitude near
      // the antimeridian: its box spans the whole longitude range.
      if (static_cast<std::int64_t>(box.max_x) - box.min_x > kHalfTurn) {
        box.min_x = -kHalfTurn;
        box.max_x = kHalfTurn;
      }
      leaves.push_back({hilbert_key(quantise(cx, min_x, max_x), quantise(cy, min_y, max_y)),
                        static_cast<std::uint32_t>(e), k, box});
    }
  }
  // Ties on the key are broken by edge and then by coordinate, so the leaf order is fully
  // determined even though std::sort is unstable.
  std::sort(leaves.begin(), leaves.end(), [](const Leaf& a, const Leaf& b) {
    return std::tie(a.key, a.edge, a.coordinate) < std::tie(b.key, b.edge, b.coordinate);
  });
  PackedIndex index;
  index.level_starts = level_starts_for(leaves.size());
  index.boxes.reserve(index.level_starts.back());
  // Only leaves carry ids, two per leaf. Parent nodes have none, which is why the query reads ids
  // at level 0 only.
  index.ids.reserve(2 * leaves.size());
  for (const Leaf& leaf : leaves) {
    index.boxes.push_back(leaf.box);
    index.ids.push_back(leaf.edge);
    index.ids.push_back(leaf.coordinate);
  }
  // Each parent is the union of one run of up to kNodeSize consecutive nodes from the level below,
  // and parents are appended in order. So parent i at level L covers children from (i - starts[L])
  // * kNodeSize + starts[L-1], the same formula the query uses. The loop skips the last entry of
  // level_starts because that entry is the total count, not a level.
  for (std::size_t level = 1; level + 1 < index.level_starts.size(); ++level) {
    const std::uint32_t lo = index.level_starts[level - 1], hi = index.level_starts[level];
    for (std::uint32_t first = lo; first < hi; first += kNodeSize) {
      Box u = index.boxes[first];
      // The last group of a level may be short; min(hi, ...) stops it at the level's end.
      for (std::uint32_t c = first + 1; c < std::min(hi, first + kNodeSize); ++c) {
        const Box& b = index.boxes[c];
        u = {std::min(u.min_x, b.min_x), std::min(u.min_y, b.min_y), std::max(u.max_x, b.max_x),
             std::max(u.max_y, b.max_y)};
      }
      index.boxes.push_back(u);
    }
  }
  // Catches any disagreement between the node count computed by level_starts_for and the boxes
  // actually appended.
  check_invariant(index.boxes.size() == index.level_starts.back(), "packed index node count mismatch");
  return index;
}

// Searches depth-first from the root, which is the last box, pushing the children of every node
// whose box meets q. Each matching leaf adds its (edge, coordinate) pair. The caller supplies out
// and stack so their storage can be reused across queries; both are cleared first.
void query_packed_index(std::span<const Box> boxes, std::span<const std::uint32_t> ids,
                        std::span<const std::uint32_t> level_starts, const Box& q,
                        std::vector<std::pair<std::uint32_t, std::uint32_t>>& out,
                        std::vector<std::pair<std::uint32_t, std::uint32_t>>& stack) {
  out.clear();
  stack.clear();
  if (ids.empty()) return;
  check_invariant(level_starts.size() >= 2 && !boxes.empty() && level_starts.back() == boxes.size(),
                  "packed index levels do not match its boxes");
  // The level index is level_starts.size() - 2 because the last entry of level_starts is the
  // total, not a level start.
  stack.emplace_back(static_cast<std::uint32_t>(boxes.size() - 1), static_cast<std::uint32_t>(level_starts.size() - 2));
  while (!stack.empty()) {
    const auto [node, level] = stack.back();
    stack.pop_back();
    const Box& b = boxes[node];
    // Intervals are closed, so boxes that only touch q at an edge or corner still count as hits.
    if (!(q.max_x >= b.min_x && b.max_x >= q.min_x && q.max_y >= b.min_y && b.max_y >= q.min_y)) continue;
    if (level == 0) {
      out.emplace_back(ids[2 * std::size_t{node}], ids[2 * std::size_t{node} + 1]);
      continue;
    }
    // Inverts the construction order: the node's rank within its level, times kNodeSize, offset by
    // the start of the level below.
    const std::uint32_t first = (node - level_starts[level]) * kNodeSize + level_starts[level - 1];
    const std::uint32_t end = std::min(first + kNodeSize, level_starts[level]);
    for (std::uint32_t c = first; c < end; ++c) stack.emplace_back(c, level - 1);
  }
  // Sorting by (edge, coordinate) makes the result independent of the stack's traversal order.
  std::sort(out.begin(), out.end());
}

}  // namespace pelmor_core::streets::index
