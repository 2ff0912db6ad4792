// McTBTR matrices on random timetables (some with positions that forbid
// boarding or alighting): frontier matrices the same on one
// and eight workers and equal to McRAPTOR's (windows, max_slower, a repeated
// target), stop-mode and egress-map checks, and least-emissions rows equal
// to McRAPTOR's in grams and travel time.
#include "pelmor_core/routers/mctbtr/matrices.hpp"

#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <random>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "routers/mc/mc_networks.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::journey::Journey;
using pelmor_core::routers::mc::destinations::SlotEgress;
using pelmor_core::routers::mctbtr::engine::McTbtrEngine;
namespace matrices = pelmor_core::routers::mctbtr::matrices;
namespace products = pelmor_core::routers::mc::products;

// A bucket width of a tenth of a microgram, handed alike to McTBTR and to McRAPTOR, so that both
// routers' frontiers are compared at a gram resolution far finer than whole-gram factors produce.
constexpr double FINEST = 1e-7;

// One random network with its day masks, six requests and the target stops, shared by each test
// below and rebuilt from the same seed every time.
struct Batch {
  McNetwork m;
  DayMasks days;
  std::vector<Request> requests;
  std::vector<StopIdx> targets;
};

// Whole-gram factors, so that no ride split in two saves a microgram; with
// `restricted` percent of the positions forbidding boarding or alighting.
Batch random_batch(std::uint64_t seed, int restricted = 0) {
  Batch b{mc_network(seed, {.restricted_percent = restricted}), {}, {}, {}};
  // Finite factors are floored to whole grams; non-finite ones, such as NaN, are left as they are.
  for (double& f : b.m.factors)
    if (std::isfinite(f)) f = std::floor(f);
  // Seeded with the network's own seed, so the days, requests and targets of a batch are
  // reproducible from the seed alone.
  std::mt19937_64 rng(seed);
  b.days = random_days(rng, b.m.net);
  // Each request gets random access stops, a departure between 0 and 26 h (so some fall after
  // midnight) and a transfer limit from 0 to 3.
  for (int k = 0; k < 6; ++k) {
    Request r = request(random_seeds(rng, b.m.net), std::uniform_int_distribution<std::uint32_t>(0, 26 * 3600)(rng),
                        static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 3)(rng)), b.days.date,
                        b.days.previous);
    b.requests.push_back(std::move(r));
  }
  // Every third stop becomes a target: with 10 stops that gives 0, 3, 6 and 9, and then 0 once
  // more, for five columns.
  for (std::uint32_t s = 0; s < b.m.net.stop_count; s += 3) b.targets.push_back(StopIdx(s));
  b.targets.push_back(b.targets.front());  // a repeated target
  return b;
}

// Seeds 400 to 415 use unrestricted positions; seeds 416 to 423 have 20 percent of positions
// forbidding boarding or alighting.
TEST(McTbtrMatrices, FrontiersAreTheSameOnOneAndEightWorkersAndEqualMcRaptors) {
  std::size_t journeys = 0;
  for (std::uint64_t seed = 400; seed <= 423; ++seed) {
    const Batch b = random_batch(seed, seed > 415 ? 20 : 0);
    const McTbtrEngine e = McTbtrEngine::for_date(b.m.net.timetable, b.m.net.transfers, b.m.distances, b.m.factors,
                                                  b.days.date, b.days.previous);
    // Odd seeds use a 3600 s window and every third seed uses a 900 s max_slower. Seed 400, for
    // example, runs with no window and with max_slower set.
    const std::uint32_t window = seed % 2 ? 3600 : 0;
    const std::optional<std::uint32_t> slower = seed % 3 == 0 ? std::optional<std::uint32_t>(900) : std::nullopt;
    // Index 0 holds the matrix built in a one-worker arena, and index 1 the matrix built in an
    // eight-worker arena.
    std::vector<std::vector<std::vector<Journey>>> by_workers[2];
    for (int k = 0; k < 2; ++k) {
      tbb::task_arena arena(k == 0 ? 1 : 8);
      arena.execute([&] {
        // In this mode the column count must equal the number of targets; the shape test below
        // shows that passing 1 here throws.
        auto r = matrices::frontier_matrix_with_progress(e, b.requests, b.targets, FINEST, {}, false, b.targets.size(),
                                                         window, slower, {});
        ASSERT_TRUE(r.has_value());
        by_workers[k] = std::move(*r);
      });
    }
    // The whole matrix must match exactly, journey for journey, whatever the number of workers.
    ASSERT_EQ(by_workers[0], by_workers[1]) << "seed " << seed;
    const DayView view = DayView::for_date(b.m.net.timetable, b.days.date, b.days.previous);
    const products::Inputs in{view, b.m.net.timetable, b.m.net.transfers, b.m.distances, b.m.factors, FINEST};
    // McRAPTOR gets the same targets, no egress map, the same mode flag and the same column count,
    // so both matrices have identical shapes.
    const products::Destinations d{b.targets, {}, false, b.targets.size()};
    const auto want = products::frontier_matrix_with_progress(in, b.requests, d, window, slower, {});
    ASSERT_TRUE(want.has_value());
    ASSERT_EQ(by_workers[0].size(), want->size());
    for (std::size_t i = 0; i < want->size(); ++i) {
      ASSERT_EQ(by_workers[0][i].size(), b.targets.size());
      EXPECT_EQ(by_workers[0][i].front(), by_workers[0][i].back());  // the repeated target
      for (std::size_t t = 0; t < b.targets.size(); ++t) {
        const auto& got = by_workers[0][i][t];
        const auto& expected = (*want)[i][t];
        // Only departure, arrival and grams are compared, not the legs, so the two routers may
        // choose different journeys as long as their criteria are equal.
        ASSERT_EQ(got.size(), expected.size()) << "seed " << seed << " request " << i << " target " << t;
        for (std::size_t j = 0; j < got.size(); ++j) {
          EXPECT_EQ(got[j].departure, expected[j].departure);
          EXPECT_EQ(got[j].arrival, expected[j].arrival);
          EXPECT_EQ(journey_grams(b.m, got[j]), journey_grams(b.m, expected[j]));
        }
        journeys += got.size();
      }
    }
  }
  // This guards against the comparison passing vacuously: across the 24 seeds, more than 200
  // journeys must actually have been checked.
  EXPECT_GT(journeys, 200u);
}

TEST(McTbtrMatrices, StopAndEgressModesCheckTheirShapes) {
  const Batch b = random_batch(420);
  const McTbtrEngine e = McTbtrEngine::for_date(b.m.net.timetable, b.m.net.transfers, b.m.distances, b.m.factors,
                                                b.days.date, b.days.previous);
  // In stop mode, a column count of 1 against several targets is refused.
  EXPECT_THROW((void)matrices::frontier_matrix_with_progress(e, b.requests, b.targets, 25.0, {}, false, 1, 0,
                                                             std::nullopt, {}),
               pelmor_core::InvariantError);
  // In egress mode with no targets, the call also throws.
  EXPECT_THROW(
      (void)matrices::frontier_matrix_with_progress(e, b.requests, {}, 25.0, {}, true, 1, 0, std::nullopt, {}),
      pelmor_core::InvariantError);
  // No requests is not an error; the result is simply an empty matrix.
  const auto none = matrices::frontier_matrix_with_progress(e, {}, b.targets, 25.0, {}, false, b.targets.size(), 0,
                                                            std::nullopt, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(McTbtrMatrices, LeastEmissionsRowsEqualMcRaptorsInGramsAndTravelTime) {
  std::size_t rows = 0;
  for (std::uint64_t seed = 430; seed <= 446; ++seed) {
    // Seeds 441 to 446 add 20 percent restricted positions.
    const Batch b = random_batch(seed, seed > 440 ? 20 : 0);
    const McTbtrEngine e = McTbtrEngine::for_date(b.m.net.timetable, b.m.net.transfers, b.m.distances, b.m.factors,
                                                  b.days.date, b.days.previous);
    // Only trip factors and geometry are set on the costing, and each row is expected to carry a
    // NaN fare.
    pelmor_core::routers::raptor::costs::CostInputs costing;
    costing.trip_factors = b.m.factors;
    costing.trip_geometry = &b.m.distances;
    // Odd seeds cap the search with a 4 h budget, and the same 1800 and budget values are passed
    // to McRAPTOR below.
    const std::optional<std::uint32_t> budget = seed % 2 ? std::optional<std::uint32_t>(4 * 3600) : std::nullopt;
    const auto got =
        matrices::least_emissions_matrix_with_progress(e, costing, b.requests, b.targets, FINEST, 1800, budget, {});
    ASSERT_TRUE(got.has_value());
    const DayView view = DayView::for_date(b.m.net.timetable, b.days.date, b.days.previous);
    // McRAPTOR takes explicit per-stop egress lists and per-request access lists; here they hold
    // one empty list per stop and one empty list per request.
    const std::vector<std::vector<SlotEgress>> egress(b.m.net.stop_count);
    const products::Destinations d{b.targets, egress, false, b.targets.size()};
    const std::vector<std::vector<std::pair<StopIdx, double>>> access(b.requests.size());
    const auto want = products::least_emissions_matrix_with_progress(
        view, b.m.net.timetable, b.m.net.transfers, costing, b.requests, FINEST, d, access, 1800, budget, {});
    ASSERT_TRUE(want.has_value());
    for (std::size_t i = 0; i < b.requests.size(); ++i) {
      ASSERT_EQ((*got)[i].size(), (*want)[i].size()) << "seed " << seed << " request " << i;
      for (std::size_t k = 0; k < (*got)[i].size(); ++k) {
        const auto& g = (*got)[i][k];
        const auto& w = (*want)[i][k];
        EXPECT_EQ(g.to, w.to);
        EXPECT_EQ(g.emissions, w.emissions);
        EXPECT_EQ(g.travel_time, w.travel_time);
        EXPECT_TRUE(std::isnan(g.fare));
        // A row reached without any ride must start at its own target stop and have no transit
        // distance.
        if (g.rides == 0) {
          EXPECT_EQ(g.access_stop, g.to);
          EXPECT_EQ(g.transit_distance, 0.0);
        }
        ++rows;
      }
    }
  }
  // More than 100 compared rows are required, so that matching empty matrices cannot pass the
  // test.
  EXPECT_GT(rows, 100u);
}

}  // namespace
