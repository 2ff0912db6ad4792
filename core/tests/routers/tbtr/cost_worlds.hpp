#pragma once
// Cost worlds for the trip-based cost tests: random distances, shapes,
// factors and fares over a random network, a hand-made bus-and-tram fixture,
// and the exact comparison of two cost rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fares/random_fares.hpp"
#include "fifo_networks.hpp"
#include "pelmor_core/fares/tables.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_core/routers/raptor/costs.hpp"
#include "pelmor_core/routers/tbtr/engine.hpp"

namespace pelmor_test {

using namespace pelmor_core::routers::raptor::costs;
using pelmor_core::fares::FareTables;
using pelmor_core::fares::RuleFares;
using pelmor_core::fares::ZoneFares;
using pelmor_core::geometry::LegGeometry;
using pelmor_core::geometry::Polyline;
using pelmor_core::geometry::TripDistances;
using pelmor_core::geometry::TripGeometry;
using pelmor_core::geometry::TripPositions;
using pelmor_core::routers::tbtr::engine::TbtrEngine;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline bool same(double a, double b) { return std::isnan(a) ? std::isnan(b) : a == b; }

inline void expect_same_row(const CostRow& want, const CostRow& got, const std::string& what) {
  EXPECT_EQ(want.to, got.to) << what;
  EXPECT_EQ(want.access_stop, got.access_stop) << what;
  EXPECT_EQ(want.egress_stop, got.egress_stop) << what;
  EXPECT_EQ(want.travel_time, got.travel_time) << what;
  EXPECT_EQ(want.rides, got.rides) << what;
  EXPECT_EQ(got.rental_transfers, 0u) << what;
  EXPECT_EQ(got.rental_minutes, 0u) << what;
  EXPECT_EQ(got.rental_distance, 0.0) << what;
  EXPECT_TRUE(same(want.transit_distance, got.transit_distance)) << what << ": " << want.transit_distance << " vs "
                                                                 << got.transit_distance;
  EXPECT_TRUE(same(want.walk_distance, got.walk_distance)) << what << ": " << want.walk_distance << " vs "
                                                           << got.walk_distance;
  EXPECT_TRUE(same(want.emissions, got.emissions)) << what << ": " << want.emissions << " vs " << got.emissions;
  EXPECT_TRUE(same(want.fare, got.fare)) << what << ": " << want.fare << " vs " << got.fare;
  EXPECT_EQ(want.geometry, got.geometry) << what;
  EXPECT_EQ(want.pieces, got.pieces) << what;
}

// Distances, shapes, factors (some NaN) and fares for every trip of a network.
struct CostWorld {
  std::vector<double> factors;
  TripGeometry distances;
  LegGeometry shapes;
  FareTables fares;

  CostInputs inputs(bool with_fares, bool geometries) const {
    return CostInputs{factors, &shapes, with_fares ? &fares : nullptr, &distances, geometries, false};
  }
};

inline CostWorld cost_world(const Timetable& tt, std::mt19937_64& rng, bool rule_fares) {
  auto uni = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
  std::uint32_t routes = 0;
  for (const auto p : tt.patterns()) routes = std::max(routes, tt.pattern_tag[p].value + 1);
  std::vector<TripDistances> rows;
  std::vector<Polyline> lines;
  std::vector<TripPositions> positions;
  CostWorld w;
  for (std::uint32_t t = 0; t < tt.trip_count(); ++t) {
    const std::uint32_t stops = tt.pattern_stop_count(tt.trip_pattern[TripIdx(t)]);
    std::vector<float> d;
    Polyline line;
    std::vector<double> at;
    float metres = float(uni(0, 50));
    for (std::uint32_t i = 0; i < stops; ++i) {
      d.push_back(metres);
      metres += float(uni(0, 4000)) * 0.25f;
      line.longitudes.push_back(double(uni(0, 1000)) / 100.0);
      line.latitudes.push_back(double(uni(0, 1000)) / 100.0);
      line.measures.push_back(double(i));
      at.push_back(double(i));
    }
    rows.push_back(TripDistances{TripIdx(t), std::move(d)});
    lines.push_back(std::move(line));
    positions.push_back(TripPositions{TripIdx(t), t, std::move(at)});
    w.factors.push_back(uni(0, 9) == 0 ? kNaN : double(uni(0, 200)));
  }
  w.distances = *TripGeometry::from_trips(tt, std::move(rows));
  w.shapes = *LegGeometry::make(tt, lines, std::move(positions));
  w.fares = random_fares(rng, routes, tt.stop_count, rule_fares);
  return w;
}

inline AccessMetres random_access_metres(std::mt19937_64& rng, const Request& rq) {
  AccessMetres m;
  for (const auto& [stop, seconds] : rq.access)
    if (std::uniform_int_distribution<int>(0, 3)(rng)) m[stop] = double(seconds) * 1.25 + 0.5;
  return m;
}

// A 08:00 -> B 08:10 by bus (route 0); a footpath B -> C (120 s, 150 m);
// C 08:20 -> D 08:30 -> E 08:40 by tram (route 1), running on the date or as
// a trip of the day before (its stored times 24 hours later); a footpath
// E -> F (60 s, 80 m).  F has no fare zone, so a zone price is NaN exactly
// when a fare leg alights there.  Bus 100 g/pkm over 1000 m, tram 50 g/pkm
// over 5000 m; bus 2.0, tram 3.0, bus then tram within an hour 4.0.
inline constexpr std::uint32_t A = 0, B = 1, C = 2, D = 3, E = 4, F = 5;

struct Fixture {
  Timetable tt;
  Transfers tr = footpaths(6, {{StopIdx(B), StopIdx(C), 120, 150.0}, {StopIdx(E), StopIdx(F), 60, 80.0}});
  TripIdx bus, tram;
  TripGeometry distances;
  LegGeometry shapes;
  std::vector<double> factors = std::vector<double>(2);
  FareTables rules{RuleFares{{0, 1}, {2.0, 3.0}, {false, false}, {false, false}, {kNaN, 4.0, kNaN, kNaN}, 1,
                             3600.0, kNaN}};
  FareTables zones{ZoneFares{{0, 0, 0, 0, 0, pelmor_core::fares::kNoZone}, {{2.5, 1, 7200.0, 3}}}};
  std::optional<TbtrEngine> engine;
  AccessMetres access{{StopIdx(A), 75.0}};

  explicit Fixture(bool tram_previous_day) {
    const std::uint32_t shift = tram_previous_day ? 86400 : 0;
    tt = build(6, {{{A, B}, 0, {{at({hms(8, 0), hms(8, 10)}), 0, 1}}},
                   {{C, D, E}, 1, {{at({hms(8, 20) + shift, hms(8, 30) + shift, hms(8, 40) + shift}),
                                    tram_previous_day ? 1u : 0u, 2}}}});
    bus = trip_with_source(tt, 1);
    tram = trip_with_source(tt, 2);
    distances = *TripGeometry::from_trips(tt, {TripDistances{bus, {0.0f, 1000.0f}},
                                               TripDistances{tram, {0.0f, 2000.0f, 5000.0f}}});
    shapes = *LegGeometry::make(
        tt, std::vector<Polyline>{{{0.0, 1.0}, {0.0, 0.0}, {0.0, 1.0}}, {{2.0, 2.0, 3.0}, {0.0, 1.0, 1.0}, {0.0, 1.0, 2.0}}},
        {TripPositions{bus, 0, {0.0, 1.0}}, TripPositions{tram, 1, {0.0, 1.0, 2.0}}});
    factors[bus.value] = 100.0;
    factors[tram.value] = 50.0;
    engine.emplace(*TbtrEngine::for_date(tt, tr, {true, false}, {false, true}));
  }
  // Leaves at 07:58 with 60 s of access walking to A.
  Request rq() const { return request({{StopIdx(A), 60}}, hms(7, 58), 3, {true, false}, {false, true}); }
  CostInputs inputs(const FareTables* fares, bool geometries = true, const LegGeometry* legs = nullptr) const {
    return CostInputs{factors, legs ? legs : &shapes, fares, &distances, geometries, true};
  }
};

}  // namespace pelmor_test
