// Cost rows of round searches on a hand-costed two-ride journey: distances,
// emissions, fares, pieces with their waits and the ridden shape; the point
// forms; and the folds that keep the best row per target.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "fares/expect_fare.hpp"
#include "pelmor_core/fares/tables.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/raptor/costs.hpp"
#include "pelmor_core/routers/raptor/search.hpp"
#include "test_timetables.hpp"

namespace {

using namespace pelmor_test;
using namespace pelmor_core::routers::raptor::costs;
using pelmor_core::fares::FareTables;
using pelmor_core::fares::kNoFareType;
using pelmor_core::fares::RuleFares;
using pelmor_core::fares::ZoneFares;
using pelmor_core::geometry::LegGeometry;
using pelmor_core::geometry::Polyline;
using pelmor_core::geometry::TripDistances;
using pelmor_core::geometry::TripGeometry;
using pelmor_core::geometry::TripPositions;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Stop indices for the five stops of the fixture.
constexpr std::uint32_t A = 0, B = 1, C = 2, D = 3, E = 4;
using Kind = JourneyPiece::Kind;

// Route 0: A 08:00 -> B 08:10 (1000 m).  Footpath B -> C: 120 s, 150 m.
// Route 1: C 08:20 -> D 08:30 -> E 08:40 (2000 m, then 3000 m more).
// Factors: 100 g/pkm on route 0, 50 on route 1.
struct Fixture {
  Timetable tt = build(5, {{{A, B}, 0, {{at({hms(8, 0), hms(8, 10)})}}},
                           {{C, D, E}, 1, {{at({hms(8, 20), hms(8, 30), hms(8, 40)})}}}});
  // The only footpath, B to C, lets the journey change from route 0 to route 1.
  Transfers tr = footpaths(5, {{StopIdx(B), StopIdx(C), 120, 150.0}});
  // Trips are found by their source index, since the timetable picks its own trip indices.
  TripIdx first = trip_with_source(tt, 0);
  TripIdx second = trip_with_source(tt, 1);
  TripGeometry distances = *TripGeometry::from_trips(tt, {TripDistances{first, {0.0f, 1000.0f}},
                                                          TripDistances{second, {0.0f, 2000.0f, 5000.0f}}});
  // Two polylines, one per route. Each trip maps its stop positions onto its polyline, which
  // yields the ridden shape.
  LegGeometry shapes = *LegGeometry::make(
      tt, std::vector<Polyline>{{{0.0, 1.0}, {0.0, 0.0}, {0.0, 1.0}}, {{2.0, 2.0, 3.0}, {0.0, 1.0, 1.0}, {0.0, 1.0, 2.0}}},
      {TripPositions{first, 0, {0.0, 1.0}}, TripPositions{second, 1, {0.0, 1.0, 2.0}}});
  // Filled in the constructor by trip index, once first and second are known.
  std::vector<double> factors = std::vector<double>(2);
  // Bus 2.0, tram 3.0, a bus-then-tram pair 4.0 within an hour.
  FareTables rules{RuleFares{{0, 1}, {2.0, 3.0}, {false, false}, {false, false}, {kNaN, 4.0, kNaN, kNaN}, 1,
                             3600.0, kNaN}};
  // The chain source that walk_costs and the folds read labels and footpaths through.
  ChainSource net{tt, tr};

  Fixture() {
    factors[first.value] = 100.0;
    factors[second.value] = 50.0;
  }
  // Distances and factors are always supplied; fares, pieces and geometries can each be turned
  // off.
  CostInputs inputs(bool with_fares = true, bool pieces = true, bool geometries = true) const {
    return CostInputs{factors, &shapes, with_fares ? &rules : nullptr, &distances, geometries, pieces};
  }
};

// One run leaving at 07:58 with 60 s of access walking to A.
struct OneRun {
  // Declared before search so it is constructed first, because search is built from it.
  Request rq;
  Search search;
  // The default 60 s access reaches A at 07:59, one minute before the 08:00 trip.
  OneRun(const Fixture& f, std::uint32_t offset = 60)
      : rq(request({{StopIdx(A), offset}}, hms(7, 58), 3)), search(f.tt, f.tr, rq) {
    search.run(hms(7, 58));
  }
};

// Folds one target with fresh INF cells per round, no budget and no filter, and returns the row it
// kept, if any.
std::optional<CostRow> fold_one(const Fixture& f, const OneRun& run, StopIdx target, const CostInputs& inputs,
                                CostObjective objective, const AccessMetres* access = nullptr) {
  const StopIdx targets[] = {target};
  std::vector<std::uint32_t> best(run.search.round_count(), INF);
  std::vector<std::optional<CostRow>> rows(1);
  fold_best(run.search, f.net, hms(7, 58), targets, std::nullopt, inputs, access, objective, nullptr, best, rows);
  return rows[0];
}

TEST(CostRows, TwoRidesWithAFootpathCostedByHand) {
  const Fixture f;
  const OneRun run(f);
  const AccessMetres access{{StopIdx(A), 80.0}};
  // Reaching E: A at 07:59, B at 08:10, walk to C by 08:12, ride to E at 08:40. Emissions are 100
  // g for route 0 plus 250 g for 5000 m on route 1, giving 350.
  const auto row = fold_one(f, run, StopIdx(E), f.inputs(), CostObjective::Fare, &access);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->to, E);
  EXPECT_EQ(row->access_stop, A);
  EXPECT_EQ(row->egress_stop, NO_STOP);
  EXPECT_EQ(row->travel_time, hms(8, 40) - hms(7, 58));
  EXPECT_EQ(row->rides, 2u);
  EXPECT_DOUBLE_EQ(row->transit_distance, 6000.0);
  EXPECT_DOUBLE_EQ(row->walk_distance, 230.0);  // 80 access + 150 footpath
  EXPECT_DOUBLE_EQ(row->emissions, 1000.0 / 1000 * 100 + 5000.0 / 1000 * 50);
  EXPECT_DOUBLE_EQ(row->fare, 4.0);  // 2.0 + (4.0 - 2.0)
  // Walking back from E: the footpath, the wait at C (08:12 to 08:20), the
  // access walk, the wait at A (07:59 to 08:00).
  const std::vector<JourneyPiece> pieces = {JourneyPiece::transfer(StopIdx(B), StopIdx(C), 120),
                                            JourneyPiece::wait(StopIdx(C), 480), JourneyPiece::access(StopIdx(A), 60),
                                            JourneyPiece::wait(StopIdx(A), 60)};
  EXPECT_EQ(row->pieces, pieces);
  // One line per ride in journey order: (0,0)-(1,0), then (2,0)-(2,1)-(3,1).
  const std::vector<std::vector<pelmor_core::geometry::Point>> lines = {
      f.shapes.leg_coordinates(f.first, 0, 1), f.shapes.leg_coordinates(f.second, 0, 2)};
  EXPECT_EQ(lines[0].front().first, 0.0);
  EXPECT_EQ(lines[1].back().first, 3.0);
  // The geometry is the WKB of both ridden lines in ride order.
  EXPECT_EQ(row->geometry, pelmor_core::geometry::wkb_multi_line_string(lines));
}

TEST(CostRows, OptionalPartsAndUnknownCosts) {
  const Fixture f;
  const OneRun run(f);
  // Without fare tables, pieces or geometries.
  const auto plain = fold_one(f, run, StopIdx(E), f.inputs(false, false, false), CostObjective::Emissions);
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(std::isnan(plain->fare));
  EXPECT_FALSE(plain->pieces.has_value());
  EXPECT_FALSE(plain->geometry.has_value());
  EXPECT_DOUBLE_EQ(plain->walk_distance, 150.0);

  // Geometries asked for without leg shapes: absent, the rest filled.
  CostInputs no_shapes = f.inputs();
  no_shapes.leg_geometry = nullptr;
  const auto shapeless = fold_one(f, run, StopIdx(E), no_shapes, CostObjective::Fare);
  ASSERT_TRUE(shapeless.has_value());
  EXPECT_FALSE(shapeless->geometry.has_value());
  EXPECT_DOUBLE_EQ(shapeless->fare, 4.0);

  // A non-finite factor makes emissions NaN: the emissions fold drops the
  // row, the fare fold keeps it.
  for (const double factor : {kNaN, std::numeric_limits<double>::infinity()}) {
    Fixture g;
    g.factors[g.second.value] = factor;
    const OneRun again(g);
    EXPECT_FALSE(fold_one(g, again, StopIdx(E), g.inputs(), CostObjective::Emissions).has_value());
    const auto kept = fold_one(g, again, StopIdx(E), g.inputs(), CostObjective::Fare);
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(std::isnan(kept->emissions));
    // Only the ride of route 0 is reached at B: finite there.
    const auto at_b = fold_one(g, again, StopIdx(B), g.inputs(), CostObjective::Emissions);
    ASSERT_TRUE(at_b.has_value());
    EXPECT_DOUBLE_EQ(at_b->emissions, 100.0);
  }

  // An unpriced route: NaN fare, dropped by the fare fold.
  Fixture h;
  // Route 1 maps to kNoFareType, so its ride cannot be priced.
  h.rules = FareTables{RuleFares{{0, kNoFareType}, {2.0, 3.0}, {false}, {false}, {kNaN}, 1, 3600.0, kNaN}};
  const OneRun third(h);
  EXPECT_FALSE(fold_one(h, third, StopIdx(E), h.inputs(), CostObjective::Fare).has_value());
  // B is reached on route 0 alone, which costs the 2.0 bus fare.
  expect_fare(2.0, fold_one(h, third, StopIdx(B), h.inputs(), CostObjective::Fare)->fare, "route 0 alone");

  // Zone fares see the boarding and alighting stops: zones A 0, B 0, C 1, D 1, E 2.
  Fixture z;
  const auto zone = [](std::initializer_list<std::uint32_t> list) {
    pelmor_core::fares::ZoneMask m = 0;
    for (auto v : list) m |= pelmor_core::fares::ZoneMask{1} << v;
    return m;
  };
  z.rules = FareTables{ZoneFares{{0, 0, 1, 1, 2}, {{1.0, zone({0}), 600.0, 0}, {2.5, zone({1, 2}), 600.0, 0},
                                                   {5.0, zone({0, 1, 2}), 3600.0, 1}}}};
  const OneRun fourth(z);
  expect_fare(3.5, fold_one(z, fourth, StopIdx(E), z.inputs(), CostObjective::Fare)->fare, "zone 0, then 1 to 2");
  expect_fare(2.5 + 1.0, fold_one(z, fourth, StopIdx(D), z.inputs(), CostObjective::Fare)->fare, "zone 0, then 1");
}

// With no access walk, the origin is reached at the departure itself.
TEST(CostRows, OriginItselfIsAnEmptyJourney) {
  const Fixture f;
  const OneRun run(f, 0);
  const auto row = fold_one(f, run, StopIdx(A), f.inputs(), CostObjective::Fare);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->travel_time, 0u);
  EXPECT_EQ(row->rides, 0u);
  EXPECT_EQ(row->transit_distance, 0.0);
  EXPECT_EQ(row->walk_distance, 0.0);
  EXPECT_EQ(row->emissions, 0.0);
  EXPECT_EQ(row->fare, 0.0);
  EXPECT_EQ(row->pieces, std::vector<JourneyPiece>{});
  // The geometry is an empty multi line string rather than absent.
  EXPECT_EQ(row->geometry, pelmor_core::geometry::wkb_multi_line_string({}));
  // Without fare tables its fare is unknown.
  EXPECT_TRUE(std::isnan(fold_one(f, run, StopIdx(A), f.inputs(false), CostObjective::Emissions)->fare));
}

// D is reached at 08:30, so 300 s of egress gives 08:35. Walk distance is the 150 m footpath plus
// 400 m of egress, and transit distance is 1000 plus 2000 m up to D.
TEST(CostRows, FastestJourneyToAPoint) {
  const Fixture f;
  const OneRun run(f);
  // D + 300 s (08:35) beats E + 0 s (08:40).
  const std::vector<EgressEntry> via_d = {{StopIdx(E), 0, 0.0}, {StopIdx(D), 300, 400.0}};
  const auto row = costs_to_point(run.search, f.net, 7, via_d, hms(7, 58), f.inputs(), nullptr);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->to, 7u);
  EXPECT_EQ(row->egress_stop, D);
  EXPECT_EQ(row->travel_time, hms(8, 35) - hms(7, 58));
  EXPECT_DOUBLE_EQ(row->walk_distance, 550.0);
  EXPECT_DOUBLE_EQ(row->transit_distance, 3000.0);
  EXPECT_EQ(row->pieces->back(), JourneyPiece::egress(StopIdx(D), 300));

  // Equal sums: the earlier entry decides; no Egress piece for 0 seconds.
  const std::vector<EgressEntry> tie = {{StopIdx(E), 0, 0.0}, {StopIdx(D), 600, 1.0}};
  const auto first = costs_to_point(run.search, f.net, 0, tie, hms(7, 58), f.inputs(), nullptr);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->egress_stop, E);
  EXPECT_NE(first->pieces->back().kind, Kind::Egress);

  // Unreached stops only: no row.  Through the origin itself: a walk-only row.
  const std::vector<EgressEntry> nowhere = {{StopIdx(E), 4294967000u, 0.0}};
  EXPECT_FALSE(costs_to_point(run.search, f.net, 0, nowhere, hms(7, 58), f.inputs(), nullptr).has_value());
  // A is reached at 07:59 and the 30 s walk follows, so travel time is 60 + 30 = 90 s.
  const std::vector<EgressEntry> at_origin = {{StopIdx(A), 30, 40.0}};
  const auto walk = costs_to_point(run.search, f.net, 0, at_origin, hms(7, 58), f.inputs(), nullptr);
  ASSERT_TRUE(walk.has_value());
  EXPECT_EQ(walk->rides, 0u);
  EXPECT_EQ(walk->travel_time, 90u);

  // The point fold never costs round 0: the point behind A gets no row.
  const std::vector<std::vector<EgressEntry>> points = {at_origin, via_d};
  // Holds one cell per round for each of the two points.
  std::vector<std::uint32_t> best(2 * run.search.round_count(), INF);
  std::vector<std::optional<CostRow>> rows(2);
  fold_best_points(run.search, f.net, hms(7, 58), points, std::nullopt, f.inputs(), nullptr, CostObjective::Fare,
                   nullptr, best, rows);
  EXPECT_FALSE(rows[0].has_value());
  ASSERT_TRUE(rows[1].has_value());
  EXPECT_EQ(rows[1]->to, 1u);
  EXPECT_EQ(rows[1]->egress_stop, D);
  EXPECT_EQ(rows[1]->travel_time, hms(8, 35) - hms(7, 58));
  EXPECT_DOUBLE_EQ(rows[1]->walk_distance, 550.0);
  // Unlike costs_to_point, this row does not end in an Egress piece, even though its egress walk
  // is 300 s.
  EXPECT_NE(rows[1]->pieces->back().kind, Kind::Egress);
}

// The budget of travel - 1 rejects the only row, yet 08:40 is still recorded in rounds 2 and up.
// Later arrivals that are not earlier are therefore blocked.
TEST(CostRows, BudgetSkipsCostingButBlocksLaterEqualArrivals) {
  const Fixture f;
  const OneRun run(f);
  const StopIdx targets[] = {StopIdx(E)};
  const std::size_t rounds = run.search.round_count();
  std::vector<std::uint32_t> best(rounds, INF);
  std::vector<std::optional<CostRow>> rows(1);
  const std::uint32_t travel = hms(8, 40) - hms(7, 58);
  fold_best(run.search, f.net, hms(7, 58), targets, travel - 1, f.inputs(), nullptr, CostObjective::Fare, nullptr,
            best, rows);
  EXPECT_FALSE(rows[0].has_value());
  for (std::size_t k = 0; k < rounds; ++k) EXPECT_EQ(best[k], k >= 2 ? hms(8, 40) : INF) << k;
  // Folding the same run again admits nothing, whatever the budget.
  fold_best(run.search, f.net, hms(7, 58), targets, std::nullopt, f.inputs(), nullptr, CostObjective::Fare, nullptr,
            best, rows);
  EXPECT_FALSE(rows[0].has_value());
  // A budget equal to the travel time qualifies.
  std::vector<std::uint32_t> fresh(rounds, INF);
  fold_best(run.search, f.net, hms(7, 58), targets, travel, f.inputs(), nullptr, CostObjective::Fare, nullptr, fresh,
            rows);
  EXPECT_TRUE(rows[0].has_value());

  // A filter admits only listed (departure, arrival, rides) triples.
  const std::vector<std::vector<ProfileTriple>> listed = {{{hms(7, 58), hms(8, 40), 2}}};
  const std::vector<std::vector<ProfileTriple>> other = {{{hms(7, 58), hms(8, 40), 1}}};
  // A listed triple with ceiling 08:40 is kept. A one-ride triple does not match the two-ride
  // journey. A ceiling of 08:39 lies below the 08:40 arrival, so even the listed triple is
  // rejected.
  for (const auto& [triples, ceiling, kept] :
       {std::tuple{&listed, hms(8, 40), true}, std::tuple{&other, hms(9, 0), false},
        std::tuple{&listed, hms(8, 39), false}}) {
    std::vector<std::uint32_t> cells(rounds, INF);
    std::vector<std::optional<CostRow>> out(1);
    const ProfileFilter filter{*triples, ceiling};
    fold_best(run.search, f.net, hms(7, 58), targets, std::nullopt, f.inputs(), nullptr, CostObjective::Fare, &filter,
              cells, out);
    EXPECT_EQ(out[0].has_value(), kept);
  }
}

TEST(CostRows, FoldBetterKeepsTheLowerValueThenTheFasterRow) {
  const auto row = [](double fare, double emissions, std::uint32_t travel) {
    CostRow r;
    r.fare = fare;
    r.emissions = emissions;
    r.travel_time = travel;
    return r;
  };
  struct Case {
    const char* label;
    std::optional<CostRow> incumbent;
    CostRow candidate;
    CostObjective objective;
    std::optional<std::uint32_t> kept_travel;  // travel time of the row kept
  };
  const std::vector<Case> cases = {
      {"first candidate", std::nullopt, row(3.0, 1.0, 10), CostObjective::Fare, 10},
      {"NaN candidate dropped", std::nullopt, row(kNaN, 1.0, 10), CostObjective::Fare, std::nullopt},
      {"NaN emissions dropped", row(3.0, 1.0, 20), row(1.0, kNaN, 10), CostObjective::Emissions, 20},
      {"cheaper wins", row(3.0, 1.0, 10), row(2.0, 9.0, 50), CostObjective::Fare, 50},
      {"dearer loses", row(3.0, 9.0, 10), row(4.0, 1.0, 5), CostObjective::Fare, 10},
      {"cleaner wins", row(3.0, 9.0, 10), row(4.0, 1.0, 50), CostObjective::Emissions, 50},
      {"equal and faster wins", row(3.0, 1.0, 10), row(3.0, 1.0, 9), CostObjective::Fare, 9},
      {"full tie keeps the incumbent", row(3.0, 1.0, 10), row(3.0, 2.0, 10), CostObjective::Fare, 10},
  };
  for (const Case& c : cases) {
    std::optional<CostRow> held = c.incumbent;
    // The to fields tell incumbent from candidate; the checks compare the kept travel time.
    if (held) held->to = 1;
    CostRow candidate = c.candidate;
    candidate.to = 2;
    fold_better(held, std::move(candidate), c.objective);
    ASSERT_EQ(held.has_value(), c.kept_travel.has_value()) << c.label;
    if (held) {
      EXPECT_EQ(held->travel_time, *c.kept_travel) << c.label;
    }
  }
}

// E is first reached in round 2, so walking back from round 1 finds no chain and throws
// InvariantError.
TEST(CostRows, UnreachedChainIsABrokenInvariant) {
  const Fixture f;
  const OneRun run(f);
  EXPECT_THROW(walk_costs(run.search.labels(), f.net, StopIdx(E), 1, f.inputs(), nullptr), pelmor_core::InvariantError);
}

}  // namespace
