// Walking searches in metres: bounded Dijkstra, two-target Dijkstra, walk
// fields, walks to snaps, walk matrices and the arrive-by walk field.
#include "pelmor_core/streets/checked.hpp"
#include "pelmor_core/streets/search.hpp"

#include <algorithm>
#include <functional>
#include <tuple>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace pelmor_core::streets::search {

namespace {

// Runs walking searches whose distances are metres, turning seconds into metres by multiplying by
// speed and back by dividing. bounded_dijkstra is the core search, run on a borrowed SearchState
// by walk_field and walk_to_snaps_into, on which walk_row_into and walk_matrix build.
// dijkstra_with_paths also records predecessors, and arrive_by_walk_field runs its own label
// search over metres, rides and slack. SearchState is reused across searches: prepare resets only
// the vertices the previous search touched.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::pair<std::uint32_t, std::uint32_t> kNoPredecessor{kNoVertex, kNoVertex};

// Non-negative doubles order like their bit patterns read as unsigned integers, so queue keys
// compare as distances while distances stay non-negative.
std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

void push(ch::MinQueue& q, double d, std::uint32_t v) { q.push({bits(d), v}); }

SearchState::QueueEntry pop(ch::MinQueue& q) { return q.pop(); }

}  // namespace

void SearchState::prepare(std::uint32_t n) {
  // Resetting only touched entries keeps the reset cost proportional to the previous search rather
  // than the vertex count; the arrays only grow.
  if (distances.size() < n) distances.resize(n, kInf);
  for (std::uint32_t v : touched) {
    distances[v] = kInf;
    // predecessors may be shorter than distances when only prepare was used, hence the size check.
    if (v < predecessors.size()) predecessors[v] = kNoPredecessor;
  }
  touched.clear();
  queue.clear();
}

void SearchState::prepare_with_previous(std::uint32_t n) {
  prepare(n);
  if (predecessors.size() < n) predecessors.resize(n, kNoPredecessor);
}

void bounded_dijkstra(const graph::StreetNetwork& g, std::span<const Seed> seeds, double bound, SearchState& state) {
  const std::uint32_t n = g.vertex_count();
  state.prepare(n);
  // Vertices up to bound plus kReachTolerance are settled and appear in touched, so callers
  // compare against bound or the same margin.
  const double limit = bound + kReachTolerance;
  std::vector<double>& dist = state.distances;
  for (auto [v, d] : seeds) {
    check_invariant(v < n, "walking seed outside the street graph");
    // Seeds beyond the limit are dropped, and a vertex seeded twice keeps the smaller distance.
    if (d <= limit && d < dist[v]) {
      // A vertex enters touched only on its first improvement, so touched holds no duplicates.
      if (dist[v] == kInf) state.touched.push_back(v);
      dist[v] = d;
      push(state.queue, d, v);
    }
  }
  const auto targets = g.arrays.slot_targets.span();
  const auto lengths = g.arrays.slot_lengths.span();
  while (!state.queue.empty()) {
    const auto [db, v] = pop(state.queue);
    const double d = std::bit_cast<double>(db);
    // Entries are never updated in place; a popped entry worse than the stored distance is stale
    // and skipped.
    if (d > dist[v]) continue;
    const auto [first, end] = checked_slots(g, v);
    for (std::uint32_t s = first; s < end; ++s) {
      const std::uint32_t head = checked_vertex(targets[s], n);
      const double nd = lengths[s] + d;
      if (nd <= limit && nd < dist[head]) {
        if (dist[head] == kInf) state.touched.push_back(head);
        dist[head] = nd;
        push(state.queue, nd, head);
      }
    }
  }
}

// Unbounded search that stops once both a and b are settled, or runs to exhaustion if either is
// unreachable; predecessors[v] holds the previous vertex and the edge of v's shortest path, and
// seeds get kNoPredecessor.
void dijkstra_with_paths(const graph::StreetNetwork& g, std::span<const Seed> seeds, std::uint32_t a,
                         std::uint32_t b, SearchState& state) {
  const std::uint32_t n = g.vertex_count();
  state.prepare_with_previous(n);
  std::vector<double>& dist = state.distances;
  for (auto [v, d] : seeds) {
    check_invariant(v < n, "walking seed outside the street graph");
    if (d < dist[v]) {
      if (dist[v] == kInf) state.touched.push_back(v);
      dist[v] = d;
      state.predecessors[v] = kNoPredecessor;
      push(state.queue, d, v);
    }
  }
  bool settled_a = false, settled_b = false;
  while (!state.queue.empty()) {
    const auto [db, v] = pop(state.queue);
    const double d = std::bit_cast<double>(db);
    if (d > dist[v]) continue;
    if (v == a) settled_a = true;
    if (v == b) settled_b = true;
    // Stopping before relaxing is enough because the distances and predecessors of a and b are
    // already final.
    if (settled_a && settled_b) break;
    const auto [first, end] = checked_slots(g, v);
    for (std::uint32_t s = first; s < end; ++s) {
      const std::uint32_t head = checked_vertex(g.arrays.slot_targets[s], n);
      const double nd = g.arrays.slot_lengths[s] + d;
      if (nd < dist[head]) {
        if (dist[head] == kInf) state.touched.push_back(head);
        dist[head] = nd;
        state.predecessors[head] = {v, g.arrays.slot_edges[s]};
        push(state.queue, nd, head);
      }
    }
  }
}

std::vector<std::pair<std::uint32_t, double>> walk_field(const graph::StreetNetwork& g,
                                                         std::span<const FieldSeed> seeds, double speed,
                                                         double max_seconds) {
  std::vector<std::pair<std::uint32_t, double>> rows;
  // An invalid speed or time budget yields an empty field.
  if (!valid_walk(speed, max_seconds)) return rows;
  const double bound = max_seconds * speed;
  std::vector<Seed> entries;
  for (const FieldSeed& s : seeds) {
    if (!std::isfinite(s.start_seconds) || s.start_seconds < 0.0) continue;
    // Start seconds become a metre head start, 30 s at speed 1.4 giving 42 m; seeds already past
    // the bound are dropped.
    const double m0 = s.start_seconds * speed;
    if (m0 > bound) continue;
    append_snap_seeds(g, s.snap, m0, entries);
  }
  if (entries.empty()) return rows;
  auto state = borrow_search_state();
  bounded_dijkstra(g, entries, bound, *state);
  for (std::uint32_t v : state->touched)
    if (state->distances[v] <= bound) rows.emplace_back(v, state->distances[v] / speed);
  return rows;
}

std::vector<std::optional<WalkCell>> walk_to_snaps(const graph::StreetNetwork& g, const Snap& origin,
                                                   std::span<const std::optional<Snap>> targets, double speed,
                                                   double max_seconds) {
  std::vector<std::optional<WalkCell>> cells(targets.size());
  walk_to_snaps_into(g, origin, targets, speed, max_seconds, cells);
  return cells;
}

void walk_to_snaps_into(const graph::StreetNetwork& g, const Snap& origin, std::span<const std::optional<Snap>> targets,
                        double speed, double max_seconds, std::span<std::optional<WalkCell>> cells) {
  check_invariant(cells.size() == targets.size(), "walk cells differ in number from the targets");
  // Cells are cleared first, so an invalid walk or an unsnapped target leaves nullopt.
  std::fill(cells.begin(), cells.end(), std::nullopt);
  if (!valid_walk(speed, max_seconds)) return;
  const double bound = max_seconds * speed;
  std::vector<Seed> seeds;
  append_snap_seeds(g, origin, 0.0, seeds);
  auto state = borrow_search_state();
  bounded_dijkstra(g, seeds, bound, *state);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!targets[i]) continue;
    const double m = target_meters(g, *state, origin, *targets[i]);
    // Targets within bound plus kReachTolerance count as reached; the cell holds seconds from
    // walk_seconds and the metres.
    if (m <= bound + kReachTolerance) cells[i] = WalkCell{walk_seconds(m, speed), m};
  }
}

void walk_row_into(const graph::StreetNetwork& g, std::pair<double, double> origin, const std::optional<Snap>& origin_snap,
                   std::span<const std::pair<double, double>> destinations,
                   std::span<const std::optional<Snap>> destination_snaps, double speed, double max_seconds,
                   std::span<std::optional<WalkCell>> row) {
  // Without an origin snap the whole row is unreachable.
  if (!origin_snap) {
    std::fill(row.begin(), row.end(), std::nullopt);
    return;
  }
  walk_to_snaps_into(g, *origin_snap, destination_snaps, speed, max_seconds, row);
  for (std::size_t j = 0; j < destinations.size(); ++j)
    if (destination_snaps[j] && destinations[j] == origin) row[j] = WalkCell{0, 0.0};
}

std::vector<std::vector<std::optional<WalkCell>>> walk_matrix(const graph::StreetNetwork& g,
                                                              std::span<const std::pair<double, double>> origins,
                                                              std::span<const std::pair<double, double>> destinations,
                                                              double speed, double max_seconds,
                                                              double max_snap_distance) {
  // Destinations are snapped once and shared by all rows; each task writes only its own indices.
  std::vector<std::optional<Snap>> targets(destinations.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, destinations.size()), [&](const auto& r) {
    for (std::size_t j = r.begin(); j < r.end(); ++j)
      targets[j] = snap(g, destinations[j].first, destinations[j].second, max_snap_distance);
  });
  std::vector<std::vector<std::optional<WalkCell>>> rows(origins.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, origins.size()), [&](const auto& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      const auto [lat, lon] = origins[i];
      rows[i].resize(destinations.size());
      // Each origin is snapped in its task and searched into its own row.
      walk_row_into(g, origins[i], snap(g, lat, lon, max_snap_distance), destinations, targets, speed, max_seconds,
                    rows[i]);
    }
  });
  return rows;
}

namespace {

// Best known state of a vertex in the arrive-by search.
struct Label {
  double meters;
  std::uint32_t rides;
  double slack;
};

// Lexicographic order: fewer metres first, then fewer rides, then more slack; an empty label loses
// to anything.
bool better(double m, std::uint32_t r, double k, const std::optional<Label>& l) {
  if (!l) return true;
  if (m < l->meters) return true;
  if (m == l->meters && r < l->rides) return true;
  return m == l->meters && r == l->rides && k > l->slack;
}

struct ArriveEntry {
  std::uint64_t meters;
  std::uint32_t rides;
  std::uint64_t slack;
  std::uint32_t vertex;
  // Heap order: the entry popped first compares greatest.
  friend bool operator<(const ArriveEntry& a, const ArriveEntry& b) {
    // std heaps pop the greatest element, so metres, rides and vertex compare reversed to pop the
    // smallest first, while slack compares directly so the largest pops first; bit patterns order
    // like the values only while they are non-negative.
    return std::tie(b.meters, b.rides, a.slack, b.vertex) < std::tie(a.meters, a.rides, b.slack, a.vertex);
  }
};

}  // namespace

std::vector<ArriveByRow> arrive_by_walk_field(const graph::StreetNetwork& g, std::span<const ArriveBySeed> seeds,
                                              double speed, double max_seconds) {
  std::vector<ArriveByRow> rows;
  if (!valid_walk(speed, max_seconds)) return rows;
  const double bound = max_seconds * speed;
  struct Entry {
    std::uint32_t vertex;
    double meters;
    std::uint32_t rides;
    double slack;
  };
  std::vector<Entry> entries;
  for (const ArriveBySeed& s : seeds) {
    // Seeds with a non-finite or negative key or slack are dropped.
    if (!std::isfinite(s.key_seconds) || s.key_seconds < 0.0 || !std::isfinite(s.slack) || s.slack < 0.0) continue;
    const double m0 = s.key_seconds * speed;
    if (m0 > bound) continue;
    const std::uint32_t edge = checked_edge(g, s.snap.edge);
    const double length = g.arrays.edge_lengths[edge];
    const std::size_t n = g.vertex_count();
    // Each seed enters both ends of its snap edge: key 60 s at speed 1.2 gives 72 m, so on a 100 m
    // edge at fraction 0.3 and snap distance 5 the from vertex starts at 107 m and the to vertex
    // at 147 m.
    entries.push_back(
        {checked_vertex(g.edge_from(edge), n), m0 + s.snap.fraction * length + s.snap.distance, s.rides, s.slack});
    entries.push_back({checked_vertex(g.edge_to(edge), n), m0 + (1.0 - s.snap.fraction) * length + s.snap.distance,
                       s.rides, s.slack});
  }
  if (entries.empty()) return rows;
  const double limit = bound + kReachTolerance;
  std::vector<std::optional<Label>> labels(g.vertex_count());
  std::vector<ArriveEntry> queue;
  auto offer = [&](std::uint32_t v, double m, std::uint32_t r, double k) {
    // A label is replaced only by a strictly better one; rides and slack pass unchanged along
    // slots.
    if (m > limit || !better(m, r, k, labels[v])) return;
    labels[v] = Label{m, r, k};
    queue.push_back({bits(m), r, bits(k), v});
    std::push_heap(queue.begin(), queue.end());
  };
  for (const Entry& e : entries) offer(e.vertex, e.meters, e.rides, e.slack);
  while (!queue.empty()) {
    std::pop_heap(queue.begin(), queue.end());
    const ArriveEntry top = queue.back();
    queue.pop_back();
    const double m = std::bit_cast<double>(top.meters), k = std::bit_cast<double>(top.slack);
    const auto& l = labels[top.vertex];
    // An entry is stale unless it exactly matches its vertex's current label.
    if (!(l && l->meters == m && l->rides == top.rides && l->slack == k)) continue;
    const auto [first, end] = checked_slots(g, top.vertex);
    for (std::uint32_t s = first; s < end; ++s)
      offer(checked_vertex(g.arrays.slot_targets[s], labels.size()), g.arrays.slot_lengths[s] + m, top.rides, k);
  }
  // Rows come out in vertex order, with metres turned back into seconds.
  for (std::uint32_t v = 0; v < g.vertex_count(); ++v)
    if (labels[v]) rows.push_back({v, labels[v]->meters / speed, labels[v]->rides, labels[v]->slack});
  return rows;
}

}  // namespace pelmor_core::streets::search
