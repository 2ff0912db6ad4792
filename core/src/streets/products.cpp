// Directed street products over the directed search core and legs.
#include "pelmor_core/streets/checked.hpp"
#include "pelmor_core/streets/products.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "pelmor_core/streets/unsnapped_notice.hpp"
#include "pelmor_core/streets/profile_snap.hpp"
#include "pelmor_core/streets/search.hpp"

namespace pelmor_core::streets::directed {

namespace {

// Cheapest way from one origin to the destination found by the reverse search. seed is the
// origin-side endpoint the route leaves through.
struct FromBest {
  std::uint64_t millis;
  std::optional<Endpoint> seed;  // none: the same-edge route stands
};

// Best cost from an origin after a reverse search seeded at the destination.
std::optional<FromBest> best_from(const graph::StreetNetwork& g, const Snap& o, const Snap& d,
                                  const CompiledStreetProfile& p, std::uint64_t budget, const DirectedState& st) {
  // The same-edge route is considered first. A seed replaces it only when strictly cheaper, so a
  // tie keeps the direct route, and between seeds the earlier one wins.
  std::optional<FromBest> best;
  if (auto direct = same_edge_millis(g, o, d, p); direct && *direct <= budget) best = FromBest{*direct, std::nullopt};
  for (const Endpoint& s : directed_seeds(g, o, p)) {
    if (!st.reached(s.vertex)) continue;
    // The reverse search's label is the cost from the seed vertex to the destination. Adding the
    // seed's own cost gives the full origin-to-destination cost.
    const std::uint64_t t = sat_add(st.labels[s.vertex], s.millis);
    if (t <= budget && (!best || t < best->millis)) best = FromBest{t, s};
  }
  return best;
}

// Street metres of a winning route (or of the direct route along one edge).
double route_meters(const graph::StreetNetwork& g, const Snap& o, const Snap& d,
                    const std::optional<WinningRoute>& route, MetresMemo& memo) {
  // Without a route the snaps share an edge, and the metres are just the fraction gap times the
  // edge length. Snap offsets are not counted here.
  const double lo = g.arrays.edge_lengths[o.edge], ld = g.arrays.edge_lengths[d.edge];
  if (!route) return std::fabs(d.fraction - o.fraction) * lo;
  // The vertex chain's metres plus the partial edges at each end. For example, a 100 m origin edge
  // with fraction 0.3 and start 1.0 adds 70 m.
  return chain_meters(g, route->vertices, route->edges, memo) +
         (std::fabs(o.fraction - route->start) * lo + std::fabs(d.fraction - route->finish) * ld);
}

// Lists every touched vertex whose label is within the budget, converting milliseconds to seconds
// (1500 becomes 1.5).
std::vector<std::pair<std::uint32_t, double>> settled_seconds(const DirectedState& st, std::uint64_t budget) {
  std::vector<std::pair<std::uint32_t, double>> out;
  out.reserve(st.touched.size());
  for (std::uint32_t v : st.touched)
    if (st.labels[v] <= budget) out.emplace_back(v, static_cast<double>(st.labels[v]) / 1000.0);
  return out;
}

// These overloads let for_each_arrival take either bare optional snaps or (point, snap) pairs.
const std::optional<Snap>& snap_of(const std::optional<Snap>& s) { return s; }
const std::optional<Snap>& snap_of(const std::pair<LatLon, std::optional<Snap>>& d) { return d.second; }

// One search with paths from the origin; `visit(i, snap, cost, state, memo)`
// for every destination reached within the budget.
template <class Destination, class Visit>
void for_each_arrival(const graph::StreetNetwork& g, const Snap& o, std::span<const Destination> dests,
                      const CompiledStreetProfile& p, double max_seconds, Visit&& visit) {
  // An empty budget means no search runs and visit is never called.
  const auto budget = millis_budget(max_seconds);
  if (!budget) return;
  auto state = borrow_directed_state();
  // One search with paths serves every destination. The metres memo is shared across them, so
  // repeated chains are reused.
  directed_dijkstra_with_paths(g, p, directed_seeds(g, o, p), *budget, *state);
  MetresMemo memo;
  for (std::size_t i = 0; i < dests.size(); ++i) {
    const auto& d = snap_of(dests[i]);
    if (!d) continue;
    if (const auto cost = arrival_millis(g, o, *d, p, *budget, *state)) visit(i, *d, *cost, *state, memo);
  }
}

// A destination snap with its endpoints, computed once for many origins.
struct Target {
  Snap snap;
  // Egress endpoints of the destination, computed once so that many origins can reuse them without
  // recomputing.
  Endpoints endpoints;
};

std::vector<std::optional<Target>> targets_of(const graph::StreetNetwork& g, std::span<const std::optional<Snap>> dests,
                                              const CompiledStreetProfile& p) {
  // Destinations without a snap stay empty and are skipped by for_each_target_time.
  std::vector<std::optional<Target>> out(dests.size());
  for (std::size_t i = 0; i < dests.size(); ++i)
    if (dests[i]) out[i] = Target{*dests[i], directed_egress(g, *dests[i], p)};
  return out;
}

// `visit(i, seconds)` for every target the origin reaches, after one forward
// search.
template <class Visit>
void for_each_target_time(const graph::StreetNetwork& g, const Snap& o, const std::vector<std::optional<Target>>& targets,
                          const CompiledStreetProfile& p, double max_seconds, Visit&& visit) {
  const auto budget = millis_budget(max_seconds);
  if (!budget) return;
  auto state = borrow_directed_state();
  // A plain search without paths is used, because only arrival times are needed.
  directed_dijkstra(g, p, directed_seeds(g, o, p), *budget, *state);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!targets[i]) continue;
    if (auto c = arrival_millis(g, o, targets[i]->snap, targets[i]->endpoints, p, *budget, *state))
      visit(i, whole_seconds(*c));
  }
}

}  // namespace

// Single pair: the same-edge cost is passed to A* as an initial bound, and the search runs only
// within the budget.
std::optional<std::uint32_t> directed_travel_time(const graph::StreetNetwork& g, const Snap& o, const Snap& d,
                                                  const CompiledStreetProfile& p, double max_seconds) {
  const auto budget = millis_budget(max_seconds);
  if (!budget) return std::nullopt;
  const Endpoints seeds = directed_seeds(g, o, p);
  const auto initial = same_edge_millis(g, o, d, p);
  auto state = borrow_directed_state();
  const auto cost = directed_astar(g, p, seeds, d, initial, *budget, *state);
  if (!cost) return std::nullopt;
  return whole_seconds(*cost);
}

std::vector<std::optional<std::uint32_t>> directed_times_to_snaps(const graph::StreetNetwork& g, const Snap& o,
                                                                  std::span<const std::optional<Snap>> dests,
                                                                  const CompiledStreetProfile& p, double max_seconds) {
  // Destinations that are unsnapped or over budget stay empty.
  std::vector<std::optional<std::uint32_t>> out(dests.size());
  for_each_target_time(g, o, targets_of(g, dests, p), p, max_seconds,
                       [&](std::size_t i, std::uint32_t seconds) { out[i] = seconds; });
  return out;
}

std::vector<std::optional<std::uint32_t>> directed_times_from_snaps(const graph::StreetNetwork& g,
                                                                    std::span<const std::optional<Snap>> origins,
                                                                    const Snap& d, const CompiledStreetProfile& p,
                                                                    double max_seconds) {
  // Many origins to one destination: a single reverse search from the destination's egress
  // endpoints, after which each origin is scored by best_from.
  std::vector<std::optional<std::uint32_t>> out(origins.size());
  const auto budget = millis_budget(max_seconds);
  if (!budget) return out;
  auto state = borrow_directed_state();
  directed_dijkstra_reverse(g, p, directed_egress(g, d, p), *budget, *state);
  for (std::size_t i = 0; i < origins.size(); ++i) {
    if (!origins[i]) continue;
    if (auto best = best_from(g, *origins[i], d, p, *budget, *state)) out[i] = whole_seconds(best->millis);
  }
  return out;
}

std::vector<std::optional<std::pair<std::uint32_t, double>>> directed_meters_from_snaps(
    const graph::StreetNetwork& g, std::span<const std::optional<Snap>> origins, const Snap& d,
    const CompiledStreetProfile& p, double max_seconds) {
  std::vector<std::optional<std::pair<std::uint32_t, double>>> out(origins.size());
  const auto budget = millis_budget(max_seconds);
  if (!budget) return out;
  const Endpoints endpoints = directed_egress(g, d, p);
  auto state = borrow_directed_state();
  directed_dijkstra_reverse_with_paths(g, p, endpoints, *budget, *state);
  SuffixMemo memo;
  for (std::size_t i = 0; i < origins.size(); ++i) {
    if (!origins[i]) continue;
    const Snap& o = *origins[i];
    const auto best = best_from(g, o, d, p, *budget, *state);
    if (!best) continue;
    double metres;
    // No seed means the same-edge route won, so the metres are its fraction gap times the origin
    // edge length.
    if (!best->seed) {
      metres = std::fabs(d.fraction - o.fraction) * g.arrays.edge_lengths[o.edge];
    } else {
      // suffix_meters gives the metres from the seed vertex to the destination and the fraction
      // where that chain meets the destination edge. The memo lets origins with shared suffixes
      // reuse work.
      const auto [m, finish] = suffix_meters(g, best->seed->vertex, endpoints, *state, memo);
      metres = (m + std::fabs(o.fraction - best->seed->end) * g.arrays.edge_lengths[o.edge]) +
               std::fabs(d.fraction - finish) * g.arrays.edge_lengths[d.edge];
    }
    out[i] = std::pair{whole_seconds(best->millis), metres};
  }
  return out;
}

// Builds a full leg for each reached destination. The destination's point is passed through, and
// the time_profile pointer goes to assemble_leg unchanged.
std::vector<std::optional<StreetLeg>> legs_to_snaps_impl(const graph::StreetNetwork& g, const Snap& o,
                                                         std::span<const std::pair<LatLon, std::optional<Snap>>> dests,
                                                         const CompiledStreetProfile& p, LatLon origin_point,
                                                         double max_seconds, const CompiledStreetProfile* time_profile) {
  std::vector<std::optional<StreetLeg>> out(dests.size());
  for_each_arrival(g, o, dests, p, max_seconds, [&](std::size_t i, const Snap& d, std::uint64_t cost,
                                                     const DirectedState& state, MetresMemo& memo) {
    out[i] = assemble_leg(g, o, d, p, time_profile, origin_point, dests[i].first, cost, state, memo);
  });
  return out;
}

std::vector<std::optional<MetresCell>> meters_to_snaps_impl(const graph::StreetNetwork& g, const Snap& o,
                                                            std::span<const std::optional<Snap>> dests,
                                                            const CompiledStreetProfile& p, double max_seconds,
                                                            const CompiledStreetProfile* time_profile,
                                                            bool with_edges) {
  std::vector<std::optional<MetresCell>> out(dests.size());
  for_each_arrival(g, o, dests, p, max_seconds, [&](std::size_t i, const Snap& d, std::uint64_t cost,
                                                     const DirectedState& state, MetresMemo& memo) {
    const auto route = winning_route(g, o, d, p, cost, state);
    MetresCell cell;
    cell.meters = route_meters(g, o, d, route, memo);
    // With a time profile, seconds are recomputed along the winning route under that profile;
    // otherwise the search cost is used.
    cell.seconds = whole_seconds(time_profile ? route_millis(g, o, d, route, *time_profile) : cost);
    if (with_edges) cell.pieces = route_edges(g, o, d, route, time_profile ? *time_profile : p);
    out[i] = std::move(cell);
  });
  return out;
}

// Keeps only (seconds, metres), so pieces are never computed here.
std::vector<std::optional<std::pair<std::uint32_t, double>>> directed_meters_to_snaps(
    const graph::StreetNetwork& g, const Snap& o, std::span<const std::optional<Snap>> dests,
    const CompiledStreetProfile& p, double max_seconds) {
  const auto cells = meters_to_snaps_impl(g, o, dests, p, max_seconds, nullptr, false);
  std::vector<std::optional<std::pair<std::uint32_t, double>>> out(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (cells[i]) out[i] = std::pair{cells[i]->seconds, cells[i]->meters};
  return out;
}

// Snaps every point in parallel and builds destination targets once. It then fills one row per
// origin through target and reports each finished row to done. It returns the indices of origins
// and destinations that did not snap.
Unsnapped directed_matrix_rows(const graph::StreetNetwork& g, std::span<const LatLon> origins,
                               std::span<const LatLon> dests, double max_seconds, double max_snap_distance,
                               const CompiledStreetProfile& p, const RowTarget& target, const RowDone& done) {
  auto snap_all = [&](std::span<const LatLon> points) {
    std::vector<std::optional<Snap>> snaps(points.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, points.size()), [&](const auto& r) {
      for (std::size_t i = r.begin(); i < r.end(); ++i)
        snaps[i] = snap_for_profile(g, p, points[i].first, points[i].second, max_snap_distance);
    });
    return snaps;
  };
  const std::vector<std::optional<Snap>> dest_snaps = snap_all(dests);
  const std::vector<std::optional<Snap>> origin_snaps = snap_all(origins);
  // An empty budget leaves every cell unreached, including same-point pairs.
  const bool usable = millis_budget(max_seconds).has_value();
  const std::vector<std::optional<Target>> targets = targets_of(g, dest_snaps, p);
  // One task per origin; each borrows its worker's state only inside the search.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, origins.size(), 1), [&](const auto& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      const std::span<std::uint32_t> row = target(i);
      // Each row is pre-filled, so every cell is written even for unsnapped or unreached pairs.
      std::fill(row.begin(), row.end(), kUnreachedSeconds);
      if (origin_snaps[i]) {
        for_each_target_time(g, *origin_snaps[i], targets, p, max_seconds,
                             [&](std::size_t j, std::uint32_t seconds) { row[j] = seconds; });
        if (usable)
          for (std::size_t j = 0; j < dests.size(); ++j)
            if (dest_snaps[j] && dests[j].first == origins[i].first && dests[j].second == origins[i].second) row[j] = 0;
      }
      done(i, row);
    }
  });
  Unsnapped out;
  for (std::uint32_t i = 0; i < origin_snaps.size(); ++i)
    if (!origin_snaps[i]) out.origins.push_back(i);
  for (std::uint32_t j = 0; j < dest_snaps.size(); ++j)
    if (!dest_snaps[j]) out.destinations.push_back(j);
  // The counts passed are all points and those that snapped. For example, 10 points with 3
  // unsnapped gives 10 and 7.
  warn_if_none_snapped(g, origins.size() + dests.size(),
                       origins.size() + dests.size() - out.origins.size() - out.destinations.size(), max_snap_distance);
  return out;
}

DirectedMatrix directed_matrix_with_progress(const graph::StreetNetwork& g, std::span<const LatLon> origins,
                                             std::span<const LatLon> dests, double max_seconds,
                                             double max_snap_distance, const CompiledStreetProfile& p,
                                             const std::function<void()>& progress) {
  std::size_t count = 0;
  // The cell count is origins × destinations, and a product that overflows is reported as an
  // allocation failure.
  if (__builtin_mul_overflow(origins.size(), dests.size(), &count)) throw std::bad_alloc();
  DirectedMatrix m;
  // Leaving the buffer uninitialised is fine because directed_matrix_rows fills every row before
  // returning.
  m.cells = memory::ResultBuffer<std::uint32_t>::uninitialised(count);
  m.destinations = dests.size();
  const std::span<std::uint32_t> cells = m.cells.span();
  auto unsnapped = directed_matrix_rows(
      g, origins, dests, max_seconds, max_snap_distance, p,
      [&](std::size_t i) { return cells.subspan(i * dests.size(), dests.size()); },
      [&](std::size_t, std::span<const std::uint32_t>) {
        // done runs inside the parallel tasks, so progress may be called from several worker
        // threads at once.
        if (progress) progress();
      });
  m.unsnapped_origins = std::move(unsnapped.origins);
  m.unsnapped_destinations = std::move(unsnapped.destinations);
  return m;
}

std::vector<std::pair<std::uint32_t, double>> directed_reached_vertices(const graph::StreetNetwork& g, const Snap& o,
                                                                        const CompiledStreetProfile& p,
                                                                        double max_seconds) {
  const auto budget = millis_budget(max_seconds);
  if (!budget) return {};
  auto state = borrow_directed_state();
  directed_dijkstra(g, p, directed_seeds(g, o, p), *budget, *state);
  return settled_seconds(*state, *budget);
}

// Metres reach uses its own distance search over slot lengths rather than the timed core. Travel
// is limited only by the profile's permissions.
std::vector<std::pair<std::uint32_t, double>> directed_reached_vertices_meters(const graph::StreetNetwork& g,
                                                                               const Snap& o,
                                                                               const CompiledStreetProfile& p,
                                                                               double max_meters) {
  std::vector<std::pair<std::uint32_t, double>> out;
  if (!std::isfinite(max_meters) || max_meters < 0.0) return out;
  const double length = g.arrays.edge_lengths[o.edge];
  const auto [forward, reverse] = edge_slots(g, o.edge);
  search::Seed seeds[2];
  std::size_t count = 0;
  // An endpoint is seeded when its direction is permitted, or when the snap sits exactly on it.
  // With fraction 0, from-vertex is seeded at cost o.distance even on a one-way edge.
  if (permitted(p, reverse) || o.fraction == 0.0) seeds[count++] = {g.edge_from(o.edge), length * o.fraction + o.distance};
  if (permitted(p, forward) || o.fraction == 1.0)
    seeds[count++] = {g.edge_to(o.edge), length * (1.0 - o.fraction) + o.distance};
  // The tolerance lets vertices just past max_meters count, so rounding does not drop them.
  const double limit = max_meters + search::kReachTolerance;
  auto state = search::borrow_search_state();
  search::SearchState& st = *state;
  st.prepare(g.vertex_count());
  // A distance is accepted only if it is within the limit and strictly improves the vertex. NaN
  // fails both tests, and a vertex is recorded in touched on its first improvement.
  auto offer = [&](std::uint32_t v, double metres) {
    if (!(metres <= limit) || !(metres < st.distances[v])) return;
    if (std::isinf(st.distances[v])) st.touched.push_back(v);
    st.distances[v] = metres;
    // Non-negative doubles order the same way as their bit patterns, so the integer key keeps the
    // queue in distance order.
    st.queue.push({std::bit_cast<std::uint64_t>(metres), v});
  };
  for (std::size_t i = 0; i < count; ++i) offer(seeds[i].first, seeds[i].second);
  while (!st.queue.empty()) {
    const auto [bits, v] = st.queue.pop();
    const double d = std::bit_cast<double>(bits);
    // Stale entries are skipped, because a vertex may be queued once for each improvement.
    if (d > st.distances[v]) continue;
    const auto [first, end] = checked_slots(g, v);
    for (std::uint32_t s = first; s < end; ++s)
      if (p.permitted(s))
        offer(checked_vertex(g.arrays.slot_targets[s], g.vertex_count()), d + g.arrays.slot_lengths[s]);
  }
  for (std::uint32_t v : st.touched)
    if (st.distances[v] <= limit) out.emplace_back(v, st.distances[v]);
  return out;
}

// Multi-source timed search in which each source starts with its own head-start offset. Sources
// whose start is invalid or already past the budget are dropped.
std::vector<std::pair<std::uint32_t, double>> directed_field(const graph::StreetNetwork& g,
                                                             std::span<const std::pair<Snap, double>> sources,
                                                             const CompiledStreetProfile& p, double max_seconds) {
  const auto budget = millis_budget(max_seconds);
  if (!budget) return {};
  std::vector<Endpoint> seeds;
  for (const auto& [snap, start] : sources) {
    if (!std::isfinite(start) || start < 0.0) continue;
    // Start seconds are floored to whole milliseconds, so 2.3456 s becomes 2345 ms, and this is
    // added to each seed's cost.
    const std::uint64_t offset = saturate_cast<std::uint64_t>(std::floor(start * 1000.0));
    if (offset > *budget) continue;
    for (Endpoint e : directed_seeds(g, snap, p)) {
      e.millis = sat_add(e.millis, offset);
      seeds.push_back(e);
    }
  }
  // When no source survives, no search runs and the result is empty.
  if (seeds.empty()) return {};
  auto state = borrow_directed_state();
  directed_dijkstra(g, p, seeds, *budget, *state);
  return settled_seconds(*state, *budget);
}

}  // namespace pelmor_core::streets::directed
