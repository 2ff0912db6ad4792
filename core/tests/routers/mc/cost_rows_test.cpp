// Least-emissions cost rows of McRAPTOR on a small network: rides, metres
// ridden, footpath, access and egress metres, the egress stop, travel time
// and grams, in stop and in egress-map mode.
#include "pelmor_core/routers/mc/cost_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "mc_networks.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::routers::mc::destinations::SlotEgress;
using pelmor_core::routers::mc::products::Destinations;
using pelmor_core::routers::mc::products::least_emissions_matrix_with_progress;
using pelmor_core::routers::raptor::costs::CostInputs;
using pelmor_core::routers::raptor::costs::CostRow;

// 0 -> 1 by A (10 g/km), a footpath 1 -> 2 of 120 s and 200 m, 2 -> 3 by B
// (10 g/km), and a direct 0 -> 3 by C (100 g/km); 1 km per ride.
HandNetwork network() {
  return HandNetwork(4,
                     {{{0, 1}, 0, {{at({hms(8, 0), hms(8, 10)})}}},
                      {{2, 3}, 1, {{at({hms(8, 20), hms(8, 30)})}}},
                      {{0, 3}, 2, {{at({hms(8, 0), hms(9, 0)})}}}},
                     {10, 10, 100},
                     {{StopIdx(1), StopIdx(2), 120, 200.0}});
}

std::vector<std::vector<CostRow>> rows(const HandNetwork& n, const Destinations& d,
                                       std::vector<std::pair<StopIdx, double>> access) {
  CostInputs costing;
  costing.trip_factors = n.factors;
  costing.trip_geometry = &n.distances;
  const std::vector<Request> requests = {request({{StopIdx(0), 0}}, hms(7, 50))};
  const std::vector<std::vector<std::pair<StopIdx, double>>> meters = {std::move(access)};
  auto got = least_emissions_matrix_with_progress(n.view, n.tt, n.tr, costing, requests, 1.0, d, meters, 1,
                                                  std::nullopt, {});
  EXPECT_TRUE(got.has_value());
  return got ? *got : std::vector<std::vector<CostRow>>{};
}

TEST(McCostRows, TheCleanestJourneyCostedAlongItsChain) {
  const HandNetwork n = network();
  const std::vector<std::vector<SlotEgress>> no_egress(4);
  const std::vector<StopIdx> targets = {StopIdx(3), StopIdx(0), StopIdx(3)};
  const auto stop_rows = rows(n, Destinations{targets, no_egress, false, targets.size()}, {{StopIdx(0), 42.0}});
  ASSERT_EQ(stop_rows.size(), 1u);
  ASSERT_EQ(stop_rows[0].size(), 3u);  // one row per target entry, the origin included
  const CostRow& r = stop_rows[0][0];
  EXPECT_EQ(r.to, 3u);
  EXPECT_EQ(r.access_stop, 0u);
  EXPECT_EQ(r.egress_stop, 3u);
  EXPECT_EQ(r.travel_time, hms(8, 30) - hms(7, 50));
  EXPECT_EQ(r.rides, 2u);
  EXPECT_EQ(r.transit_distance, 2000.0);
  EXPECT_EQ(r.walk_distance, 200.0 + 42.0);  // the footpath and the access walk
  EXPECT_EQ(r.emissions, 20.0);
  EXPECT_TRUE(std::isnan(r.fare));
  EXPECT_FALSE(r.geometry.has_value());
  EXPECT_FALSE(r.pieces.has_value());
  EXPECT_EQ(stop_rows[0][2].to, 3u);
  EXPECT_EQ(stop_rows[0][2].walk_distance, r.walk_distance);
  const CostRow& origin = stop_rows[0][1];  // the access label itself
  EXPECT_EQ(origin.to, 0u);
  EXPECT_EQ(origin.rides, 0u);
  EXPECT_EQ(origin.travel_time, 0u);
  EXPECT_EQ(origin.walk_distance, 42.0);

  std::vector<std::vector<SlotEgress>> egress(4);
  egress[3].push_back(SlotEgress{0, 60, 80.0});
  const std::vector<StopIdx> point = {StopIdx(3)};
  const auto point_rows = rows(n, Destinations{point, egress, true, 1}, {{StopIdx(2), 99.0}});
  ASSERT_EQ(point_rows[0].size(), 1u);
  const CostRow& p = point_rows[0][0];
  EXPECT_EQ(p.to, 0u);
  EXPECT_EQ(p.egress_stop, 3u);
  EXPECT_EQ(p.travel_time, hms(8, 31) - hms(7, 50));
  EXPECT_EQ(p.walk_distance, 200.0 + 80.0);  // the egress walk; no access metres for stop 0
}

}  // namespace
