// McRAPTOR seeded by street-policy labels: zero-gram seeds equal the request's
// own access and egress, seeds with grams against the exhaustive oracle over
// every (access, egress) pair plus its grams (exact at the finest bucket,
// within one bucket at the default one), walking from an access stop that is
// an egress stop, the vehicle mark and the refused combinations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "mc_networks.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/mc/oracle.hpp"
#include "pelmor_core/routers/mc/policy.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "pelmor_core/routers/mc/search.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::journey::Journey;
using pelmor_core::journey::Leg;
using pelmor_core::routers::mc::policy::AccessPoint;
using pelmor_core::routers::mc::policy::EgressPoint;
using pelmor_core::routers::mc::policy::PolicyLabels;
namespace products = pelmor_core::routers::mc::products;

constexpr double FINEST = 1e-7;

struct Case {
  Request request;  // its access and egress are the seeds' stops and seconds
  DayView view;
  PolicyLabels seeds;
};

// A random query whose seeds carry whole grams (0 to 40, or 0 when `zero`);
// the egress stops avoid the access stops unless `overlap`.
Case random_case(const McNetwork& m, std::mt19937_64& rng, bool zero, bool overlap) {
  const DayMasks days = random_days(rng, m.net);
  Request rq = random_mc_request(m, rng, days);
  if (!overlap)
    std::erase_if(rq.egress, [&](const auto& e) {
      return std::any_of(rq.access.begin(), rq.access.end(), [&](const auto& a) { return a.first == e.first; });
    });
  auto grams = [&] { return zero ? 0.0 : double(std::uniform_int_distribution<int>(0, 40)(rng)); };
  PolicyLabels seeds;
  for (const auto& [s, w] : rq.access) seeds.access.push_back(AccessPoint{grams(), s.value, w, false});
  for (const auto& [s, w] : rq.egress) seeds.egress.push_back(EgressPoint{s.value, w, grams()});
  DayView view = DayView::for_date(m.net.timetable, days.date, days.previous);
  return {std::move(rq), std::move(view), std::move(seeds)};
}

std::vector<Journey> run(const McNetwork& m, const Case& c, double bucket, const PolicyLabels* seeds,
                         std::uint32_t slack = 0) {
  const products::Inputs in{c.view, m.net.timetable, m.net.transfers, m.distances, m.factors, bucket};
  products::ProfileOptions options;
  options.slack = slack;
  options.policy = seeds;
  const std::uint32_t d = c.request.departure;
  Request request = c.request;
  if (seeds) request.access.clear(), request.egress.clear();  // the seeds travel separately
  auto r = products::profile(in, request, std::span(&d, 1), options);
  EXPECT_TRUE(r.has_value());
  return r ? *r : std::vector<Journey>{};
}

// The exact (arrival, grams) Pareto points of the seeded query: the oracle of
// every (access, egress) pair with both seeds' grams added, and the walk from
// an access seed to an egress seed at the same stop.
std::vector<std::pair<std::uint32_t, double>> seeded_oracle(const McNetwork& m, const Case& c) {
  std::vector<std::pair<std::uint32_t, double>> points;
  const std::uint32_t d = c.request.departure;
  for (const AccessPoint& a : c.seeds.access)
    for (const EgressPoint& e : c.seeds.egress) {
      const pelmor_core::routers::router::StopOffset from{StopIdx(a.stop), a.seconds}, to{StopIdx(e.stop), e.seconds};
      for (const auto& p : pelmor_core::routers::mc::oracle::pareto_oracle(
               c.view, m.net.timetable, m.net.transfers, m.distances, m.factors, d, std::span(&from, 1),
               std::span(&to, 1), c.request.max_transfers))
        points.push_back({p.arrival, p.grams + a.grams + e.grams});
      if (a.stop == e.stop) points.push_back({saturated(std::uint64_t(d) + a.seconds + e.seconds), a.grams + e.grams});
    }
  std::vector<std::pair<std::uint32_t, double>> front;
  for (const auto& p : points) {
    const bool dominated = std::any_of(points.begin(), points.end(), [&](const auto& q) {
      return q.first <= p.first && q.second <= p.second && (q.first < p.first || q.second < p.second);
    });
    if (!dominated && std::find(front.begin(), front.end(), p) == front.end()) front.push_back(p);
  }
  return front;
}

// Whether some point of `got` arrives no later than `want` with grams below
// its grams plus `band`.
bool covered(const std::vector<std::pair<std::uint32_t, double>>& got, std::pair<std::uint32_t, double> want,
             double band) {
  return std::any_of(got.begin(), got.end(),
                     [&](const auto& g) { return g.first <= want.first && g.second < want.second + band; });
}

TEST(McPolicySeeds, ZeroGramSeedsEqualTheRequestsOwnAccessAndEgress) {
  int nonempty = 0, compared = 0;
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    const McNetwork m = mc_network(seed);
    std::mt19937_64 rng(seed * 17);
    for (int k = 0; k < 10; ++k) {
      const Case c = random_case(m, rng, true, false);
      for (const double bucket : {FINEST, 25.0})
        for (const std::uint32_t slack : {0u, 300u}) {
          const auto want = run(m, c, bucket, nullptr, slack);
          ASSERT_EQ(run(m, c, bucket, &c.seeds, slack), want)
              << "seed " << seed << " case " << k << " bucket " << bucket << " slack " << slack;
          ++compared;
          nonempty += !want.empty();
        }
    }
  }
  EXPECT_GT(nonempty, compared / 4);
}

TEST(McPolicySeeds, SeedGramsMeetTheOracleOverEverySeedPair) {
  int points = 0;
  for (std::uint64_t seed = 50; seed <= 90; ++seed) {
    const McNetwork m = mc_network(seed);
    std::mt19937_64 rng(seed * 5);
    for (int k = 0; k < 10; ++k) {
      const Case c = random_case(m, rng, false, true);
      const auto want = seeded_oracle(m, c);
      points += int(want.size());
      for (const double bucket : {FINEST, 25.0}) {
        std::vector<std::pair<std::uint32_t, double>> got;
        for (const Journey& j : run(m, c, bucket, &c.seeds)) got.push_back({j.arrival, seeded_grams(m, c.seeds, j)});
        const std::string what =
            "seed " + std::to_string(seed) + " case " + std::to_string(k) + " bucket " + std::to_string(bucket);
        // Exact at the finest bucket (up to the rounding of the seed sums),
        // within one bucket at the default one.
        const double band = bucket == FINEST ? 1e-6 : bucket;
        for (const auto& p : want) EXPECT_TRUE(covered(got, p, band)) << what << " arrival " << p.first;
        if (bucket == FINEST) {
          EXPECT_EQ(got.size(), want.size()) << what;
          for (const auto& p : got) EXPECT_TRUE(covered(want, p, 1e-6)) << what << " arrival " << p.first;
        }
      }
    }
  }
  EXPECT_GT(points, 100);
}

// Stops 0 -> 1 -> 2 on one trip at 08:05, 08:10, 08:20, 10 g/km (10 g a leg).
HandNetwork line_network() {
  return HandNetwork(3, {{{0, 1, 2}, 0, {{at({hms(8, 5), hms(8, 10), hms(8, 20)})}}}}, {10.0});
}

TEST(McPolicySeeds, AnAccessStopThatIsAnEgressStopWalksToTheDestination) {
  const HandNetwork w = line_network();
  PolicyLabels seeds;
  seeds.access = {{5.0, 0, 60, false}};
  seeds.egress = {{2, 30, 1.5}, {0, 2000, 0.25}};
  Request rq;
  rq.departure = 8 * 3600;
  rq.max_transfers = 0;
  rq.services = {true};
  products::ProfileOptions options;
  options.policy = &seeds;
  const std::uint32_t d = rq.departure;
  const auto got = products::profile(w.inputs(1.0), rq, std::span(&d, 1), options);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 2u);
  // The ride: 5 g, 20 g on the trip, 1.5 g to the destination.
  EXPECT_EQ((*got)[0].arrival, 8 * 3600 + 1200 + 30);
  EXPECT_EQ(pelmor_core::journey::ride_count((*got)[0]), 1u);
  // The walk: 5.25 g, no ride, access then egress at stop 0.
  const Journey& walk = (*got)[1];
  EXPECT_EQ(walk.arrival, 8 * 3600 + 60 + 2000);
  ASSERT_EQ(walk.legs.size(), 2u);
  EXPECT_EQ(std::get<Leg::Access>(walk.legs[0].value), (Leg::Access{StopIdx(0), d, d + 60}));
  EXPECT_EQ(std::get<Leg::Egress>(walk.legs[1].value), (Leg::Egress{StopIdx(0), d + 60, d + 2060}));

  // An excluded egress stop takes nothing from either.
  auto ex = std::make_shared<pelmor_core::routers::router::Exclusions>();
  ex->stops = {true, false, false};
  rq.exclusions = ex;
  seeds.access = {{5.0, 1, 60, false}};
  seeds.egress = {{1, 3000, 0.0}, {2, 0, 0.0}};
  const auto masked = products::profile(w.inputs(1.0), rq, std::span(&d, 1), options);
  ASSERT_TRUE(masked.has_value());
  EXPECT_EQ(masked->size(), 2u);  // the walk at stop 1 and the ride to stop 2
  ex->stops = {false, true, false};
  const auto none = products::profile(w.inputs(1.0), rq, std::span(&d, 1), options);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(McPolicySeeds, AVehicleSeedMarksItsBagEntry) {
  const HandNetwork w = line_network();
  const auto context = pelmor_core::routers::mc::search::Context::build(w.view, w.tt, w.tr, w.distances, w.factors);
  for (const std::uint32_t slack : {0u, 120u}) {
    PolicyLabels seeds;
    // Two entries at stop 0 (the second arrives later with fewer grams), one at stop 1.
    seeds.access = {{30.0, 0, 10, false}, {0.0, 0, 20, true}, {0.0, 1, 20, true}};
    pelmor_core::routers::mc::search::Search search;
    search.start(context, {1.0, slack, {}, nullptr});
    search.set_policy(&seeds);
    Request rq;
    rq.max_transfers = 0;
    rq.services = {true};
    search.pass(rq, 8 * 3600);
    for (const std::uint32_t stop : {0u, 1u})
      for (const auto& e : search.bag(StopIdx(stop)))
        EXPECT_EQ(e.kind, e.round == 0 && e.grams == 0.0 ? 1 : 0) << "stop " << stop << " slack " << slack;
    EXPECT_EQ(search.bag(StopIdx(0)).size(), 2u);
    // start() drops the seeds: the next request runs on its own access.
    search.start(context, {1.0, slack, {}, nullptr});
    search.pass(rq, 8 * 3600);
    EXPECT_TRUE(search.bag(StopIdx(0)).empty());
  }
}

TEST(McPolicySeeds, MaxSlowerBesideSeedsIsRefused) {
  const HandNetwork w = line_network();
  PolicyLabels seeds;
  products::ProfileOptions options;
  options.policy = &seeds;
  options.max_slower = 60;
  Request rq;
  rq.services = {true};
  const std::uint32_t d = 0;
  try {
    (void)products::profile(w.inputs(1.0), rq, std::span(&d, 1), options);
    ADD_FAILURE() << "no error";
  } catch (const pelmor_core::InvariantError& e) {
    EXPECT_NE(std::string(e.what()).find("max_slower is unsupported beside a street policy"), std::string::npos);
  }
}

}  // namespace
