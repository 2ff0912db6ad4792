// The McTBTR engine on hand-made timetables: a later boarding of a trip
// whose grams share the earlier boarding's bucket still reaches the
// destination cleaner (as McRAPTOR finds), a trip left and boarded again
// where it loops back, the transfer limit, empty departure lists, the
// bucket precondition, and exact grams on the way while some grams may be
// negative.
#include "pelmor_core/routers/mctbtr/engine.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "routers/mc/mc_networks.hpp"
#include "test_timetables.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::geometry::TripDistances;
using pelmor_core::geometry::TripGeometry;
using pelmor_core::journey::Journey;
using pelmor_core::routers::mctbtr::engine::McTbtrEngine;
using pelmor_core::routers::tbtr::view::DayView;
namespace products = pelmor_core::routers::mc::products;

// Stops P 0, Q 1, A 2, B 3, D 4.  X1 rides P -> A (24 m), X2 rides Q -> B
// (1 m), and T rides A -> B -> D over cumulative metres 0, 0, 2; every
// factor is 1000 g/pkm.  From P and Q at once, T is boarded at A with 24 g
// and at B with 1 g: trip-start grams 24 and 1, both in bucket 0 of 25 g.
struct SameBucketBoardings {
  Timetable tt = build(5, {{{0, 2}, 0, {{at({100, 200}), 0, 0}}},
                           {{1, 3}, 0, {{at({100, 250}), 0, 0}}},
                           {{2, 3, 4}, 0, {{at({300, 400, 500}), 0, 0}}}});
  Transfers tr = footpaths(5, {});
  TripGeometry distances;
  std::vector<double> factors = std::vector<double>(3, 1000.0);

  SameBucketBoardings() {
    std::vector<TripDistances> rows{{trip_with_source(tt, 0), {0.0f, 24.0f}},
                                    {trip_with_source(tt, 1), {0.0f, 1.0f}},
                                    {trip_with_source(tt, 2), {0.0f, 0.0f, 2.0f}}};
    distances = std::move(*TripGeometry::from_trips(tt, std::move(rows)));
  }
  Request to_d(std::uint8_t max_transfers = 7) const {
    Request r = request({{StopIdx(0), 0}, {StopIdx(1), 0}}, 0, max_transfers);
    r.egress = {{StopIdx(4), 0}};
    return r;
  }
  McTbtrEngine engine() const { return McTbtrEngine::for_date(tt, tr, distances, factors, {true}, {}); }
};

double grams_of(const SameBucketBoardings& f, const Journey& j) {
  double g = 0.0;
  for (const auto& leg : j.legs)
    if (const auto* t = std::get_if<pelmor_core::journey::Leg::Transit>(&leg.value))
      g += f.distances.leg_distance(t->trip, t->board, t->alight) * f.factors[t->trip.value] / 1000.0;
  return g;
}

TEST(McTbtrEngine, ALaterBoardingInTheSameBucketStillArrivesCleaner) {
  const SameBucketBoardings f;
  const std::uint32_t d = 0;
  const auto got = f.engine().profile(f.to_d(), std::span(&d, 1), std::nullopt, 25.0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].arrival, 500u);
  EXPECT_EQ(pelmor_core::journey::ride_count(got[0]), 2u);
  EXPECT_DOUBLE_EQ(grams_of(f, got[0]), 3.0);
  const auto& first = std::get<pelmor_core::journey::Leg::Transit>(got[0].legs[1].value);
  EXPECT_EQ(first.to, StopIdx(3));  // X2 to B, then T

  const DayView view = DayView::for_date(f.tt, {true}, {});
  const products::Inputs in{view, f.tt, f.tr, f.distances, f.factors, 25.0};
  const auto mcraptor = products::profile(in, f.to_d(), std::span(&d, 1), {});
  ASSERT_TRUE(mcraptor.has_value());
  EXPECT_EQ(*mcraptor, got);
}

// A trip that leaves stop 1 and comes back to it: alighting there and
// boarding the same trip again skips the loop's grams.
TEST(McTbtrEngine, ATripLoopingBackToAStopCanBeLeftAndBoardedAgain) {
  const Timetable tt = build(4, {{{0, 1, 2, 1, 3}, 0, {{at({100, 200, 300, 400, 500}), 0, 0}}}});
  const Transfers tr = footpaths(4, {});
  auto distances =
      TripGeometry::from_trips(tt, {TripDistances{TripIdx(0), {0.0f, 1000.0f, 2000.0f, 3000.0f, 4000.0f}}});
  ASSERT_TRUE(distances.has_value());
  const std::vector<double> factors{100.0};
  const McTbtrEngine e = McTbtrEngine::for_date(tt, tr, *distances, factors, {true}, {});
  const auto changes = e.transfer_set().from_trip_position(0, 1);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].position, 3u);
  Request r = request({{StopIdx(0), 0}}, 0, 1);
  r.egress = {{StopIdx(3), 0}};
  const std::uint32_t d = 0;
  const auto got = e.profile(r, std::span(&d, 1), std::nullopt, 1.0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].arrival, 500u);
  EXPECT_EQ(pelmor_core::journey::ride_count(got[0]), 2u);  // 200 g instead of 400 g riding through
}

TEST(McTbtrEngine, LimitsDeparturesAndBucket) {
  const SameBucketBoardings f;
  const McTbtrEngine e = f.engine();
  const std::uint32_t d = 0;
  // No transfer allows one ride, which reaches only A and B.
  EXPECT_TRUE(e.profile(f.to_d(0), std::span(&d, 1), std::nullopt, 25.0).empty());
  pelmor_core::routers::mctbtr::stats::SearchStats stats;
  const auto none = e.passes(f.to_d(), {}, {}, 25.0, nullptr, nullptr, stats);
  EXPECT_TRUE(none.segments.empty() && none.destination.empty());
  for (const double bucket : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()})
    EXPECT_THROW(e.passes(f.to_d(), std::span(&d, 1), {}, bucket, nullptr, nullptr, stats),
                 pelmor_core::InvariantError)
        << bucket;
  EXPECT_EQ(e.profile(f.to_d(), std::span(&d, 1), std::nullopt, std::numeric_limits<double>::denorm_min()).size(),
            1u);
}

TEST(McTbtrEngine, SignedGramsCompareExactGramsOnTheWay) {
  // E's walk into X shadows J's ride there by bucket (a label reached on
  // foot boards anything) unless the query's grams may be negative.
  for (const SignCase& c : sign_cases()) {
    if (c.rental) continue;  // McRAPTOR's alone
    SCOPED_TRACE(c.name);
    const HandNetwork f = bucket_losses(c.unused);
    Request r = request({{StopIdx(0), 0}}, hms(7, 59));
    r.egress = {{StopIdx(3), 0}};
    if (c.seeds) r.access.clear(), r.egress.clear();
    const McTbtrEngine engine = McTbtrEngine::for_date(f.tt, f.tr, f.distances, f.factors, {true}, {});
    const std::uint32_t d = hms(7, 59);
    const auto js = engine.profile(r, std::span(&d, 1), std::nullopt, 25.0, c.seeds ? &*c.seeds : nullptr);
    EXPECT_EQ(sign_case_points(f, c, js), c.want);
  }
}

}  // namespace
