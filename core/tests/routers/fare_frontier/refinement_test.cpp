// The zone fare refinement of least-cost rows: RAPTOR's fare rows refined
// against the exhaustive reference's cheapest journey per pair, identical on
// pools of 1 and 8 threads, rows at the smallest price beaten by a free walk
// or a faster journey of that price, and the rebuilt costs of a hand-made
// journey.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include <tbb/task_arena.h>

#include "pelmor_core/geometry.hpp"
#include "pelmor_core/routers/raptor/cost_products.hpp"
#include "pelmor_core/routers/zone_refinement.hpp"
#include "routers/fare_frontier/reference.hpp"
#include "test_timetables.hpp"

namespace {

using namespace pelmor_test::fare_reference;
using pelmor_core::geometry::TripDistances;
using pelmor_core::geometry::TripGeometry;
using pelmor_core::routers::raptor::costs::CostInputs;
using pelmor_core::routers::raptor::costs::CostObjective;
using pelmor_core::routers::raptor::costs::CostRow;
using pelmor_core::routers::raptor::costs::EgressEntry;
namespace zr = pelmor_core::routers::zone_refinement;
namespace cp = pelmor_core::routers::raptor::cost_products;

// 1 km between consecutive stops of every trip.
TripGeometry distances_of(const Timetable& tt) {
  std::vector<TripDistances> rows;
  for (std::uint32_t t = 0; t < tt.trip_count(); ++t) {
    const TripIdx trip(t);
    TripDistances row{trip, {}};
    for (std::uint32_t i = 0; i < tt.pattern_stop_count(tt.trip_pattern[trip]); ++i)
      row.distances.push_back(1000.0f * float(i));
    rows.push_back(std::move(row));
  }
  // One row per trip, in trip order, with one entry per pattern stop; the result of from_trips is
  // dereferenced directly.
  return *TripGeometry::from_trips(tt, std::move(rows));
}

// Runs the refinement on an arena of `threads`.
zr::RefinementPool arena_pool(int threads) {
  // The pool is a callable that is handed the refinement job. It runs the job, passing true,
  // inside a tbb::task_arena of `threads` slots, so the same work can run with 1 or 8 threads of
  // concurrency.
  return [threads](const std::function<void(bool)>& job) {
    tbb::task_arena arena(threads);
    arena.execute([&] { job(true); });
  };
}

struct Refined {
  std::vector<std::vector<CostRow>> rows;
};

// Row o belongs to requests[o]. RAPTOR builds candidate least-cost rows under the Fare objective,
// and refine_zone_fare_rows then rewrites them in place with the given pool. Every stop is both a
// target and an egress destination, and its id is its own index.
Refined refined(const Network& net, const ZoneFares& zones, const TripGeometry& distances,
                const std::vector<double>& factors, std::span<const Request> requests,
                std::optional<std::uint32_t> budget, const zr::RefinementPool& pool) {
  pelmor_core::fares::FareTables tables{zones};
  // Trip emission factors, the zone fare tables and trip distances feed the cost rows. Both flags
  // are false here, while the rebuild test sets the first.
  const CostInputs inputs{factors, nullptr, &tables, &distances, false, false};
  std::vector<StopIdx> targets;
  std::vector<std::vector<EgressEntry>> egress;
  std::vector<std::uint32_t> ids;
  for (std::uint32_t s = 0; s < net.stops; ++s) {
    targets.push_back(StopIdx(s));
    // Each stop is its own single egress entry with zero seconds and zero distance, so a row's
    // `to` equals the stop index.
    egress.push_back({{StopIdx(s), 0, 0.0}});
    ids.push_back(s);
  }
  Refined out;
  out.rows = cp::least_cost_matrix_with_progress<std::vector<CostRow>>(
      net.timetable, net.footpaths, requests, kWindow, targets, budget, inputs, CostObjective::Fare, {});
  // The refinement gets the same requests, window and budget that RAPTOR searched with.
  const zr::RefinementInputs in{net.timetable, net.footpaths, zones, inputs, requests, egress, ids, {},
                                true,          kWindow,       budget};
  zr::refine_zone_fare_rows(in, out.rows, pool);
  return out;
}

TEST(ZoneFareRefinement, RowsTakeTheReferenceCheapestJourney) {
  // There are 80 seeded random networks, each with zone fares. Transfers are capped at 0 to 2, and
  // half of the cases carry a travel budget.
  for (std::uint64_t seed = 1; seed <= 80; ++seed) {
    std::mt19937_64 rng(seed);
    const Network net = random_network(rng, true);
    const ZoneFares zones = random_zones(rng, net.stops);
    const auto max_transfers = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 2)(rng));
    std::optional<std::uint32_t> budget;
    if (std::uniform_int_distribution<int>(0, 1)(rng))
      budget = std::uniform_int_distribution<std::uint32_t>(20, 90)(rng) * 60;
    const TripGeometry distances = distances_of(net.timetable);
    // Every trip's factor is 50, so a row's emissions must equal transit km × 50, which is checked
    // below.
    std::vector<double> factors(net.timetable.trip_count(), 50.0);
    std::vector<Request> requests;
    for (std::uint32_t o = 0; o < net.stops; ++o) requests.push_back(origin_request(o, net.departure, max_transfers));
    // The same inputs are refined on a 1-thread arena and an 8-thread arena. The rows must match
    // position for position in order, destination, time and fare.
    const Refined one = refined(net, zones, distances, factors, requests, budget, arena_pool(1));
    const Refined eight = refined(net, zones, distances, factors, requests, budget, arena_pool(8));
    ASSERT_EQ(one.rows.size(), eight.rows.size());
    for (std::size_t o = 0; o < one.rows.size(); ++o) {
      ASSERT_EQ(one.rows[o].size(), eight.rows[o].size());
      for (std::size_t k = 0; k < one.rows[o].size(); ++k) {
        EXPECT_EQ(one.rows[o][k].to, eight.rows[o][k].to);
        EXPECT_EQ(one.rows[o][k].travel_time, eight.rows[o][k].travel_time);
        EXPECT_EQ(one.rows[o][k].fare, eight.rows[o][k].fare);
      }
    }
    const EnumerateOptions options{max_transfers, budget, true};
    for (std::uint32_t o = 0; o < net.stops; ++o) {
      // The reference's pick per stop is the lowest fare, then the shortest travel, then the
      // fewest rides, in that order of tie-breaks.
      struct Best {
        double fare;
        std::uint32_t travel;
        std::size_t rides;
      };
      std::vector<std::optional<Best>> best(net.stops);
      // Departures are sampled every 60 s across the window. The last step t = kWindow is clamped
      // to kWindow - 1, so it stays inside the window.
      for (std::uint32_t t = 0; t <= kWindow; t += 60) {
        const std::uint32_t d = net.departure + std::min(t, kWindow - 1);
        enumerate(net, requests[o], o, d, options, [&](const Journey& j) {
          const double fare = zone_price(zones, j.rides, true);
          // A NaN price means zone_price cannot price the rides, and such journeys are not
          // candidates.
          if (std::isnan(fare)) return;
          auto& b = best[j.stop];
          if (!b || fare < b->fare || (fare == b->fare && j.travel < b->travel) ||
              (fare == b->fare && j.travel == b->travel && j.rides.size() < b->rides))
            b = Best{fare, j.travel, j.rides.size()};
        });
      }
      std::vector<const CostRow*> row_of(net.stops, nullptr);
      // row_of maps each destination stop to its row; a stop without a row stays null.
      for (const CostRow& r : one.rows[o]) row_of[r.to] = &r;
      for (std::uint32_t s = 0; s < net.stops; ++s) {
        // A row must exist exactly where the reference found a priced journey, and nowhere else.
        ASSERT_EQ(row_of[s] != nullptr, best[s].has_value()) << "seed " << seed << " origin " << o << " to " << s;
        if (!best[s]) continue;
        const CostRow& r = *row_of[s];
        EXPECT_EQ(r.fare, best[s]->fare) << "seed " << seed << " origin " << o << " to " << s;
        EXPECT_EQ(r.travel_time, best[s]->travel) << "seed " << seed << " origin " << o << " to " << s;
        EXPECT_EQ(r.rides, best[s]->rides) << "seed " << seed << " origin " << o << " to " << s;
        // Example: 3000 m of transit at factor 50 gives 3.0 × 50 = 150.
        EXPECT_NEAR(r.emissions, r.transit_distance / 1000.0 * 50.0, 1e-6);
      }
    }
  }
}

// RAPTOR's candidate row costs the smallest price, yet a journey no dearer
// beats it: a free walk from 0 to 1 (240 s) against the 6-minute ride, with
// the 2.0 single alone or beside a cheaper ticket valid elsewhere; or, toward
// 2, a ride to 1 and on (300 s, one 2.0 ticket) against the 10-minute direct
// ride, where RAPTOR's two-ride arrival is the dear one through zone 1 (200 s).
TEST(ZoneFareRefinement, ARowAtTheSmallestPriceYieldsToAFreeOrFasterJourney) {
  // Two stops with one ride 0 → 1 from 28800 to 29160, which takes 360 s.
  const Timetable walk_or_ride = pelmor_test::build(2, {{{0, 1}, 0, {{pelmor_test::at({28800, 29160})}}}});
  // Toward stop 2 there are three options. The direct ride takes 600 s on route 0. Going via stop
  // 3 (zone 1) on routes 1 and 2 arrives at 29000 (200 s). Going via stop 1 (zone 0) on routes 3
  // and 4 arrives at 29100 (300 s).
  const Timetable dear_or_cheap =
      pelmor_test::build(4, {
                                {{0, 2}, 0, {{pelmor_test::at({28800, 29400})}}},
                                {{0, 3}, 1, {{pelmor_test::at({28800, 28850})}}},
                                {{3, 2}, 2, {{pelmor_test::at({28900, 29000})}}},
                                {{0, 1}, 3, {{pelmor_test::at({28800, 28900})}}},
                                {{1, 2}, 4, {{pelmor_test::at({29000, 29100})}}},
                            });
  // Masks 0b01 and 0b10 select zone 0 and zone 1: single costs 2.0 in zone 0, and elsewhere costs
  // 1.0 only in zone 1.
  const ZoneProduct single{2.0, 0b01, 3600.0, 0}, elsewhere{1.0, 0b10, 3600.0, 0};
  // both_zones covers zones 0 and 1 for 5.0, the price of the 200 s path through stop 3. transfer
  // keeps the 2.0 price within zone 0.
  const ZoneProduct transfer{2.0, 0b01, 3600.0, 1}, both_zones{5.0, 0b11, 3600.0, 1};
  struct Case {
    const char* name;
    Network net;
    ZoneFares zones;
    std::uint32_t to;
    double fare;
    std::uint32_t travel;
    int rides;
  };
  // In the walk cases, the 240 s, 300 m footpath 0 → 1 beats the 360 s ride at fare 0. In the
  // third case, stop 3 alone lies in zone 1, and the expected row is the 300 s, 2-ride, 2.0 path
  // via stop 1.
  const Case cases[] = {
      {"walk, one ticket", {walk_or_ride, pelmor_test::footpaths(2, {{StopIdx(0), StopIdx(1), 240, 300.0}}), 2, 1, 28800},
       {{0, 0}, {single}}, 1, 0.0, 240, 0},
      {"walk, a cheaper ticket elsewhere",
       {walk_or_ride, pelmor_test::footpaths(2, {{StopIdx(0), StopIdx(1), 240, 300.0}}), 2, 1, 28800},
       {{0, 0}, {single, elsewhere}}, 1, 0.0, 240, 0},
      {"faster at the same price", {dear_or_cheap, Transfers::empty(4), 4, 5, 28800},
       {{0, 0, 0, 1}, {transfer, both_zones}}, 2, 2.0, 300, 2},
  };
  for (const Case& c : cases) {
    const TripGeometry distances = distances_of(c.net.timetable);
    const std::vector<double> factors(c.net.timetable.trip_count(), 50.0);
    const Request rq = origin_request(0, c.net.departure, 3);
    // There is a single request from stop 0 allowing 3 transfers, with no budget and a
    // default-constructed pool.
    const Refined out = refined(c.net, c.zones, distances, factors, std::span(&rq, 1), std::nullopt, {});
    const CostRow* row = nullptr;
    for (const CostRow& r : out.rows[0])
      if (r.to == c.to) row = &r;
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->fare, c.fare) << c.name;
    EXPECT_EQ(row->travel_time, c.travel) << c.name;
    EXPECT_EQ(int(row->rides), c.rides) << c.name;
    if (c.rides == 0) {
      // A walk-only row carries the footpath's 300 m. Its access stop is 4294967295, the largest
      // uint32 value, because no ride boards.
      EXPECT_EQ(row->walk_distance, 300.0) << c.name;
      EXPECT_EQ(row->access_stop, 4294967295u) << c.name;
    }
  }
}

// O -> X by trip A (route 0), walk X -> Y (300 s, 360 m), Y -> D by trip B
// (route 1).  A 2.0 ticket covers zone 0 only (O, X); Y and D are in zone 1,
// where a 1.0 single rides.  RAPTOR's candidate row claims fare 5.0.
TEST(ZoneFareRefinement, RebuildsTheCostsOfTheCheaperJourney) {
  // Trip A runs 0 → 1 from 28800 to 29400, and trip B runs 2 → 3 from 30000 to 30600. The
  // door-to-door time is 30600 − 28800 = 1800 s.
  const Timetable tt = pelmor_test::build(4, {
                                                 {{0, 1}, 0, {{pelmor_test::at({28800, 29400})}}},
                                                 {{2, 3}, 1, {{pelmor_test::at({30000, 30600})}}},
                                             });
  Transfers footpaths = pelmor_test::footpaths(4, {{StopIdx(1), StopIdx(2), 300, 360.0}});
  // Stops 0 and 1 are in zone 0, and stops 2 and 3 are in zone 1. The 2.0 mask-1 ticket for A plus
  // the 1.0 mask-2 single for B gives 3.0, below both the stale 5.0 and the 9.0 product.
  const ZoneFares zones{{0, 0, 1, 1}, {{2.0, 1, 3600.0, 0}, {1.0, 2, 3600.0, 0}, {9.0, 3, 3600.0, 5}}};
  // The hop lengths are 1500 m and 2500 m, so the rebuilt transit distance is 4000 m.
  std::vector<TripDistances> rows = {{TripIdx(0), {0.0f, 1500.0f}}, {TripIdx(1), {0.0f, 2500.0f}}};
  const TripGeometry distances = *TripGeometry::from_trips(tt, std::move(rows));
  // Trip A's factor is 40, but trip B's is NaN, so the summed emissions come out NaN.
  const std::vector<double> factors = {40.0, kNaN};
  pelmor_core::fares::FareTables tables{zones};
  // Only this test sets the first flag, and its rebuilt row is expected to carry a geometry.
  const CostInputs inputs{factors, nullptr, &tables, &distances, true, false};
  const Request rq = origin_request(0, 28800, 3);
  // Destination slot 0 is stop 3 with id 3, and slot 1 is the origin stop 0 with id 0; rows name
  // destinations by these ids.
  const std::vector<std::vector<EgressEntry>> egress = {{{StopIdx(3), 0, 0.0}}, {{StopIdx(0), 0, 0.0}}};
  const std::vector<std::uint32_t> ids = {3, 0};
  std::vector<std::vector<CostRow>> found(1);
  // The candidate row for stop 3 has RAPTOR's time but an overpriced fare, which the refinement
  // must replace.
  CostRow stale;
  stale.to = 3;
  stale.fare = 5.0;
  stale.travel_time = 1800;
  found[0].push_back(stale);
  CostRow unknown;
  unknown.to = 7;  // no destination carries it: dropped
  found[0].push_back(unknown);
  const zr::RefinementInputs in{tt,  footpaths, zones, inputs, std::span(&rq, 1), egress,
                                ids, {},        true,  60,     std::nullopt};
  zr::refine_zone_fare_rows(in, found, {});
  // Two rows remain: the rebuilt row for stop 3 first, then the origin's new row. The row for id 7
  // is gone.
  ASSERT_EQ(found[0].size(), 2u);
  const CostRow& r = found[0][0];
  EXPECT_EQ(r.to, 3u);
  // 2.0 (zone 0 ticket on A) + 1.0 (zone 1 single on B) = 3.0.
  EXPECT_EQ(r.fare, 3.0);
  EXPECT_EQ(r.travel_time, 1800u);
  EXPECT_EQ(r.rides, 2u);
  EXPECT_EQ(r.transit_distance, 4000.0);
  // The only walking is the 360 m footpath X → Y between the two rides.
  EXPECT_EQ(r.walk_distance, 360.0);
  EXPECT_TRUE(std::isnan(r.emissions));  // trip B has no factor
  EXPECT_EQ(r.access_stop, 0u);
  EXPECT_EQ(r.egress_stop, 3u);
  ASSERT_TRUE(r.geometry);
  EXPECT_EQ(r.geometry->size(), 9u);  // no leg geometry installed: an empty multi-line string
  // The origin itself, without a candidate row, gains the zero-fare row of no ride.
  const CostRow& here = found[0][1];
  EXPECT_EQ(here.to, 0u);
  EXPECT_EQ(here.fare, 0.0);
  EXPECT_EQ(here.travel_time, 0u);
  EXPECT_EQ(here.rides, 0u);
  EXPECT_EQ(here.access_stop, 4294967295u);
  EXPECT_EQ(here.egress_stop, 4294967295u);
  EXPECT_EQ(here.emissions, 0.0);
}

// The first zone set has no products at all. The second has a finite 1.0 product and an infinite
// one, both with mask 1. In either case, starting from no candidate rows, the single destination
// stop 1 gains no row.
TEST(ZoneFareRefinement, LeavesRowsAloneWithoutProductsOrWithAnInfinitePrice) {
  const Timetable tt = pelmor_test::build(2, {{{0, 1}, 0, {{pelmor_test::at({28800, 29400})}}}});
  const Transfers footpaths = Transfers::empty(2);
  std::vector<TripDistances> rows = {{TripIdx(0), {0.0f, 1500.0f}}};
  const TripGeometry distances = *TripGeometry::from_trips(tt, std::move(rows));
  const std::vector<double> factors = {40.0};
  const Request rq = origin_request(0, 28800, 3);
  const std::vector<std::vector<EgressEntry>> egress = {{{StopIdx(1), 0, 0.0}}};
  const std::vector<std::uint32_t> ids = {1};
  for (const ZoneFares& zones : {ZoneFares{{0, 0}, {}}, ZoneFares{{0, 0}, {{1.0, 1, 60.0, 0}, {kInf, 1, 60.0, 0}}}}) {
    pelmor_core::fares::FareTables tables{zones};
    const CostInputs inputs{factors, nullptr, &tables, &distances, false, false};
    std::vector<std::vector<CostRow>> found(1);
    const zr::RefinementInputs in{tt,  footpaths, zones, inputs, std::span(&rq, 1), egress,
                                  ids, {},        true,  60,     std::nullopt};
    zr::refine_zone_fare_rows(in, found, {});
    EXPECT_TRUE(found[0].empty());
  }
}

}  // namespace
