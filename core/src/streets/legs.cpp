// Metres, prices, pieces and lines of directed street legs.
#include "pelmor_core/streets/legs.hpp"

#include <algorithm>
#include <cmath>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/streets/geo.hpp"

namespace pelmor_core::streets::directed {

namespace {

constexpr const char* kSameEdge = "the same-edge route is permitted under the same mode";

double length_of(const graph::StreetNetwork& g, std::uint32_t edge) { return g.arrays.edge_lengths[edge]; }

// Subtracts but floors at zero, so connector time larger than an endpoint's time yields 0 instead
// of wrapping around.
std::uint64_t floored_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The route's entry seed and exit endpoint under a profile.
std::pair<Endpoint, Endpoint> route_ends(const graph::StreetNetwork& g, const Snap& o, const Snap& d,
                                         const WinningRoute& route, const CompiledStreetProfile& p) {
  // Recomputes the origin's seeds and the destination's egress endpoints under p, then picks the
  // ones that match the route's first vertex and start and its last vertex and finish. The
  // pointers refer into the local seeds and endpoints, which is why copies are returned.
  const Endpoint* entry = nullptr;
  const Endpoints seeds = directed_seeds(g, o, p);
  for (const Endpoint& s : seeds)
    if (s.vertex == route.vertices.front() && s.end == route.start) {
      entry = &s;
      break;
    }
  check_invariant(entry != nullptr, "the route's entry seed is permitted under the same mode");
  const Endpoint* exit = nullptr;
  const Endpoints endpoints = directed_egress(g, d, p);
  for (const Endpoint& e : endpoints)
    if (e.vertex == route.vertices.back() && e.end == route.finish) {
      exit = &e;
      break;
    }
  check_invariant(exit != nullptr, "the route's exit is permitted under the same mode");
  return {*entry, *exit};
}

// Prices the k-th arc, counting from 1: from vertices[k-1] to vertices[k] along edges[k-1], looked
// up through its adjacency slot in p.costs.
std::uint64_t arc_cost(const graph::StreetNetwork& g, const WinningRoute& route, std::size_t k,
                       const CompiledStreetProfile& p) {
  return p.costs[arc_slot(g, route.vertices[k - 1], route.vertices[k], route.edges[k - 1])];
}

void append(std::vector<paths::Point>& out, const std::vector<paths::Point>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

}  // namespace

// Adds edge lengths along the route. The memo maps a vertex to the running total at that vertex,
// and a hit replaces the running sum with the stored value, so chains that pass through a memoised
// vertex reuse its total. Example: edges of 10 m and 20 m from v0 via v1 to v2 store v1 = 10 and
// v2 = 30, and return 30.
double chain_meters(const graph::StreetNetwork& g, const std::vector<std::uint32_t>& vertices,
                    const std::vector<std::uint32_t>& edges, MetresMemo& memo) {
  double sum = 0.0;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const std::uint32_t w = vertices[i + 1];
    if (auto it = memo.find(w); it != memo.end()) {
      sum = it->second;
    } else {
      sum += length_of(g, edges[i]);
      memo.emplace(w, sum);
    }
  }
  return sum;
}

std::pair<double, double> suffix_meters(const graph::StreetNetwork& g, std::uint32_t v,
                                        std::span<const Endpoint> endpoints, const DirectedState& state,
                                        SuffixMemo& memo) {
  // Follows state.previous from v until it reaches a memoised vertex or a root, meaning a vertex
  // with no predecessor. A root must be a destination endpoint whose millis equal the vertex's
  // label, and finish is taken from that endpoint's end. The walk then unwinds to give each
  // visited vertex its metres to the root.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> walked;
  double metres = 0.0, finish = 0.0;
  for (std::uint32_t cur = v;;) {
    if (auto it = memo.find(cur); it != memo.end()) {
      std::tie(metres, finish) = it->second;
      break;
    }
    const auto [next, e] = state.previous[cur];
    if (next == kNone && e == kNone) {
      const Endpoint* root = nullptr;
      for (const Endpoint& x : endpoints)
        if (x.vertex == cur && x.millis == state.labels[cur]) {
          root = &x;
          break;
        }
      check_invariant(root != nullptr, "the chain roots at one of the destination's arrival offsets");
      metres = 0.0;
      finish = root->end;
      memo.emplace(cur, std::pair{metres, finish});
      break;
    }
    walked.emplace_back(cur, e);
    // The walk can hold at most vertex_count + 1 steps, so a longer walk means the predecessor
    // chain loops.
    check_invariant(walked.size() <= std::size_t{g.vertex_count()} + 1, "predecessor chain exceeds the vertex count");
    cur = next;
  }
  // Unwinding from the root outward lets each vertex's metres include every edge between it and
  // the root.
  for (auto it = walked.rbegin(); it != walked.rend(); ++it) {
    metres += length_of(g, it->second);
    memo[it->first] = {metres, finish};
  }
  return {metres, finish};
}

// With no route, origin and destination share one edge and the direct time is used. Otherwise the
// total is the entry seed's millis plus every arc cost plus the exit's millis, with saturating
// adds.
std::uint64_t route_millis(const graph::StreetNetwork& g, const Snap& o, const Snap& d,
                           const std::optional<WinningRoute>& route, const CompiledStreetProfile& p) {
  if (!route) {
    const auto direct = same_edge_millis(g, o, d, p);
    check_invariant(direct.has_value(), kSameEdge);
    return *direct;
  }
  const auto [entry, exit] = route_ends(g, o, d, *route, p);
  std::uint64_t total = entry.millis;
  for (std::size_t k = 1; k <= route->edges.size(); ++k) total = sat_add(total, arc_cost(g, *route, k, p));
  return sat_add(total, exit.millis);
}

// Returns timed pieces in travel order: the partial origin edge, each whole arc, and the partial
// destination edge. The fraction covered is |snap - route end|; for example, o.fraction 0.25 with
// a start of 1.0 gives 0.75. Connector time co and cd is subtracted (floored at 0) from the
// endpoint times, so that a piece's seconds cover the street only.
std::vector<TimedPiece> route_edges(const graph::StreetNetwork& g, const Snap& o, const Snap& d,
                                    const std::optional<WinningRoute>& route, const CompiledStreetProfile& p) {
  const std::uint64_t co = connector_millis(p, o.distance), cd = connector_millis(p, d.distance);
  std::vector<TimedPiece> pieces;
  if (!route) {
    const auto direct = same_edge_millis(g, o, d, p);
    check_invariant(direct.has_value(), kSameEdge);
    pieces.push_back({o.edge, std::fabs(d.fraction - o.fraction),
                      static_cast<double>(floored_sub(*direct, sat_add(co, cd))) / 1000.0});
    return pieces;
  }
  const auto [entry, exit] = route_ends(g, o, d, *route, p);
  pieces.reserve(route->edges.size() + 2);
  pieces.push_back({o.edge, std::fabs(o.fraction - route->start), static_cast<double>(floored_sub(entry.millis, co)) / 1000.0});
  for (std::size_t k = 1; k <= route->edges.size(); ++k)
    pieces.push_back({route->edges[k - 1], 1.0, static_cast<double>(arc_cost(g, *route, k, p)) / 1000.0});
  pieces.push_back({d.edge, std::fabs(d.fraction - route->finish), static_cast<double>(floored_sub(exit.millis, cd)) / 1000.0});
  return pieces;
}

StreetLeg assemble_leg(const graph::StreetNetwork& g, const Snap& o, const Snap& d,
                       const CompiledStreetProfile& search_profile, const CompiledStreetProfile* time_profile,
                       std::pair<double, double> origin_point, std::pair<double, double> destination_point,
                       std::uint64_t cost, const DirectedState& state, MetresMemo& memo) {
  const std::optional<WinningRoute> route = winning_route(g, o, d, search_profile, cost, state);
  StreetLeg leg;
  // Geometry runs from the given origin point, through the snapped point and the edge slices, to
  // the snapped and given destination points. Each given pair is passed to Point with its two
  // elements swapped.
  std::vector<paths::Point> points{{origin_point.second, origin_point.first}, paths::point_at(g, o.edge, o.fraction)};
  if (!route) {
    leg.street_meters = length_of(g, o.edge) * std::fabs(d.fraction - o.fraction);
    append(points, paths::edge_slice(g, o.edge, o.fraction, d.fraction));
  } else {
    leg.street_meters = chain_meters(g, route->vertices, route->edges, memo) +
                        (std::fabs(o.fraction - route->start) * length_of(g, o.edge) +
                         std::fabs(d.fraction - route->finish) * length_of(g, d.edge));
    append(points, paths::edge_slice(g, o.edge, o.fraction, route->start));
    for (std::size_t k = 1; k <= route->edges.size(); ++k) {
      const std::uint32_t e = route->edges[k - 1];
      // The edge is traversed from its from-vertex when the route enters there; otherwise the
      // slice is taken from 1 back to 0.
      const bool along = route->vertices[k - 1] == g.edge_from(e);
      append(points, paths::edge_slice(g, e, along ? 0.0 : 1.0, along ? 1.0 : 0.0));
    }
    append(points, paths::edge_slice(g, d.edge, route->finish, d.fraction));
  }
  points.push_back(paths::point_at(g, d.edge, d.fraction));
  points.emplace_back(destination_point.second, destination_point.first);
  // When a time profile is given it prices the leg and its pieces. Otherwise the search cost and
  // the search profile are reused.
  const CompiledStreetProfile& pricing = time_profile ? *time_profile : search_profile;
  const std::uint64_t ms = time_profile ? route_millis(g, o, d, route, *time_profile) : cost;
  // Adjacent slices share their end points, so consecutive duplicates are removed.
  leg.coordinates = geo::dedup_consecutive(std::move(points));
  leg.edges = route_edges(g, o, d, route, pricing);
  leg.connector_meters = connector_metres(o.distance) + connector_metres(d.distance);
  leg.seconds = whole_seconds(ms);
  return leg;
}

std::optional<StreetLeg> directed_leg(const graph::StreetNetwork& g, const Snap& o, const Snap& d,
                                      const CompiledStreetProfile& p, std::pair<double, double> origin_point,
                                      std::pair<double, double> destination_point, double max_seconds) {
  // Returns nullopt when max_seconds yields no millisecond budget, or when the search finds no
  // cost within that budget.
  const auto budget = millis_budget(max_seconds);
  if (!budget) return std::nullopt;
  const Endpoints seeds = directed_seeds(g, o, p);
  const auto initial = same_edge_millis(g, o, d, p);
  // The borrowed state is held until assemble_leg returns, because winning_route and suffix reads
  // depend on its labels and predecessors.
  auto state = borrow_directed_state();
  const auto cost = directed_astar_with_paths(g, p, seeds, d, initial, *budget, *state);
  if (!cost) return std::nullopt;
  MetresMemo memo;
  return assemble_leg(g, o, d, p, nullptr, origin_point, destination_point, *cost, *state, memo);
}

}  // namespace pelmor_core::streets::directed
