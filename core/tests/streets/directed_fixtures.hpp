#pragma once
// Random one-way street graphs with attributes and car data, random street
// profiles over them, and a brute-force reference for directed costs:
// all-pairs shortest slot costs with seeds and endpoints priced from the
// profile's per-slot costs and partials.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "pelmor_core/streets/profile.hpp"
#include "pelmor_core/streets/snap.hpp"
#include "street_fixtures.hpp"

namespace directed_fixtures {

using pelmor_core::streets::Snap;
using pelmor_core::streets::graph::MultimodalInput;
using pelmor_core::streets::graph::StreetNetwork;
using pelmor_core::streets::profile::CompiledStreetProfile;
using pelmor_core::streets::profile::StreetProfileDefinition;

struct AttributedGraph {
  street_fixtures::Payload base;
  std::vector<std::uint8_t> highway, surface, smoothness, access_fw, access_rv, facility_fw, facility_rv;
  std::vector<std::uint16_t> flags;
  std::vector<float> speeds_fw, speeds_rv;
  std::vector<std::uint8_t> junctions_fw, junctions_rv;

  StreetNetwork build() const {
    MultimodalInput in{highway, surface, smoothness, flags, access_fw, access_rv, facility_fw, facility_rv,
                       pelmor_core::streets::graph::CarInput{speeds_fw, speeds_rv, junctions_fw, junctions_rv}};
    auto g = pelmor_core::streets::graph::new_multimodal(base.payload(&in));
    if (!g) throw std::runtime_error(g.error().message());
    return std::move(*g);
  }
};

inline double wrap_lon(double lon) { return lon > 180.0 ? lon - 360.0 : (lon < -180.0 ? lon + 360.0 : lon); }

// A jittered side x side grid starting at longitude lon0 (wrapped at ±180),
// edges in random direction with random access bytes (some one-way, some
// closed), a few long chords and loops, and random classes and car data.
inline AttributedGraph random_directed(std::uint32_t side, std::uint64_t seed, double lon0 = -73.99,
                                       double lat0 = 40.75) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  AttributedGraph a;
  auto& p = a.base;
  p.vertex_count = side * side;
  std::vector<std::pair<double, double>> pos(p.vertex_count);
  for (std::uint32_t r = 0; r < side; ++r)
    for (std::uint32_t c = 0; c < side; ++c)
      pos[r * side + c] = {wrap_lon(lon0 + (c + 0.6 * unit(rng) - 0.3) * 0.001),
                           lat0 + (r + 0.6 * unit(rng) - 0.3) * 0.001};
  auto metres = [&](std::uint32_t u, std::uint32_t v) {
    const double dx = wrap_lon(pos[u].first - pos[v].first) * 84000.0, dy = (pos[u].second - pos[v].second) * 111000.0;
    return std::sqrt(dx * dx + dy * dy);
  };
  auto add = [&](std::uint32_t u, std::uint32_t v, double len) {
    p.add(u, v, len, {pos[u], pos[v]});
    a.highway.push_back(static_cast<std::uint8_t>(rng() % 27));
    a.surface.push_back(static_cast<std::uint8_t>(rng() % 17));
    a.smoothness.push_back(static_cast<std::uint8_t>(rng() % 9));
    std::uint16_t f = 0;
    if (unit(rng) < 0.1) f |= 1;
    if (unit(rng) < 0.1) f |= 0x80;
    a.flags.push_back(f);
    auto access = [&] {
      const double x = unit(rng);
      return static_cast<std::uint8_t>(x < 0.2 ? 0 : (x < 0.3 ? rng() % 32 : 31));
    };
    a.access_fw.push_back(access());
    a.access_rv.push_back(access());
    a.facility_fw.push_back(0);
    a.facility_rv.push_back(0);
    a.speeds_fw.push_back(static_cast<float>(15.0 + 90.0 * unit(rng)));
    a.speeds_rv.push_back(static_cast<float>(15.0 + 90.0 * unit(rng)));
    a.junctions_fw.push_back(static_cast<std::uint8_t>(rng() % 5));
    a.junctions_rv.push_back(static_cast<std::uint8_t>(rng() % 5));
  };
  for (std::uint32_t r = 0; r < side; ++r)
    for (std::uint32_t c = 0; c < side; ++c) {
      const std::uint32_t v = r * side + c;
      for (std::uint32_t w : {c + 1 < side ? v + 1 : v, r + 1 < side ? v + side : v}) {
        if (w == v || unit(rng) > 0.9) continue;
        const double len = metres(v, w) * (1.0 + 0.3 * unit(rng));
        if (unit(rng) < 0.5)
          add(v, w, len);
        else
          add(w, v, len);
      }
    }
  std::uniform_int_distribution<std::uint32_t> vertex(0, p.vertex_count - 1);
  for (std::uint32_t i = 0; i < side / 2; ++i) {
    const std::uint32_t u = vertex(rng), v = vertex(rng);
    add(u, v, u == v ? 0.0 : metres(u, v) * (1.0 + unit(rng)));
  }
  return a;
}

inline std::vector<double> random_table(std::mt19937_64& rng, std::size_t n) {
  std::uniform_real_distribution<double> m(0.5, 1.5);
  std::vector<double> t(n);
  for (double& x : t) x = m(rng);
  return t;
}

// A random profile of the given mode; car profiles get a random delay model half the time.
inline StreetProfileDefinition random_profile(std::mt19937_64& rng, std::uint8_t mode) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  StreetProfileDefinition d = pelmor_core::streets::profile::flat("random", mode, "test", 1.0 + 5.0 * unit(rng));
  d.connector_speed = 0.5 + 2.0 * unit(rng);
  d.flagged_speed = 1.0 + 4.0 * unit(rng);
  d.highway_multipliers = random_table(rng, 27);
  d.surface_multipliers = random_table(rng, 17);
  d.smoothness_multipliers = random_table(rng, 9);
  d.max_speed = 1000.0;
  if (mode == pelmor_core::streets::profile::kCarMode && unit(rng) < 0.7) {
    pelmor_core::streets::profile::CarCostModel m;
    m.code4_share_fast = unit(rng);
    m.code4_share_slow = unit(rng);
    m.free_flow_flagged = 0.8 + 0.4 * unit(rng);
    m.free_flow_other = 0.8 + 0.4 * unit(rng);
    m.group_delays = {10.0 * unit(rng), 10.0 * unit(rng), 10.0 * unit(rng)};
    for (int i = 0; i < 27; ++i) m.class_groups.push_back(static_cast<std::uint8_t>(rng() % 3));
    d.car_model = m;
  }
  return d;
}

// A random point on a random edge: fraction 0, 1 or inside, a connector of up to 30 m.
inline Snap random_snap(std::mt19937_64& rng, const StreetNetwork& g) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double x = unit(rng);
  const double f = x < 0.1 ? 0.0 : (x < 0.2 ? 1.0 : unit(rng));
  return {static_cast<std::uint32_t>(rng() % g.edge_count()), f, unit(rng) < 0.2 ? 0.0 : 30.0 * unit(rng)};
}

constexpr std::uint64_t kInf = std::numeric_limits<std::uint64_t>::max();

// Brute force: all-pairs slot costs, then seeds x endpoints and the same-edge route.
class Reference {
 public:
  Reference(const StreetNetwork& g, const CompiledStreetProfile& p) : g_(g), p_(p), n_(g.vertex_count()) {
    dist_.assign(std::size_t{n_} * n_, kInf);
    for (std::uint32_t v = 0; v < n_; ++v) at(v, v) = 0;
    fw_.assign(g.edge_count(), kNoSlot);
    rv_.assign(g.edge_count(), kNoSlot);
    for (std::uint32_t v = 0; v < n_; ++v)
      for (std::uint32_t s = g.first_slot(v); s < g.end_slot(v); ++s) {
        const std::uint32_t e = g.arrays.slot_edges[s];
        (v == g.edge_from(e) && fw_[e] == kNoSlot ? fw_[e] : rv_[e]) = s;
        if (p.costs[s] != pelmor_core::streets::profile::kForbidden)
          at(v, g.arrays.slot_targets[s]) = std::min(at(v, g.arrays.slot_targets[s]), std::uint64_t{p.costs[s]});
      }
    for (std::uint32_t k = 0; k < n_; ++k)
      for (std::uint32_t i = 0; i < n_; ++i) {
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
  std::uint64_t conn(double m) const { return static_cast<std::uint64_t>(std::ceil(m / p_.definition.connector_speed * 1000.0)); }

  // Cost of share x of slot s; `leaving` = the share ends at the slot's end vertex.
  std::uint64_t share(std::uint32_t s, double x, bool at_start, bool at_end) const {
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
    if (f == 0.0)
      out.emplace_back(a, c);
    else if (origin ? ok(rv_[s.edge]) : ok(fw_[s.edge]))
      out.emplace_back(a, c + (origin ? share(rv_[s.edge], f, f >= 1.0, true) : share(fw_[s.edge], f, true, f >= 1.0)));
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
    return r + share(s, std::fabs(d.fraction - o.fraction), o.fraction == (forward ? 0.0 : 1.0),
                     d.fraction == (forward ? 1.0 : 0.0));
  }

  const StreetNetwork& g_;
  const CompiledStreetProfile& p_;
  std::uint32_t n_;
  std::vector<std::uint64_t> dist_;
  std::vector<std::uint32_t> fw_, rv_;
};

}  // namespace directed_fixtures
