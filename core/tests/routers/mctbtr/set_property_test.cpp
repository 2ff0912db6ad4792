// The multi-criteria transfer set leaves a journey to every point of the
// exact Pareto set: McTBTR over the set against the exhaustive oracle, point
// for point, on random timetables made to tie (times on a five- or two-minute
// grid, stops a kilometre apart, few distinct factors) and on timetables with
// factors of both signs, at a bucket fine enough that every gram value is
// exact.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "pelmor_core/routers/mc/oracle.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "pelmor_core/routers/mctbtr/engine.hpp"
#include "routers/mc/mc_networks.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::geometry::TripDistances;
using pelmor_core::journey::Journey;
using pelmor_core::routers::mctbtr::engine::McTbtrEngine;
namespace products = pelmor_core::routers::mc::products;

// Every value a multiple of 0.5 g/km: with whole kilometres between stops
// every ride's grams, and every sum of them, is exact.
constexpr double BUCKET = 0.25;
constexpr std::array<double, 4> FEW_FACTORS{25.0, 25.0, 40.0, 101.5};
constexpr std::array<double, 8> SIGNED_FACTORS{-80.0, -40.0, -12.5, -0.5, 0.0, 25.0, 60.0, 101.5};

// A timetable of whole ticks within three hours, a kilometre between
// consecutive stops of every trip, and one factor per pattern (half the
// time) or per trip drawn from `values`.
McNetwork tying_network(std::uint64_t seed, std::uint32_t tick, std::span<const double> values) {
  FifoOptions o;
  o.stops = 8;
  o.patterns = 16;
  o.trips_per_pattern = 9;
  o.footpaths = 14;
  o.tick = tick;
  o.horizon = 3 * 3600;
  McNetwork m{fifo_network(seed, Walks::NoChains, o), {}, {}};
  const Timetable& tt = m.net.timetable;
  std::mt19937_64 rng(seed * 11 + 3);
  const auto pick = [&] { return values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(rng)]; };
  std::vector<TripDistances> rows;
  m.factors.assign(tt.trip_count(), 0.0);
  for (const auto p : tt.patterns()) {
    std::vector<float> cumulative;
    for (std::uint32_t i = 0; i < tt.pattern_stop_count(p); ++i) cumulative.push_back(1000.0f * float(i));
    const bool one_factor = std::uniform_int_distribution<int>(0, 1)(rng) == 0;
    const double shared = pick();
    for (const TripIdx t : tt.trips_of(p)) {
      rows.push_back(TripDistances{t, cumulative});
      m.factors[t.value] = one_factor ? shared : pick();
    }
  }
  m.distances = std::move(*TripGeometry::from_trips(tt, std::move(rows)));
  return m;
}

std::vector<Point> oracle_points(const McNetwork& m, const DayView& view, const Request& r) {
  std::vector<Point> out;
  for (const auto& p : pelmor_core::routers::mc::oracle::pareto_oracle(
           view, m.net.timetable, m.net.transfers, m.distances, m.factors, r.departure, r.access, r.egress,
           r.max_transfers))
    out.push_back({p.arrival, p.grams, p.rides});
  return out;
}

// Runs `cases` random one-departure requests on each of `networks` seeds and
// compares McTBTR (and McRAPTOR) with the oracle; returns the number of
// requests with a non-empty frontier.
int compare_with_oracle(std::uint64_t first_seed, int networks, int cases, std::uint32_t tick,
                        std::span<const double> values) {
  int nonempty = 0;
  for (std::uint64_t seed = first_seed; seed < first_seed + networks; ++seed) {
    const McNetwork m = tying_network(seed, tick, values);
    std::mt19937_64 rng(seed * 29 + 7);
    for (int k = 0; k < cases; ++k) {
      const DayMasks days = random_days(rng, m.net);
      Request rq = random_mc_request(m, rng, days);
      rq.departure = std::uniform_int_distribution<std::uint32_t>(0, 2 * 3600)(rng);
      rq.max_transfers = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 4)(rng));
      const McTbtrEngine e = McTbtrEngine::for_date(m.net.timetable, m.net.transfers, m.distances, m.factors,
                                                    days.date, days.previous);
      const std::string what = "tick " + std::to_string(tick) + " seed " + std::to_string(seed) + " case " +
                               std::to_string(k);
      const std::vector<Point> exact = oracle_points(m, e.view(), rq);
      const auto got = e.profile(rq, std::span(&rq.departure, 1), std::nullopt, BUCKET);
      EXPECT_EQ(journey_points(m, got), exact) << "McTBTR, " << what;
      const products::Inputs in{e.view(), m.net.timetable, m.net.transfers, m.distances, m.factors, BUCKET};
      const auto raptor = products::profile(in, rq, std::span(&rq.departure, 1), {});
      if (!raptor) {
        ADD_FAILURE() << "McRAPTOR refused " << what;
        return nonempty;
      }
      EXPECT_EQ(journey_points(m, *raptor), exact) << "McRAPTOR, " << what;
      nonempty += !exact.empty();
      if (::testing::Test::HasFailure()) return nonempty;
    }
  }
  return nonempty;
}

TEST(McTbtrSetProperty, TimetablesThatTieKeepEveryParetoPoint) {
  for (const std::uint32_t tick : {300u, 120u}) {
    const int nonempty = compare_with_oracle(1, 150, 10, tick, FEW_FACTORS);
    EXPECT_GT(nonempty, 150) << "tick " << tick;
  }
}

TEST(McTbtrSetProperty, FactorsOfBothSignsKeepEveryParetoPoint) {
  for (const std::uint32_t tick : {300u, 60u}) {
    const int nonempty = compare_with_oracle(1000, 60, 10, tick, SIGNED_FACTORS);
    EXPECT_GT(nonempty, 150) << "tick " << tick;
  }
}

}  // namespace
