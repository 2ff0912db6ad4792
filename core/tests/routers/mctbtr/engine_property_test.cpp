// McTBTR frontiers against McRAPTOR and the exhaustive oracle on random
// timetables with zero, NaN and missing factors, previous-day trips,
// footpaths and positions that forbid boarding or alighting: one departure
// and departure windows, the finest and the default bucket, and max_slower;
// the frontier's earliest arrival against the time-only round reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "pelmor_core/routers/mc/oracle.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "pelmor_core/routers/mctbtr/engine.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "routers/mc/mc_networks.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::journey::Journey;
using pelmor_core::routers::mctbtr::engine::McTbtrEngine;
namespace products = pelmor_core::routers::mc::products;

constexpr double FINEST = 1e-7;

struct Case {
  Request request;
  DayMasks days;
};

Case random_case(const McNetwork& m, std::mt19937_64& rng) {
  const DayMasks days = random_days(rng, m.net);
  return Case{random_mc_request(m, rng, days), days};
}

// Per journey (departure, arrival, grams as ridden, rides), sorted.
using Row = std::tuple<std::uint32_t, std::uint32_t, double, std::size_t>;
std::vector<Row> rows(const McNetwork& m, const std::vector<Journey>& js) {
  std::vector<Row> out;
  for (const Journey& j : js)
    out.emplace_back(j.departure, j.arrival, journey_grams(m, j), pelmor_core::journey::ride_count(j));
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Journey> mcraptor(const McNetwork& m, const Case& c, std::span<const std::uint32_t> departures,
                              double bucket, std::optional<std::uint32_t> max_slower = std::nullopt) {
  const DayView view = DayView::for_date(m.net.timetable, c.days.date, c.days.previous);
  const products::Inputs in{view, m.net.timetable, m.net.transfers, m.distances, m.factors, bucket};
  products::ProfileOptions options;
  options.max_slower = max_slower;
  auto r = products::profile(in, c.request, departures, options);
  EXPECT_TRUE(r.has_value());
  return r ? *r : std::vector<Journey>{};
}

// A random network whose factors are whole grams per kilometre (zero and NaN
// kept): every ride's grams are then exact in microgram steps, so journeys
// that split one ride in two (alighting and boarding the same trip again)
// carry exactly the grams of riding through, and the fewest rides win.
McNetwork whole_gram_network(std::uint64_t seed, int restricted = 0) {
  McNetwork m = mc_network(seed, {.restricted_percent = restricted});
  for (double& f : m.factors)
    if (std::isfinite(f)) f = std::floor(f);
  return m;
}

McTbtrEngine engine(const McNetwork& m, const Case& c) {
  return McTbtrEngine::for_date(m.net.timetable, m.net.transfers, m.distances, m.factors, c.days.date,
                                c.days.previous);
}

// Every journey's legs chain up: access at a boarding stop, rides between
// their stops at their times, boarded and left where the pattern allows it,
// and footpaths of the network in between.
void expect_consistent(const McNetwork& m, const Journey& j) {
  ASSERT_GE(j.legs.size(), 3u);
  std::uint32_t clock = j.departure;
  for (const auto& leg : j.legs) {
    std::visit(
        [&](const auto& l) {
          using L = std::decay_t<decltype(l)>;
          EXPECT_GE(l.departure, clock);
          EXPECT_LE(l.departure, l.arrival);
          if constexpr (std::is_same_v<L, pelmor_core::journey::Leg::Transit>) {
            const auto pattern = m.net.timetable.trip_pattern[l.trip];
            const auto stops = m.net.timetable.stops_of(pattern);
            EXPECT_TRUE(m.net.timetable.may_board(pattern, l.board));
            EXPECT_TRUE(m.net.timetable.may_alight(pattern, l.alight));
            EXPECT_EQ(stops[l.board], l.from);
            EXPECT_EQ(stops[l.alight], l.to);
            EXPECT_LT(l.board, l.alight);
          }
          clock = l.arrival;
        },
        leg.value);
  }
  EXPECT_EQ(clock, j.arrival);
}

// The earliest arrival at the destination with at least one and at most
// max_transfers + 1 rides on trips with a factor, by the round reference
// (which honours the boarding and alighting flags); none when an egress stop
// is also an access stop, where the reference counts arriving without a ride.
std::optional<std::uint32_t> earliest_by_rounds(const McNetwork& m, const Request& request) {
  for (const auto& [e, w] : request.egress)
    for (const auto& [a, x] : request.access)
      if (a == e) return std::nullopt;
  Request rq = request;
  auto ex = std::make_shared<pelmor_core::routers::router::Exclusions>();
  for (const double f : m.factors) ex->trips.push_back(!std::isfinite(f));
  rq.exclusions = ex;
  const auto best = round_reference(m.net.timetable, m.net.transfers, rq, std::size_t(rq.max_transfers) + 2).back();
  std::uint64_t earliest = INF;
  for (const auto& [e, w] : rq.egress)
    if (best[e.value] != INF) earliest = std::min(earliest, std::uint64_t(best[e.value]) + w);
  return std::optional<std::uint32_t>(saturated(earliest));
}

// With restricted 20 about a fifth of the pattern positions forbid boarding,
// alighting or both.
TEST(McTbtrProperty, OneDepartureEqualsMcRaptorAndTheOracle) {
  for (const int restricted : {0, 20}) {
    int nonempty = 0, compared = 0;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
      const McNetwork m = whole_gram_network(seed, restricted);
      std::mt19937_64 rng(seed * 31);
      for (int k = 0; k < 12; ++k) {
        const Case c = random_case(m, rng);
        const McTbtrEngine e = engine(m, c);
        const std::uint32_t d = c.request.departure;
        const auto got = e.profile(c.request, std::span(&d, 1), std::nullopt, FINEST);
        const std::string what = "restricted " + std::to_string(restricted) + " seed " + std::to_string(seed) +
                                 " case " + std::to_string(k);
        for (const Journey& j : got) expect_consistent(m, j);
        if (const auto earliest = earliest_by_rounds(m, c.request)) {
          std::uint32_t first = INF;
          for (const Journey& j : got) first = std::min(first, j.arrival);
          ASSERT_EQ(first, *earliest) << what;
        }
        ASSERT_EQ(rows(m, got), rows(m, mcraptor(m, c, std::span(&d, 1), FINEST))) << what;
        std::vector<Point> oracle;
        const Request& r = c.request;
        for (const auto& p : pelmor_core::routers::mc::oracle::pareto_oracle(
                 e.view(), m.net.timetable, m.net.transfers, m.distances, m.factors, d, r.access, r.egress,
                 r.max_transfers))
          oracle.push_back({p.arrival, p.grams, p.rides});
        ASSERT_EQ(journey_points(m, got), oracle) << what;
        nonempty += !got.empty();
        ++compared;
      }
    }
    EXPECT_GT(nonempty, compared / 4) << "restricted " << restricted;
  }
}

TEST(McTbtrProperty, WindowsAndMaxSlowerEqualMcRaptor) {
  for (const int restricted : {0, 20}) {
    std::size_t journeys = 0;
    for (std::uint64_t seed = 50; seed <= 80; ++seed) {
      const McNetwork m = whole_gram_network(seed, restricted);
      std::mt19937_64 rng(seed * 17);
      for (int k = 0; k < 8; ++k) {
        const Case c = random_case(m, rng);
        const McTbtrEngine e = engine(m, c);
        const auto departures = pelmor_core::routers::raptor::matrices::departure_candidates(
            m.net.timetable, c.request, std::uniform_int_distribution<std::uint32_t>(0, 7200)(rng));
        for (const double bucket : {FINEST}) {
          const auto got = e.profile(c.request, departures, std::nullopt, bucket);
          ASSERT_EQ(rows(m, got), rows(m, mcraptor(m, c, departures, bucket)))
              << "restricted " << restricted << " seed " << seed << " case " << k << " bucket " << bucket;
          journeys += got.size();
        }
        const std::uint32_t slower = std::uniform_int_distribution<std::uint32_t>(0, 1800)(rng);
        ASSERT_EQ(rows(m, e.profile(c.request, departures, slower, FINEST)),
                  rows(m, mcraptor(m, c, departures, FINEST, slower)))
            << "restricted " << restricted << " seed " << seed << " case " << k << " max_slower " << slower;
      }
    }
    EXPECT_GT(journeys, 100u) << "restricted " << restricted;
  }
}

// With a wider bucket, labels of one bucket shadow one another where the
// shadowing label goes on wherever the other may, so the engines can keep
// different journeys of a bucket.  Every returned journey is still a real
// one, no better than the exact frontier; the earliest arrival is exact and
// every exact point is met by a journey arriving no later with less than two
// buckets more grams; and most frontiers equal McRAPTOR's.
TEST(McTbtrProperty, WideBucketJourneysAreRealAndMeetTheExactFrontierWithinTwoBuckets) {
  for (const int restricted : {0, 20}) {
    int same = 0, cases = 0;
    for (std::uint64_t seed = 100; seed <= 140; ++seed) {
      const McNetwork m = mc_network(seed, {.restricted_percent = restricted});
      std::mt19937_64 rng(seed * 13);
      for (int k = 0; k < 12; ++k) {
        const Case c = random_case(m, rng);
        const McTbtrEngine e = engine(m, c);
        const std::uint32_t d = c.request.departure;
        const Request& r = c.request;
        const auto exact = pelmor_core::routers::mc::oracle::pareto_oracle(
            e.view(), m.net.timetable, m.net.transfers, m.distances, m.factors, d, r.access, r.egress, r.max_transfers);
        for (const double bucket : {25.0, 100.0, 400.0}) {
          const auto got = e.profile(c.request, std::span(&d, 1), std::nullopt, bucket);
          const std::string where = "restricted " + std::to_string(restricted) + " seed " + std::to_string(seed) +
                                    " case " + std::to_string(k) + " bucket " + std::to_string(bucket);
          for (const Journey& j : got) {
            expect_consistent(m, j);
            const double g = journey_grams(m, j);
            EXPECT_TRUE(std::any_of(exact.begin(), exact.end(), [&](const auto& p) {
              return p.arrival <= j.arrival && p.grams <= g + 1e-6;
            })) << where;
          }
          ASSERT_EQ(got.empty(), exact.empty()) << where;
          if (!exact.empty()) {
            std::uint32_t earliest = got.front().arrival;
            for (const Journey& j : got) earliest = std::min(earliest, j.arrival);
            EXPECT_EQ(earliest, exact.front().arrival) << where;
          }
          for (const auto& p : exact)
            EXPECT_TRUE(std::any_of(
                got.begin(), got.end(),
                [&](const Journey& j) { return j.arrival <= p.arrival && journey_grams(m, j) < p.grams + 2 * bucket; }))
                << where << " point " << p.arrival << " " << p.grams;
          if (bucket == 25.0) {
            same += rows(m, got) == rows(m, mcraptor(m, c, std::span(&d, 1), 25.0));
            ++cases;
          }
        }
      }
    }
    EXPECT_GT(same, cases * 9 / 10) << "restricted " << restricted;
  }
}
}  // namespace
