// McRAPTOR frontiers against two exact references (the brute force of the
// tests and the exhaustive oracle) on random timetables with zero and NaN
// factors, previous-day trips and footpaths, with riders boarding and
// alighting everywhere and with a fifth of the positions forbidding one or
// both: exact with the finest bucket (also for frontier matrices on 1 and 8
// workers), within one bucket with the default one (two, the documented band,
// where positions are restricted), a superset with slack, and the max_slower
// filter keeping every journey inside its bound.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <random>

#include "mc_networks.hpp"
#include "pelmor_core/routers/mc/oracle.hpp"
#include "pelmor_core/routers/mc/products.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::journey::Journey;
using pelmor_core::routers::mc::products::Inputs;
using pelmor_core::routers::mc::products::profile;
using pelmor_core::routers::mc::products::ProfileOptions;

constexpr double FINEST = 1e-7;  // below the microgram the grams are rounded to

// Percent of pattern positions that forbid boarding or alighting: none, and a fifth.
constexpr int RESTRICTED[] = {0, 20};

enum class Reference { BruteForce, Oracle };
constexpr Reference REFERENCES[] = {Reference::BruteForce, Reference::Oracle};

struct Query {
  Request request;
  DayView view;
};

Query random_query(const McNetwork& m, std::mt19937_64& rng) {
  const DayMasks days = random_days(rng, m.net);
  Request rq = random_mc_request(m, rng, days);
  DayView view = DayView::for_date(m.net.timetable, days.date, days.previous);
  return {std::move(rq), std::move(view)};
}

std::vector<Point> exact(Reference ref, const McNetwork& m, const Query& q) {
  if (ref == Reference::BruteForce) return reference_frontier(m, q.request);
  const Request& r = q.request;
  std::vector<Point> out;
  for (const auto& p : pelmor_core::routers::mc::oracle::pareto_oracle(q.view, m.net.timetable, m.net.transfers,
                                                                       m.distances, m.factors, r.departure, r.access,
                                                                       r.egress, r.max_transfers))
    out.push_back({p.arrival, p.grams, p.rides});
  return out;
}

std::vector<Journey> run(const McNetwork& m, const Query& q, double bucket, const ProfileOptions& options = {}) {
  const Inputs in{q.view, m.net.timetable, m.net.transfers, m.distances, m.factors, bucket};
  const std::uint32_t d = q.request.departure;
  auto r = profile(in, q.request, std::span(&d, 1), options);
  EXPECT_TRUE(r.has_value());
  return r ? *r : std::vector<Journey>{};
}

ProfileOptions with_slack(std::uint32_t slack) {
  ProfileOptions o;
  o.slack = slack;
  return o;
}

ProfileOptions with_max_slower(std::uint32_t seconds) {
  ProfileOptions o;
  o.max_slower = seconds;
  return o;
}

// Whether some returned point arrives no later, within one bucket of the
// reference point's grams (and, when asked, with no more rides).  Rides are
// not a destination criterion: with coarse buckets an earlier arrival with
// more rides in the same bucket stands for a reference point.
bool matched(const std::vector<Point>& got, const Point& want, double bucket, bool rides_too = true) {
  for (const auto& [a, g, rides] : got)
    if (a <= std::get<0>(want) && (!rides_too || rides <= std::get<2>(want)) && g < std::get<1>(want) + bucket)
      return true;
  return false;
}

TEST(McFrontierProperty, FinestBucketEqualsExactParetoSets) {
  for (const int restricted : RESTRICTED) {
    int compared = 0, nonempty = 0;
    for (std::uint64_t seed = 1; seed <= 60; ++seed) {
      const McNetwork m = mc_network(seed, {}, restricted);
      std::mt19937_64 rng(seed);
      for (int k = 0; k < 15; ++k) {
        const Query q = random_query(m, rng);
        const auto got = journey_points(m, run(m, q, FINEST));
        for (const Reference ref : REFERENCES) {
          const auto want = exact(ref, m, q);
          ASSERT_EQ(got, want) << "restricted " << restricted << " seed " << seed << " query " << k << " reference "
                               << int(ref);
          ++compared;
          nonempty += !want.empty();
        }
      }
    }
    EXPECT_GT(nonempty, compared / 4) << "restricted " << restricted;
  }
}

TEST(McFrontierProperty, DefaultBucketMatchesEveryExactPointWithinTheDocumentedBand) {
  for (const int restricted : RESTRICTED) {
    // The documented band is under two buckets (each bucket comparison on the
    // way costs less than one); these unrestricted seeds all keep within one,
    // the restricted ones have a point 1.43 buckets off.
    const double band = restricted ? 2 * 25.0 : 25.0;
    for (std::uint64_t seed = 100; seed <= 150; ++seed) {
      const McNetwork m = mc_network(seed, {}, restricted);
      std::mt19937_64 rng(seed);
      for (int k = 0; k < 15; ++k) {
        const Query q = random_query(m, rng);
        const auto got = journey_points(m, run(m, q, 25.0));
        for (const Reference ref : REFERENCES)
          for (const Point& p : exact(ref, m, q))
            EXPECT_TRUE(matched(got, p, band, false)) << "restricted " << restricted << " seed " << seed << " query "
                                                      << k << " reference " << int(ref) << " arrival "
                                                      << std::get<0>(p);
      }
    }
  }
}

TEST(McFrontierProperty, SlackKeepsEveryExactPoint) {
  for (const int restricted : RESTRICTED)
    for (std::uint64_t seed = 200; seed <= 240; ++seed) {
      const McNetwork m = mc_network(seed, {}, restricted);
      std::mt19937_64 rng(seed);
      for (int k = 0; k < 10; ++k) {
        const Query q = random_query(m, rng);
        const auto got = journey_points(m, run(m, q, FINEST, with_slack(300)));
        for (const Reference ref : REFERENCES)
          for (const Point& p : exact(ref, m, q))
            EXPECT_TRUE(matched(got, p, FINEST)) << "restricted " << restricted << " seed " << seed << " query " << k
                                                 << " reference " << int(ref) << " arrival " << std::get<0>(p);
      }
    }
}

TEST(McFrontierProperty, MaxSlowerKeepsExactlyThePointsInsideItsBound) {
  for (const int restricted : RESTRICTED)
    for (std::uint64_t seed = 300; seed <= 340; ++seed) {
      const McNetwork m = mc_network(seed, {}, restricted);
      std::mt19937_64 rng(seed);
      for (int k = 0; k < 10; ++k) {
        const Query q = random_query(m, rng);
        const std::uint32_t slower = std::uniform_int_distribution<std::uint32_t>(0, 1800)(rng);
        const auto want = exact(Reference::Oracle, m, q);
        const auto got = journey_points(m, run(m, q, FINEST, with_max_slower(slower)));
        // The fastest arrival of the departure: a ride, or walking from an
        // access stop that is an egress stop.
        std::uint32_t earliest = want.empty() ? INF : std::get<0>(want.front());
        for (const auto& [a, wa] : q.request.access)
          for (const auto& [e, we] : q.request.egress)
            if (a == e) earliest = std::min(earliest, q.request.departure + wa + we);
        std::vector<Point> inside;
        for (const Point& p : want)
          if (std::get<0>(p) <= std::uint64_t(earliest) + slower) inside.push_back(p);
        ASSERT_EQ(got, inside) << "restricted " << restricted << " seed " << seed << " query " << k << " max_slower "
                               << slower;
      }
    }
}

TEST(McFrontierProperty, FrontierMatricesOnOneAndEightWorkersEqualTheOracle) {
  using pelmor_core::routers::mc::products::Destinations;
  using pelmor_core::routers::mc::products::frontier_matrix_with_progress;
  std::size_t points = 0;
  for (const int restricted : RESTRICTED) {
    for (std::uint64_t seed = 400; seed <= 420; ++seed) {
      const McNetwork m = mc_network(seed, {}, restricted);
      std::mt19937_64 rng(seed);
      const Query base = random_query(m, rng);
      std::vector<Request> requests;
      for (int k = 0; k < 6; ++k) {
        Request r = random_query(m, rng).request;
        r.services = base.request.services;
        r.previous_services = base.request.previous_services;
        r.egress.clear();
        requests.push_back(std::move(r));
      }
      std::vector<StopIdx> targets;
      for (std::uint32_t s = 0; s < m.net.stop_count; s += 3) targets.push_back(StopIdx(s));
      const Inputs in{base.view, m.net.timetable, m.net.transfers, m.distances, m.factors, FINEST};
      const Destinations d{targets, {}, false, targets.size()};
      std::vector<std::vector<std::vector<Journey>>> by_threads[2];
      for (int k = 0; k < 2; ++k) {
        tbb::task_arena arena(k == 0 ? 1 : 8);
        arena.execute([&] {
          auto r = frontier_matrix_with_progress(in, requests, d, 1, std::nullopt, {});  // the departure alone
          ASSERT_TRUE(r.has_value());
          by_threads[k] = std::move(*r);
        });
      }
      ASSERT_EQ(by_threads[0], by_threads[1]) << "restricted " << restricted << " seed " << seed;
      for (std::size_t i = 0; i < requests.size(); ++i)
        for (std::size_t t = 0; t < targets.size(); ++t) {
          Query q{requests[i], base.view};
          q.request.egress = {{targets[t], 0}};
          const auto want = exact(Reference::Oracle, m, q);
          EXPECT_EQ(journey_points(m, by_threads[0][i][t]), want)
              << "restricted " << restricted << " seed " << seed << " request " << i;
          points += want.size();
        }
    }
  }
  EXPECT_GT(points, 100u);
}

}  // namespace
