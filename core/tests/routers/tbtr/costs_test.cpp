// Trip-based cost rows against RAPTOR's on random timetables (some with
// positions that forbid boarding or alighting): the matrix pass
// keeps the journeys RAPTOR's rounds keep, key for key, so the row of every
// reached cell must agree field for field; and a bus-and-tram fixture for
// what agreement alone cannot pin down.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cost_worlds.hpp"
#include "pelmor_core/routers/raptor/search.hpp"
#include "pelmor_core/routers/tbtr/costs.hpp"
#include "pelmor_core/routers/tbtr/matrix.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::routers::raptor::search::Search;
using pelmor_core::routers::tbtr::costs::matrix_cost_row;
using pelmor_core::routers::tbtr::matrix::matrix_pass;
using pelmor_core::routers::tbtr::matrix::MatrixState;

TEST(TbtrCostRows, EveryReachedCellCostsAsRaptorsChain) {
  std::size_t compared = 0, walked = 0, chained = 0, nan_emissions = 0, previous_day = 0;
  for (Walks walks : {Walks::NoChains, Walks::Closed}) {
    for (std::uint64_t seed = 1; seed <= 90; ++seed) {
      FifoOptions o;
      o.stops = 18;
      o.tick = seed % 2 ? 60 : 1;
      o.restricted_percent = seed > 60 ? 20 : 0;  // seeds past 60 forbid boarding or alighting at some positions
      const FifoNetwork n = fifo_network(seed, walks, o);
      std::mt19937_64 rng(seed * 31 + std::uint64_t(walks));
      const DayMasks days = random_days(rng, n);
      const CostWorld world = cost_world(n.timetable, rng, seed % 2 == 0);
      auto e = TbtrEngine::for_date(n.timetable, n.transfers, days.date, days.previous);
      ASSERT_TRUE(e.has_value());
      for (int q = 0; q < 4; ++q) {
        const auto limit = static_cast<std::uint8_t>(q % 3 + (q == 3 ? 4 : 0));
        const Request rq = request(random_seeds(rng, n), std::uniform_int_distribution<std::uint32_t>(0, 27 * 3600)(rng),
                                   limit, days.date, days.previous);
        const AccessMetres access = random_access_metres(rng, rq);
        const CostInputs inputs = world.inputs(q != 1, q != 2);
        MatrixState st(*e, limit);
        matrix_pass(*e, rq.departure, rq.access, st);
        Search s(n.timetable, n.transfers, rq);
        s.run(rq.departure);
        for (const auto& segment : st.segments)
          previous_day += e->view().line_shift[e->view().trip_line[pelmor_core::routers::tbtr::view::ViewTrip(segment.trip)]] != 0;
        for (std::uint32_t x = 0; x < n.stop_count; ++x)
          for (std::size_t r = 0; r < st.slots(); ++r) {
            if (st.label(StopIdx(x), r) == INF) continue;
            const std::string what = "seed " + std::to_string(seed) + " query " + std::to_string(q) + " stop " +
                                     std::to_string(x) + " slot " + std::to_string(r);
            const CostRow got = matrix_cost_row(*e, st, StopIdx(x), r, inputs, &access);
            expect_same_row(walk_costs(s.labels(), {n.timetable, n.transfers}, StopIdx(x), r, inputs, &access), got,
                            what);
            ++compared;
            walked += st.winner(StopIdx(x), r).kind == pelmor_core::routers::tbtr::matrix::Winner::Kind::Walked;
            chained += got.rides >= 2;
            nan_emissions += std::isnan(got.emissions) && got.rides > 0;
          }
      }
    }
  }
  // The random networks reach what the rows sum.
  EXPECT_GT(compared, 2000u);
  EXPECT_GT(walked, 100u);
  EXPECT_GT(chained, 300u);
  EXPECT_GT(nan_emissions, 50u);
  EXPECT_GT(previous_day, 50u);
}

TEST(TbtrCostRows, FixtureRowsSumRidesFootpathsAndAccess) {
  for (const bool previous_day : {false, true}) {
    const Fixture f(previous_day);
    const std::string what = previous_day ? "tram of the day before" : "tram of the date";
    const Request rq = f.rq();
    MatrixState st(*f.engine, rq.max_transfers);
    matrix_pass(*f.engine, rq.departure, rq.access, st);
    const auto row = [&](std::uint32_t stop, std::size_t slot, const CostInputs& in) {
      return matrix_cost_row(*f.engine, st, StopIdx(stop), slot, in, &f.access);
    };

    // Two rides through the footpath B -> C; the tram's boarding time is on
    // the date's clock, so the pair price applies on either day.
    const CostRow e = row(E, 2, f.inputs(&f.rules));
    EXPECT_EQ(e.to, E) << what;
    EXPECT_EQ(e.access_stop, A) << what;
    EXPECT_EQ(e.egress_stop, NO_STOP) << what;
    EXPECT_EQ(e.travel_time, 0u) << what;
    EXPECT_EQ(e.rides, 2u) << what;
    EXPECT_EQ(e.transit_distance, 6000.0) << what;
    EXPECT_EQ(e.walk_distance, 150.0 + 75.0) << what;
    EXPECT_EQ(e.emissions, 100.0 + 250.0) << what;
    EXPECT_EQ(e.fare, 4.0) << what;
    const std::vector<std::vector<pelmor_core::geometry::Point>> legs = {f.shapes.leg_coordinates(f.bus, 0, 1),
                                                                          f.shapes.leg_coordinates(f.tram, 0, 2)};
    EXPECT_EQ(e.geometry, pelmor_core::geometry::wkb_multi_line_string(legs)) << what;
    EXPECT_FALSE(e.pieces.has_value()) << what << ": trip-based rows carry no pieces";

    // Ending with the footpath E -> F: its metres count, and the last fare leg
    // alights at E (a leg alighting at zoneless F would price NaN).
    const CostRow walked = row(F, 2, f.inputs(&f.zones));
    EXPECT_EQ(walked.walk_distance, 150.0 + 75.0 + 80.0) << what;
    EXPECT_EQ(walked.fare, 2.5) << what;
    EXPECT_EQ(walked.access_stop, A) << what;

    // The seed itself: nothing ridden, the access metres walked, the price of
    // no legs, an empty shape.
    const CostRow seed = row(A, 0, f.inputs(&f.rules));
    EXPECT_EQ(seed.rides, 0u);
    EXPECT_EQ(seed.access_stop, A);
    EXPECT_EQ(seed.transit_distance, 0.0);
    EXPECT_EQ(seed.walk_distance, 75.0);
    EXPECT_EQ(seed.emissions, 0.0);
    EXPECT_EQ(seed.fare, 0.0);
    ASSERT_TRUE(seed.geometry.has_value());
    EXPECT_EQ(seed.geometry->size(), 9u);
    EXPECT_TRUE(std::isnan(row(A, 0, f.inputs(nullptr)).fare));

    // Without leg geometry, or without asking, no shape; without fares, NaN.
    const CostRow plain = matrix_cost_row(*f.engine, st, StopIdx(E), 2,
                                          CostInputs{f.factors, nullptr, nullptr, &f.distances, true, false}, nullptr);
    EXPECT_FALSE(plain.geometry.has_value());
    EXPECT_TRUE(std::isnan(plain.fare));
    EXPECT_EQ(plain.walk_distance, 150.0);
    EXPECT_FALSE(row(E, 2, f.inputs(&f.rules, false)).geometry.has_value());

    // A tram without a factor: NaN emissions, its metres still ridden; the
    // seed's row keeps 0 grams.
    std::vector<double> no_tram_factor = f.factors;
    no_tram_factor[f.tram.value] = kNaN;
    const CostInputs unknown_inputs{no_tram_factor, nullptr, nullptr, &f.distances, false, false};
    const CostRow unknown = matrix_cost_row(*f.engine, st, StopIdx(E), 2, unknown_inputs, nullptr);
    EXPECT_TRUE(std::isnan(unknown.emissions));
    EXPECT_EQ(unknown.transit_distance, 6000.0);
    EXPECT_EQ(matrix_cost_row(*f.engine, st, StopIdx(A), 0, unknown_inputs, nullptr).emissions, 0.0);

    try {
      row(D, 0, f.inputs(&f.rules));
      ADD_FAILURE() << "an unreached cell was costed";
    } catch (const pelmor_core::InvariantError& error) {
      EXPECT_STREQ(error.what(), "cost reconstruction hit an unreached winner");
    }
  }
}

}  // namespace
