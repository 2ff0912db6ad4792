// Directed street searches: seeds, endpoints, same-edge route, speed bound,
// A* estimate, A*, Dijkstra both ways and the winning route's chain.
#include "pelmor_core/streets/checked.hpp"
#include "pelmor_core/streets/directed.hpp"

#include <algorithm>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/streets/geo.hpp"

namespace pelmor_core::streets::directed {

// Resets only the labels that the previous search touched instead of all n of them, so reusing one
// state costs time in proportion to what was reached. The labels vector grows but never shrinks.
void DirectedState::prepare(std::uint32_t n) {
  if (labels.size() < n) labels.resize(n, kUnreached);
  for (std::uint32_t v : touched) labels[v] = kUnreached;
  touched.clear();
  heap.clear();
  astar_heap.clear();
}

// Predecessors must be cleared before prepare, because prepare empties touched, the list of
// entries to reset. The bound check covers a state whose earlier searches ran without paths and so
// left previous shorter than labels.
void DirectedState::prepare_with_previous(std::uint32_t n) {
  for (std::uint32_t v : touched)
    if (v < previous.size()) previous[v] = kNoPrevious;
  prepare(n);
  if (previous.size() < n) previous.resize(n, kNoPrevious);
}

// Returns each vertex that got a label, in the order it was first reached, with its cost.
std::vector<std::pair<std::uint32_t, std::uint64_t>> DirectedState::settled() const {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
  out.reserve(touched.size());
  for (std::uint32_t v : touched)
    if (labels[v] != kUnreached) out.emplace_back(v, labels[v]);
  return out;
}

// Parallel edges between the same two vertices differ only by edge id, so the scan must match both
// the target and the edge.
std::optional<std::uint32_t> slot_between(const graph::StreetNetwork& g, std::uint32_t from, std::uint32_t to,
                                          std::uint32_t edge) {
  const auto [first, end] = checked_slots(g, from);
  for (std::uint32_t s = first; s < end; ++s)
    if (g.arrays.slot_targets[s] == to && g.arrays.slot_edges[s] == edge) return s;
  return std::nullopt;
}

std::uint32_t arc_slot(const graph::StreetNetwork& g, std::uint32_t from, std::uint32_t to, std::uint32_t edge) {
  const auto s = slot_between(g, from, to, edge);
  check_invariant(s.has_value(), "the chain's arc exists in the adjacency");
  return *s;
}

// Returns the slot that runs from edge_from to edge_to and the slot that runs back. Either is
// empty when the adjacency lacks that direction. For a loop both slots have the same target, so
// the first and second slots carrying the edge, in slot order, are taken as forward and reverse.
std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>> edge_slots(const graph::StreetNetwork& g,
                                                                                 std::uint32_t edge) {
  checked_edge(g, edge);
  const std::uint32_t a = g.edge_from(edge), b = g.edge_to(edge);
  if (a != b) return {slot_between(g, a, b, edge), slot_between(g, b, a, edge)};
  std::optional<std::uint32_t> forward, reverse;
  const auto [first, end] = checked_slots(g, a);
  for (std::uint32_t s = first; s < end; ++s) {
    if (g.arrays.slot_edges[s] != edge) continue;
    if (!forward)
      forward = s;
    else if (!reverse)
      reverse = s;
  }
  return {forward, reverse};
}

// A snap at fraction f leaves its edge either towards edge_from, using the reverse slot over share
// f, or towards edge_to, using the forward slot over share 1 − f. For example, f = 0.3 gives
// shares 0.3 and 0.7. At exactly 0 or 1 the snap sits on the vertex, so only the connector is
// paid, even if that direction is not permitted.
Endpoints directed_seeds(const graph::StreetNetwork& g, const Snap& o, const CompiledStreetProfile& p) {
  const auto [forward, reverse] = edge_slots(g, o.edge);
  const std::uint64_t c = connector_millis(p, o.distance);
  Endpoints out;
  if (o.fraction == 0.0)
    out.push({g.edge_from(o.edge), c, 0.0});
  else if (permitted(p, reverse))
    out.push({g.edge_from(o.edge), sat_add(c, profile::departing_partial(p, *reverse, o.fraction)), 0.0});
  if (o.fraction == 1.0)
    out.push({g.edge_to(o.edge), c, 1.0});
  else if (permitted(p, forward))
    out.push({g.edge_to(o.edge), sat_add(c, profile::departing_partial(p, *forward, 1.0 - o.fraction)), 1.0});
  return out;
}

// Mirrors directed_seeds for arrival. Reaching the snap from edge_from uses the forward slot over
// share f, and reaching it from edge_to uses the reverse slot over share 1 − f. The end field
// records which end of the edge each endpoint is.
Endpoints directed_egress(const graph::StreetNetwork& g, const Snap& d, const CompiledStreetProfile& p) {
  const auto [forward, reverse] = edge_slots(g, d.edge);
  const std::uint64_t c = connector_millis(p, d.distance);
  Endpoints out;
  if (d.fraction == 0.0)
    out.push({g.edge_from(d.edge), c, 0.0});
  else if (permitted(p, forward))
    out.push({g.edge_from(d.edge), sat_add(c, profile::arriving_partial(p, *forward, d.fraction)), 0.0});
  if (d.fraction == 1.0)
    out.push({g.edge_to(d.edge), c, 1.0});
  else if (permitted(p, reverse))
    out.push({g.edge_to(d.edge), sat_add(c, profile::arriving_partial(p, *reverse, 1.0 - d.fraction)), 1.0});
  return out;
}

// Cost of travelling within one edge without passing a vertex. It returns nullopt for different
// edges or a forbidden direction. Equal fractions cost only the two connectors.
std::optional<std::uint64_t> same_edge_millis(const graph::StreetNetwork& g, const Snap& o, const Snap& d,
                                              const CompiledStreetProfile& p) {
  if (o.edge != d.edge) return std::nullopt;
  const std::uint64_t r = sat_add(connector_millis(p, o.distance), connector_millis(p, d.distance));
  const double delta = d.fraction - o.fraction;
  if (delta == 0.0) return r;
  const auto [forward, reverse] = edge_slots(g, o.edge);
  bool going_forward;
  // With both slots present, the direction follows the fractions. Without a reverse slot, only
  // forward travel, from a smaller to a larger fraction, is allowed.
  if (reverse) {
    going_forward = o.fraction < d.fraction;
    if (!permitted(p, going_forward ? forward : reverse)) return std::nullopt;
  } else {
    if (!(o.fraction < d.fraction && permitted(p, forward))) return std::nullopt;
    going_forward = true;
  }
  const std::uint32_t slot = going_forward ? *forward : *reverse;
  const double share = std::fabs(delta);
  std::uint64_t along;
  // Without car partials, the cost is the slot cost scaled by the share and rounded up: a share of
  // 0.25 of 40000 ms gives 10000. With car partials, only the middle part is scaled, and the start
  // or end delay is added when the trip begins or ends exactly at that end of the slot.
  if (!p.car_partials) {
    along = saturate_cast<std::uint64_t>(std::ceil(share * p.costs[slot]));
  } else {
    const auto& c = *p.car_partials;
    along = saturate_cast<std::uint64_t>(std::ceil(share * c.middle[slot]));
    if (o.fraction == (going_forward ? 0.0 : 1.0)) along = sat_add(along, c.start_delay[slot]);
    if (d.fraction == (going_forward ? 1.0 : 0.0)) along = sat_add(along, c.end_delay[slot]);
  }
  return sat_add(r, along);
}

// Upper bound on straight-line speed: the largest chord length divided by slot seconds over all
// permitted slots, with each chord measured in a local flat projection at the midpoint latitude.
// For example, a 500 m chord on a 25000 ms slot gives 20 m/s. Zero or NaN chords are skipped. A
// zero-cost slot with a positive chord makes the bound infinite, and max_speed is the fallback
// when no slot contributes.
double chord_speed_bound(const graph::StreetNetwork& g, const CompiledStreetProfile& p) {
  if (p.costs.empty()) return p.definition.max_speed;
  const auto coords = g.vertex_coordinates();
  double best = 0.0;
  for (std::uint32_t s = 0; s < p.costs.size(); ++s) {
    if (!p.permitted(s)) continue;
    const std::uint32_t e = checked_edge(g, g.arrays.slot_edges[s]);
    const auto [lon1, lat1] = coords[checked_vertex(g.edge_from(e), coords.size())];
    const auto [lon2, lat2] = coords[checked_vertex(g.edge_to(e), coords.size())];
    const double phi = (lat1 + lat2) / 2.0 * geo::kRadiansPerDegree;
    const double dy = (lat2 - lat1) * geo::meters_per_degree_lat(phi);
    const double dx = geo::wrap_longitude(lon2 - lon1) * geo::meters_per_degree_lon(phi);
    const double chord2 = dx * dx + dy * dy;
    if (!(chord2 > 0.0)) continue;
    if (p.costs[s] == 0) return std::numeric_limits<double>::infinity();
    best = std::fmax(best, std::sqrt(chord2) / (p.costs[s] / 1000.0));
  }
  return best > 0.0 ? best : p.definition.max_speed;
}

double speed_bound(const graph::StreetNetwork& g, const CompiledStreetProfile& p) {
  // Computed once per profile and cached in it.
  return p.speed_bound.get_or_compute([&] { return chord_speed_bound(g, p); });
}

// Builds an estimate of the remaining time. The band of latitudes spanned by the seeds and
// endpoints is widened by the degrees reachable within the budget. For example, 600000 ms at 20
// m/s is 12000 m, or about 0.109°. Latitude metres are taken at the band latitude nearest the
// equator and longitude metres at the one farthest from it, so that distances are not overstated.
AstarHeuristic AstarHeuristic::make(const graph::StreetNetwork& g, std::span<const Endpoint> seeds,
                                    std::span<const Endpoint> endpoints, double speed, std::uint64_t budget) {
  check_invariant(!endpoints.empty(), "the A* estimate has a destination endpoint");
  const auto coords = g.vertex_coordinates();
  double lo = 90.0, hi = -90.0;
  for (const Endpoint& s : seeds) {
    // A seed with a NaN latitude counts as 0, while a NaN endpoint latitude is skipped.
    double lat = coords[s.vertex].second;
    if (std::isnan(lat)) lat = 0.0;
    lo = std::fmin(lo, lat);
    hi = std::fmax(hi, lat);
  }
  for (const Endpoint& e : endpoints) {
    const double lat = coords[e.vertex].second;
    if (std::isnan(lat)) continue;
    lo = std::fmin(lo, lat);
    hi = std::fmax(hi, lat);
  }
  const double w = static_cast<double>(budget) / 1000.0 * speed / 110000.0;
  lo = std::fmax(lo - w, -90.0);  // fmax/fmin turn a NaN operand into the band's edge
  hi = std::fmin(hi + w, 90.0);
  const double phi_lat = (lo <= 0.0 && 0.0 <= hi) ? 0.0 : std::fmin(std::fabs(lo), std::fabs(hi));
  const double phi_lon = std::fmax(std::fabs(lo), std::fabs(hi));
  AstarHeuristic h;
  h.scale_lat = geo::meters_per_degree_lat(phi_lat * geo::kRadiansPerDegree);
  h.scale_lon = std::fmax(0.0, geo::meters_per_degree_lon(phi_lon * geo::kRadiansPerDegree));
  const auto [lon1, lat1] = coords[endpoints[0].vertex];
  if (endpoints.size() == 1) {
    h.centre_lon = lon1;
    h.centre_lat = lat1;
    // With two endpoints, the circle is centred between them and its radius reaches both, plus one
    // metre. Its base is the cheaper of the two egress costs, so the estimate never exceeds either
    // endpoint's cost.
    h.radius = 1.0;
    h.base_millis = endpoints[0].millis;
  } else {
    // The centre lies on the short arc between the two endpoints, also across ±180°.
    const auto [lon2, lat2] = coords[endpoints[1].vertex];
    const double dlon = geo::wrap_longitude(lon2 - lon1), dlat = lat2 - lat1;
    h.centre_lon = geo::wrap_longitude(lon1 + dlon / 2.0);
    h.centre_lat = (lat1 + lat2) / 2.0;
    const double dx = h.scale_lon * dlon, dy = h.scale_lat * dlat;
    h.radius = 1.0 + 0.5 * std::sqrt(dx * dx + dy * dy);
    h.base_millis = std::min(endpoints[0].millis, endpoints[1].millis);
  }
  // Uses 995 rather than 1000 ms per second, which keeps the estimate slightly below the true
  // bound.
  h.millis_per_metre = 995.0 / speed;
  return h;
}

// Distance from the point to the circle times the milliseconds per metre, added to the base, and
// truncated down. Points inside the circle get the base alone. For example, a base of 2000 ms, 100
// m beyond the circle at 20 m/s (49.75 ms/m) gives 6975.
std::uint64_t AstarHeuristic::estimate_at(double lon, double lat) const {
  const double dx = scale_lon * geo::wrap_longitude(lon - centre_lon), dy = scale_lat * (lat - centre_lat);
  const double d = std::sqrt(dx * dx + dy * dy) - radius;
  if (!(d > 0.0)) return base_millis;
  return sat_add(base_millis, saturate_cast<std::uint64_t>(std::trunc(d * millis_per_metre)));
}

namespace {

// Relaxation shared by every search: sets the label and, with paths, the
// predecessor, applying the tie rule to equal costs over non-zero slots.
template <bool Paths>
bool relax(DirectedState& st, std::uint32_t v, std::uint32_t w, std::uint32_t edge, std::uint64_t c,
           std::uint32_t slot_cost) {
  // A strictly cheaper cost always wins. An equal cost over a non-zero slot replaces the
  // predecessor only when (v, edge) is smaller, so the chosen chain does not depend on the order
  // of relaxation. Zero-cost slots never swap an equal predecessor.
  std::uint64_t& label = st.labels[w];
  if (c < label) {
    if (label == kUnreached) st.touched.push_back(w);
    label = c;
    if constexpr (Paths) st.previous[w] = {v, edge};
    return true;
  }
  if constexpr (Paths) {
    if (c == label && slot_cost != 0 && std::pair{v, edge} < st.previous[w]) st.previous[w] = {v, edge};
  }
  return false;
}

template <bool Paths>
bool accept_seed(DirectedState& st, const Endpoint& s, std::uint64_t budget) {
  check_invariant(s.vertex < st.labels.size(), "street seed vertex out of range");
  // Seeds over budget, or no cheaper than a label already set, are dropped, so duplicate seeds on
  // one vertex keep the cheapest. Accepted seeds clear their predecessor, which is where chains
  // stop.
  if (s.millis > budget || s.millis >= st.labels[s.vertex]) return false;
  if (st.labels[s.vertex] == kUnreached) st.touched.push_back(s.vertex);
  st.labels[s.vertex] = s.millis;
  if constexpr (Paths) st.previous[s.vertex] = kNoPrevious;
  return true;
}

template <bool Paths>
void prepare(DirectedState& st, std::uint32_t n) {
  if constexpr (Paths)
    st.prepare_with_previous(n);
  else
    st.prepare(n);
}

template <bool Paths>
std::optional<std::uint64_t> astar(const graph::StreetNetwork& g, const CompiledStreetProfile& p,
                                   std::span<const Endpoint> seeds, const Snap& destination,
                                   std::optional<std::uint64_t> initial, std::uint64_t budget, DirectedState& st) {
  std::optional<std::uint64_t> best;
  // An initial answer, such as a same-edge trip, counts only within the budget. It is also what is
  // returned when the destination has no egress endpoint.
  if (initial && *initial <= budget) best = initial;
  const Endpoints endpoints = directed_egress(g, destination, p);
  if (endpoints.empty()) return best;
  const AstarHeuristic h = AstarHeuristic::make(g, seeds, endpoints, speed_bound(g, p), budget);
  const auto coords = g.vertex_coordinates();
  auto estimate = [&](std::uint32_t v) { return h.estimate_at(coords[v].first, coords[v].second); };
  prepare<Paths>(st, g.vertex_count());
  for (const Endpoint& s : seeds)
    if (accept_seed<Paths>(st, s, budget)) st.astar_heap.push({sat_add(s.millis, estimate(s.vertex)), s.millis, s.vertex});
  const auto targets = g.arrays.slot_targets.span();
  const auto edges = g.arrays.slot_edges.span();
  while (!st.astar_heap.empty()) {
    const AstarEntry top = st.astar_heap.pop();
    // Stops once the smallest queued estimate exceeds the best arrival. Equal estimates are still
    // expanded.
    if (best && *best < top.estimate) return best;
    // Skips stale heap entries that a cheaper label has superseded.
    if (top.cost > st.labels[top.vertex]) continue;
    // Arrivals are scored when an endpoint vertex is popped, adding its egress cost.
    for (const Endpoint& e : endpoints) {
      if (e.vertex != top.vertex) continue;
      const std::uint64_t t = sat_add(top.cost, e.millis);
      if (t <= budget && (!best || t < *best)) best = t;
    }
    const auto [first, end] = checked_slots(g, top.vertex);
    for (std::uint32_t s = first; s < end; ++s) {
      const std::uint32_t cost = p.costs[s];
      if (cost == profile::kForbidden) continue;
      const std::uint64_t c = sat_add(top.cost, cost);
      if (c > budget) continue;
      const std::uint32_t w = checked_vertex(targets[s], g.vertex_count());
      if (relax<Paths>(st, top.vertex, w, edges[s], c, cost))
        st.astar_heap.push({sat_add(c, estimate(w)), c, w});
    }
  }
  return best;
}

// Budget-bounded search: a cost over the budget never becomes a label, so afterwards each label is
// a cost of at most the budget.
template <bool Paths>
void dijkstra(const graph::StreetNetwork& g, const CompiledStreetProfile& p, std::span<const Endpoint> seeds,
              std::uint64_t budget, DirectedState& st) {
  prepare<Paths>(st, g.vertex_count());
  for (const Endpoint& s : seeds)
    if (accept_seed<Paths>(st, s, budget)) st.heap.push({s.millis, s.vertex});
  const auto targets = g.arrays.slot_targets.span();
  const auto edges = g.arrays.slot_edges.span();
  const std::uint32_t* costs = p.costs.data();
  while (!st.heap.empty()) {
    const auto [gc, v] = st.heap.pop();
    if (gc > st.labels[v]) continue;
    const auto [first, end] = checked_slots(g, v);
    for (std::uint32_t s = first; s < end; ++s) {
      const std::uint32_t cost = costs[s];
      if (cost == profile::kForbidden) continue;
      const std::uint64_t c = sat_add(gc, cost);
      if (c > budget) continue;
      const std::uint32_t w = checked_vertex(targets[s], g.vertex_count());
      if (relax<Paths>(st, v, w, edges[s], c, cost)) st.heap.push({c, w});
    }
  }
}

// Follows incoming slots through the reverse adjacency, so each label is the cost from that vertex
// to the nearest endpoint. With paths, the predecessor of u is the vertex it leads to, one step
// closer to the endpoints.
template <bool Paths>
void dijkstra_reverse(const graph::StreetNetwork& g, const CompiledStreetProfile& p,
                      std::span<const Endpoint> endpoints, std::uint64_t budget, DirectedState& st) {
  const graph::ReverseAdjacency& r = g.reverse_adjacency();
  prepare<Paths>(st, g.vertex_count());
  for (const Endpoint& s : endpoints)
    if (accept_seed<Paths>(st, s, budget)) st.heap.push({s.millis, s.vertex});
  const auto edges = g.arrays.slot_edges.span();
  while (!st.heap.empty()) {
    const auto [gc, v] = st.heap.pop();
    if (gc > st.labels[v]) continue;
    for (std::uint32_t i = r.offsets[v]; i < r.offsets[std::size_t{v} + 1]; ++i) {
      const std::uint32_t s = r.slots[i];
      const std::uint32_t cost = p.costs[s];
      if (cost == profile::kForbidden) continue;
      const std::uint64_t c = sat_add(gc, cost);
      if (c > budget) continue;
      const std::uint32_t u = r.sources[i];
      if (relax<Paths>(st, v, u, edges[s], c, cost)) st.heap.push({c, u});
    }
  }
}

}  // namespace

std::optional<std::uint64_t> directed_astar(const graph::StreetNetwork& g, const CompiledStreetProfile& p,
                                            std::span<const Endpoint> seeds, const Snap& destination,
                                            std::optional<std::uint64_t> initial, std::uint64_t budget,
                                            DirectedState& state) {
  return astar<false>(g, p, seeds, destination, initial, budget, state);
}

std::optional<std::uint64_t> directed_astar_with_paths(const graph::StreetNetwork& g, const CompiledStreetProfile& p,
                                                       std::span<const Endpoint> seeds, const Snap& destination,
                                                       std::optional<std::uint64_t> initial, std::uint64_t budget,
                                                       DirectedState& state) {
  return astar<true>(g, p, seeds, destination, initial, budget, state);
}

void directed_dijkstra(const graph::StreetNetwork& g, const CompiledStreetProfile& p, std::span<const Endpoint> seeds,
                       std::uint64_t budget, DirectedState& state) {
  dijkstra<false>(g, p, seeds, budget, state);
}

void directed_dijkstra_with_paths(const graph::StreetNetwork& g, const CompiledStreetProfile& p,
                                  std::span<const Endpoint> seeds, std::uint64_t budget, DirectedState& state) {
  dijkstra<true>(g, p, seeds, budget, state);
}

void directed_dijkstra_reverse(const graph::StreetNetwork& g, const CompiledStreetProfile& p,
                               std::span<const Endpoint> endpoints, std::uint64_t budget, DirectedState& state) {
  dijkstra_reverse<false>(g, p, endpoints, budget, state);
}

void directed_dijkstra_reverse_with_paths(const graph::StreetNetwork& g, const CompiledStreetProfile& p,
                                          std::span<const Endpoint> endpoints, std::uint64_t budget,
                                          DirectedState& state) {
  dijkstra_reverse<true>(g, p, endpoints, budget, state);
}

std::optional<std::uint64_t> arrival_millis(const graph::StreetNetwork& g, const Snap& o, const Snap& d,
                                            const CompiledStreetProfile& p, std::uint64_t budget,
                                            const DirectedState& state) {
  return arrival_millis(g, o, d, directed_egress(g, d, p), p, budget, state);
}

// Combines a direct same-edge trip with the labels of a completed forward search plus each egress
// cost, keeping the cheapest within the budget.
std::optional<std::uint64_t> arrival_millis(const graph::StreetNetwork& g, const Snap& o, const Snap& d,
                                            std::span<const Endpoint> endpoints, const CompiledStreetProfile& p,
                                            std::uint64_t budget, const DirectedState& state) {
  std::optional<std::uint64_t> best;
  if (auto direct = same_edge_millis(g, o, d, p); direct && *direct <= budget) best = direct;
  for (const Endpoint& e : endpoints) {
    if (!state.reached(e.vertex)) continue;
    const std::uint64_t t = sat_add(state.labels[e.vertex], e.millis);
    if (t <= budget && (!best || t < *best)) best = t;
  }
  return best;
}

// Rebuilds the vertex and edge chain behind a known arrival cost. The state must come from a
// search with paths from o's seeds. It returns nullopt when the same-edge trip alone explains the
// cost, since that trip has no chain.
std::optional<WinningRoute> winning_route(const graph::StreetNetwork& g, const Snap& o, const Snap& d,
                                          const CompiledStreetProfile& p, std::uint64_t cost,
                                          const DirectedState& state) {
  if (auto direct = same_edge_millis(g, o, d, p); direct && *direct == cost) return std::nullopt;
  const Endpoints endpoints = directed_egress(g, d, p);
  const Endpoint* exit = nullptr;
  for (const Endpoint& e : endpoints)
    if (state.reached(e.vertex) && sat_add(state.labels[e.vertex], e.millis) == cost) {
      exit = &e;
      break;
    }
  check_invariant(exit != nullptr, "the winning arrival is one of the destination's endpoints");
  WinningRoute route;
  route.vertices.push_back(exit->vertex);
  // Walks predecessors back from the exit until it reaches a seed. The size check ends the walk
  // with an invariant failure if the chain grows longer than a cycle-free chain can be.
  for (std::uint32_t v = exit->vertex; state.previous[v] != kNoPrevious;) {
    const auto [u, e] = state.previous[v];
    route.vertices.push_back(u);
    route.edges.push_back(e);
    check_invariant(route.vertices.size() <= std::size_t{g.vertex_count()} + 1,
                    "predecessor chain exceeds the vertex count");
    v = u;
  }
  // Reversed so that both lists run from origin to destination.
  std::reverse(route.vertices.begin(), route.vertices.end());
  std::reverse(route.edges.begin(), route.edges.end());
  const std::uint32_t root = route.vertices.front();
  const Endpoints seeds = directed_seeds(g, o, p);
  const Endpoint* entry = nullptr;
  // The root must be a seed whose cost equals its label. Its end and the exit's end record which
  // end of the origin and destination edges the route uses.
  for (const Endpoint& s : seeds)
    if (s.vertex == root && s.millis == state.labels[root]) {
      entry = &s;
      break;
    }
  check_invariant(entry != nullptr, "the winning path roots at one of the origin's seeds");
  route.start = entry->end;
  route.finish = exit->end;
  return route;
}

}  // namespace pelmor_core::streets::directed
