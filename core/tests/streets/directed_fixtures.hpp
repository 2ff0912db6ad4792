/*
 * Builds reproducible random inputs for the directed street search tests; every draw comes from a
 * caller-seeded mt19937_64, so one seed always yields the same graph, profile or snap.
 * random_directed fills an AttributedGraph edge by edge, pushing one value into each attribute
 * vector per edge added to the payload, and build hands those vectors to new_multimodal as a
 * MultimodalInput. compiled and build both turn a refusal into a thrown runtime_error, which fails
 * the calling test with the message. random_profile draws multiplier tables of 27, 17 and 9
 * entries, the same ranges random_directed uses for highway, surface and smoothness bytes.
 */
#pragma once
// Random one-way street graphs with attributes and car data, random street
// profiles and random snaps for the directed search tests.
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

// Each vector holds one entry per edge, in the order add appends edges to base, so all of them
// must stay as long as base's edge list for build to pair them correctly.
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

// A compiled profile; a refusal stops the test with its message.
inline CompiledStreetProfile compiled(const StreetNetwork& g, const StreetProfileDefinition& d) {
  auto p = pelmor_core::streets::profile::compile_profile(g, d);
  if (!p) throw std::runtime_error(pelmor_core::streets::profile::message(p.error()));
  return std::move(*p);
}

// Only one wrap is applied, so the input must lie within 360 degrees of the range: 181 becomes
// -179, but 541 would become 181.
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
  // Vertex r*side+c sits at row r, column c; with side 8 that is 64 vertices.
  p.vertex_count = side * side;
  std::vector<std::pair<double, double>> pos(p.vertex_count);
  for (std::uint32_t r = 0; r < side; ++r)
    for (std::uint32_t c = 0; c < side; ++c)
      pos[r * side + c] = {wrap_lon(lon0 + (c + 0.6 * unit(rng) - 0.3) * 0.001),
                           lat0 + (r + 0.6 * unit(rng) - 0.3) * 0.001};
  auto metres = [&](std::uint32_t u, std::uint32_t v) {
    // A flat approximation of 84000 m per degree of longitude and 111000 per degree of latitude;
    // the longitude difference is wrapped so a pair straddling ±180 is measured the short way.
    const double dx = wrap_lon(pos[u].first - pos[v].first) * 84000.0, dy = (pos[u].second - pos[v].second) * 111000.0;
    return std::sqrt(dx * dx + dy * dy);
  };
  auto add = [&](std::uint32_t u, std::uint32_t v, double len) {
    p.add(u, v, len, {pos[u], pos[v]});
    // The modulus of 27, 17 and 9 keeps every byte inside the multiplier tables random_profile
    // builds.
    a.highway.push_back(static_cast<std::uint8_t>(rng() % 27));
    a.surface.push_back(static_cast<std::uint8_t>(rng() % 17));
    a.smoothness.push_back(static_cast<std::uint8_t>(rng() % 9));
    std::uint16_t f = 0;
    // Bit 1 and bit 0x80 are each set independently on about one edge in ten.
    if (unit(rng) < 0.1) f |= 1;
    if (unit(rng) < 0.1) f |= 0x80;
    a.flags.push_back(f);
    auto access = [&] {
      const double x = unit(rng);
      // About 20% of directions get 0, 10% a random value in 0..31 and the remaining 70% get 31.
      return static_cast<std::uint8_t>(x < 0.2 ? 0 : (x < 0.3 ? rng() % 32 : 31));
    };
    a.access_fw.push_back(access());
    a.access_rv.push_back(access());
    a.facility_fw.push_back(0);
    a.facility_rv.push_back(0);
    // Speeds are uniform in [15, 105), drawn separately for each direction.
    a.speeds_fw.push_back(static_cast<float>(15.0 + 90.0 * unit(rng)));
    a.speeds_rv.push_back(static_cast<float>(15.0 + 90.0 * unit(rng)));
    a.junctions_fw.push_back(static_cast<std::uint8_t>(rng() % 5));
    a.junctions_rv.push_back(static_cast<std::uint8_t>(rng() % 5));
  };
  for (std::uint32_t r = 0; r < side; ++r)
    for (std::uint32_t c = 0; c < side; ++c) {
      const std::uint32_t v = r * side + c;
      // Candidates are the right and lower neighbours; on the last column or row the candidate
      // equals v and is skipped, and each real candidate is dropped with probability 0.1.
      for (std::uint32_t w : {c + 1 < side ? v + 1 : v, r + 1 < side ? v + side : v}) {
        if (w == v || unit(rng) > 0.9) continue;
        // Lengths are never shorter than the straight-line distance and at most 30% longer, which
        // keeps the coordinates and lengths consistent.
        const double len = metres(v, w) * (1.0 + 0.3 * unit(rng));
        // A coin flip picks the stored direction, so grid edges run both ways across the graph.
        if (unit(rng) < 0.5)
          add(v, w, len);
        else
          add(w, v, len);
      }
    }
  std::uniform_int_distribution<std::uint32_t> vertex(0, p.vertex_count - 1);
  // side/2 extra edges join random vertex pairs, four for side 8; when u equals v the edge is a
  // zero-length loop.
  for (std::uint32_t i = 0; i < side / 2; ++i) {
    const std::uint32_t u = vertex(rng), v = vertex(rng);
    add(u, v, u == v ? 0.0 : metres(u, v) * (1.0 + unit(rng)));
  }
  return a;
}

// Multipliers are uniform in [0.5, 1.5).
inline std::vector<double> random_table(std::mt19937_64& rng, std::size_t n) {
  std::uniform_real_distribution<double> m(0.5, 1.5);
  std::vector<double> t(n);
  for (double& x : t) x = m(rng);
  return t;
}

// A random profile of the given mode; car profiles get a random delay model half the time.
inline StreetProfileDefinition random_profile(std::mt19937_64& rng, std::uint8_t mode) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // The flat speed is drawn in [1, 6).
  StreetProfileDefinition d = pelmor_core::streets::profile::flat("random", mode, "test", 1.0 + 5.0 * unit(rng));
  d.connector_speed = 0.5 + 2.0 * unit(rng);
  d.flagged_speed = 1.0 + 4.0 * unit(rng);
  d.highway_multipliers = random_table(rng, 27);
  d.surface_multipliers = random_table(rng, 17);
  d.smoothness_multipliers = random_table(rng, 9);
  d.max_speed = 1000.0;
  // The car delay model is attached with probability 0.7, and only when mode equals kCarMode.
  if (mode == pelmor_core::streets::profile::kCarMode && unit(rng) < 0.7) {
    pelmor_core::streets::profile::CarCostModel m;
    m.code4_share_fast = unit(rng);
    m.code4_share_slow = unit(rng);
    m.free_flow_flagged = 0.8 + 0.4 * unit(rng);
    m.free_flow_other = 0.8 + 0.4 * unit(rng);
    m.group_delays = {10.0 * unit(rng), 10.0 * unit(rng), 10.0 * unit(rng)};
    // One group in 0..2 per highway class, 27 in all, matching the group_delays entries.
    for (int i = 0; i < 27; ++i) m.class_groups.push_back(static_cast<std::uint8_t>(rng() % 3));
    d.car_model = m;
  }
  return d;
}

// A random point on a random edge: fraction 0, 1 or inside, a connector of up to 30 m.
inline Snap random_snap(std::mt19937_64& rng, const StreetNetwork& g) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double x = unit(rng);
  // Fraction is 0 with probability 0.1, 1 with probability 0.1, otherwise uniform inside the edge.
  const double f = x < 0.1 ? 0.0 : (x < 0.2 ? 1.0 : unit(rng));
  // The graph must have at least one edge for the modulus; the connector is 0 for about one snap
  // in five, otherwise up to 30 m.
  return {static_cast<std::uint32_t>(rng() % g.edge_count()), f, unit(rng) < 0.2 ? 0.0 : 30.0 * unit(rng)};
}

}  // namespace directed_fixtures
