/*
 * Computes exact directed travel costs by brute force, so the real searches can be checked against
 * it. The constructor finds, for each edge, the slot that travels it forward and the one that
 * travels it in reverse. It puts each permitted slot's cost into an n-by-n matrix and closes the
 * matrix with Floyd–Warshall. pair() adds each snap's connector, the partial-edge cost to each
 * usable end vertex and the matrix cost between those vertices. It also considers a direct route
 * when both snaps lie on one edge. Graph and profile are held by reference and must outlive the
 * object.
 */
#pragma once
// Brute-force directed costs: all-pairs slot costs, with seeds and endpoints
// priced from the profile's per-slot costs and partials.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "directed_fixtures.hpp"

namespace directed_fixtures {

// Marks unreachable pairs; every sum below checks for it first so additions never wrap.
constexpr std::uint64_t kInf = std::numeric_limits<std::uint64_t>::max();

// Brute force: all-pairs slot costs, then seeds x endpoints and the same-edge route.
class Reference {
 public:
  Reference(const StreetNetwork& g, const CompiledStreetProfile& p) : g_(g), p_(p), n_(g.vertex_count()) {
    // Row-major n-by-n matrix; the size_t product keeps n*n from overflowing 32 bits.
    dist_.assign(std::size_t{n_} * n_, kInf);
    for (std::uint32_t v = 0; v < n_; ++v) at(v, v) = 0;
    fw_.assign(g.edge_count(), kNoSlot);
    rv_.assign(g.edge_count(), kNoSlot);
    for (std::uint32_t v = 0; v < n_; ++v)
      for (std::uint32_t s = g.first_slot(v); s < g.end_slot(v); ++s) {
        // A loop edge has both slots at one vertex: the first found becomes forward, the second
        // reverse.
        const std::uint32_t e = g.arrays.slot_edges[s];
        (v == g.edge_from(e) && fw_[e] == kNoSlot ? fw_[e] : rv_[e]) = s;
        // Forbidden slots stay out of the matrix; parallel edges keep the cheapest direct cost.
        if (p.costs[s] != pelmor_core::streets::profile::kForbidden)
          at(v, g.arrays.slot_targets[s]) = std::min(at(v, g.arrays.slot_targets[s]), std::uint64_t{p.costs[s]});
      }
    for (std::uint32_t k = 0; k < n_; ++k)
      for (std::uint32_t i = 0; i < n_; ++i) {
        // Skipping unreachable i-k pairs saves work and avoids adding to kInf.
        if (at(i, k) == kInf) continue;
        for (std::uint32_t j = 0; j < n_; ++j)
          if (at(k, j) != kInf) at(i, j) = std::min(at(i, j), at(i, k) + at(k, j));
      }
  }

  std::uint64_t vertex_cost(std::uint32_t u, std::uint32_t v) const { return dist_[std::size_t{u} * n_ + v]; }

  // Least cost between two snaps, kInf when unreachable.
  std::uint64_t pair(const Snap& o, const Snap& d) const {
    std::uint64_t best = kInf;
    const std::uint64_t co = conn(o.distance), cd = conn(d.distance);
    if (o.edge == d.edge) best = same_edge(o, d, co + cd);
    for (auto [sv, sc] : sides(o, co, true))
      for (auto [ev, ec] : sides(d, cd, false))
        if (vertex_cost(sv, ev) != kInf) best = std::min(best, sc + vertex_cost(sv, ev) + ec);
    return best;
  }

 private:
  static constexpr std::uint32_t kNoSlot = 4294967295u;
  std::uint64_t& at(std::uint32_t u, std::uint32_t v) { return dist_[std::size_t{u} * n_ + v]; }
  bool ok(std::uint32_t s) const { return s != kNoSlot && p_.costs[s] != pelmor_core::streets::profile::kForbidden; }
  // Connector milliseconds rounded up, e.g. 2.0 m at connector_speed 1.0 gives 2000.
  std::uint64_t conn(double m) const { return static_cast<std::uint64_t>(std::ceil(m / p_.definition.connector_speed * 1000.0)); }

  // Cost of share x of slot s; `leaving` = the share ends at the slot's end vertex.
  std::uint64_t share(std::uint32_t s, double x, bool at_start, bool at_end) const {
    // Without partials the cost is prorated and rounded up: x = 0.5 of a 100000 cost gives 50000.
    // With partials only the middle part is prorated, and each delay is added whole when the share
    // touches that end.
    if (!p_.car_partials) return static_cast<std::uint64_t>(std::ceil(x * p_.costs[s]));
    const auto& c = *p_.car_partials;
    std::uint64_t out = static_cast<std::uint64_t>(std::ceil(x * c.middle[s]));
    if (at_start) out += c.start_delay[s];
    if (at_end) out += c.end_delay[s];
    return out;
  }

  // (vertex, cost) of leaving an origin snap (from) or reaching a destination snap.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> sides(const Snap& s, std::uint64_t c, bool origin) const {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
    const std::uint32_t a = g_.edge_from(s.edge), b = g_.edge_to(s.edge);
    const double f = s.fraction;
    // At f = 0 the snap sits on a and only the connector counts. Otherwise an origin reaches a
    // over the reverse slot for share f, and a destination is reached from a over the forward
    // slot.
    if (f == 0.0)
      out.emplace_back(a, c);
    else if (origin ? ok(rv_[s.edge]) : ok(fw_[s.edge]))
      out.emplace_back(a, c + (origin ? share(rv_[s.edge], f, f >= 1.0, true) : share(fw_[s.edge], f, true, f >= 1.0)));
    // Mirror case for b, using share 1 - f, with the start or end delay flagged when f is 0.
    if (f == 1.0)
      out.emplace_back(b, c);
    else if (origin ? ok(fw_[s.edge]) : ok(rv_[s.edge]))
      out.emplace_back(b, c + (origin ? share(fw_[s.edge], 1.0 - f, f <= 0.0, true)
                                      : share(rv_[s.edge], 1.0 - f, true, f <= 0.0)));
    return out;
  }

  std::uint64_t same_edge(const Snap& o, const Snap& d, std::uint64_t r) const {
    if (d.fraction == o.fraction) return r;
    const bool forward = o.fraction < d.fraction;
    if (rv_[o.edge] == kNoSlot && !forward) return kInf;
    const std::uint32_t s = forward ? fw_[o.edge] : rv_[o.edge];
    if (!ok(s)) return kInf;
    // A start delay applies only if the origin sits at the slot's start vertex, an end delay only
    // if the destination sits at its end: 0.2 to 0.7 forward on a 100000 slot adds 50000 and no
    // delay.
    return r + share(s, std::fabs(d.fraction - o.fraction), o.fraction == (forward ? 0.0 : 1.0),
                     d.fraction == (forward ? 1.0 : 0.0));
  }

  const StreetNetwork& g_;
  const CompiledStreetProfile& p_;
  std::uint32_t n_;
  std::vector<std::uint64_t> dist_;
  // Per edge, the slot travelling it from its from vertex and the one travelling it back; kNoSlot
  // if none was found.
  std::vector<std::uint32_t> fw_, rv_;
};

}  // namespace directed_fixtures
