#pragma once
// Walking searches in metres on the street graph: the reusable per-thread
// search state, bounded multi-source Dijkstra, two-target Dijkstra with
// predecessors, walk fields, walks to snaps, walk matrices and the labelled
// arrive-by walk field.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/streets/numeric.hpp"
#include "pelmor_core/streets/scratch.hpp"
#include "pelmor_core/streets/snap.hpp"

namespace pelmor_core::streets::search {

inline constexpr double kReachTolerance = 1e-9;
inline constexpr std::uint32_t kNoVertex = 4294967295u;

// (vertex, metres) entering a search.
using Seed = std::pair<std::uint32_t, double>;

// Whole seconds of a walk: ceil(metres / speed - 1e-6), saturated to u32, NaN to 0.
inline std::uint32_t walk_seconds(double metres, double speed) {
  return saturate_cast<std::uint32_t>(std::ceil(metres / speed - 1e-6));
}

inline bool valid_walk(double speed, double max_seconds) {
  return std::isfinite(speed) && speed > 0.0 && std::isfinite(max_seconds) && max_seconds >= 0.0;
}

// The two seeds of a snap: its edge's end vertices with the walked share plus connector.
inline void append_snap_seeds(const graph::StreetNetwork& g, const Snap& s, double extra, std::vector<Seed>& out) {
  const double length = g.arrays.edge_lengths[s.edge];
  out.emplace_back(g.edge_from(s.edge), s.fraction * length + s.distance + extra);
  out.emplace_back(g.edge_to(s.edge), (1.0 - s.fraction) * length + s.distance + extra);
}

struct SearchState {
  using QueueEntry = ch::MinQueue::Entry;  // (metres bits, vertex)

  std::vector<double> distances;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> predecessors;  // (vertex, edge)
  std::vector<std::uint32_t> touched;
  ch::MinQueue queue;

  void prepare(std::uint32_t n);
  void prepare_with_previous(std::uint32_t n);

  // The reached-set interface read by the stop and point joins.
  template <class F>
  void for_each_reached(F&& f) const {
    for (std::uint32_t v : touched) f(v, distances[v]);
  }
  double reached_meters(std::uint32_t v) const {
    check_invariant(v < distances.size(), "vertex outside the walking search state");
    return distances[v];
  }
  std::size_t reached_count() const { return touched.size(); }
};

// The calling thread's walking search state.
inline ScratchBorrow<SearchState> borrow_search_state() { return borrow_thread_scratch<SearchState>(); }

void bounded_dijkstra(const graph::StreetNetwork& g, std::span<const Seed> seeds, double bound, SearchState& state);
void dijkstra_with_paths(const graph::StreetNetwork& g, std::span<const Seed> seeds, std::uint32_t a,
                         std::uint32_t b, SearchState& state);

// Metres to a target snap after a search from the origin snap.
template <class Reached>
double target_meters(const graph::StreetNetwork& g, const Reached& reached, const Snap& origin, const Snap& target) {
  const double length = g.arrays.edge_lengths[target.edge];
  double m = min_ignoring_nan(target.fraction * length + reached.reached_meters(g.edge_from(target.edge)),
                              (1.0 - target.fraction) * length + reached.reached_meters(g.edge_to(target.edge))) +
             target.distance;
  if (target.edge == origin.edge)
    m = min_ignoring_nan(m, std::fabs(target.fraction - origin.fraction) * length + origin.distance + target.distance);
  return m;
}

struct WalkCell {
  std::uint32_t seconds = 0;
  double meters = 0.0;
  friend bool operator==(const WalkCell&, const WalkCell&) = default;
};

struct FieldSeed {
  Snap snap;
  double start_seconds = 0.0;
};

struct ArriveBySeed {
  Snap snap;
  double key_seconds = 0.0;
  std::uint32_t rides = 0;
  double slack = 0.0;
};

struct ArriveByRow {
  std::uint32_t vertex = 0;
  double seconds = 0.0;
  std::uint32_t rides = 0;
  double slack = 0.0;
  friend bool operator==(const ArriveByRow&, const ArriveByRow&) = default;
};

// (vertex, unrounded seconds) for every vertex within the bound, in first-reach order.
std::vector<std::pair<std::uint32_t, double>> walk_field(const graph::StreetNetwork& g,
                                                         std::span<const FieldSeed> seeds, double speed,
                                                         double max_seconds);

std::vector<std::optional<WalkCell>> walk_to_snaps(const graph::StreetNetwork& g, const Snap& origin,
                                                   std::span<const std::optional<Snap>> targets, double speed,
                                                   double max_seconds);

// walk_to_snaps into `cells`, one per target.
void walk_to_snaps_into(const graph::StreetNetwork& g, const Snap& origin, std::span<const std::optional<Snap>> targets,
                        double speed, double max_seconds, std::span<std::optional<WalkCell>> cells);

// One origin's row of walk_matrix from snaps made by the caller: none without
// an origin snap, else walk_to_snaps, with (0, 0.0) at every snapped
// destination whose coordinates equal the origin's.  Runs on the calling thread.
void walk_row_into(const graph::StreetNetwork& g, std::pair<double, double> origin, const std::optional<Snap>& origin_snap,
                   std::span<const std::pair<double, double>> destinations,
                   std::span<const std::optional<Snap>> destination_snaps, double speed, double max_seconds,
                   std::span<std::optional<WalkCell>> row);

// Coordinates are (latitude, longitude); runs in parallel on the caller's task pool.
std::vector<std::vector<std::optional<WalkCell>>> walk_matrix(const graph::StreetNetwork& g,
                                                              std::span<const std::pair<double, double>> origins,
                                                              std::span<const std::pair<double, double>> destinations,
                                                              double speed, double max_seconds,
                                                              double max_snap_distance);

std::vector<ArriveByRow> arrive_by_walk_field(const graph::StreetNetwork& g, std::span<const ArriveBySeed> seeds,
                                              double speed, double max_seconds);

}  // namespace pelmor_core::streets::search
