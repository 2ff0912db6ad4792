// McTBTR seeded by street-policy labels against McRAPTOR seeded alike: equal
// journeys at the finest bucket with whole-gram seeds and factors (access
// grams, egress grams, walking from an access stop that is an egress stop),
// zero-gram seeds equal to the request's own access and egress, and the
// refused combination with max_slower.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/mc/policy.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "pelmor_core/routers/mctbtr/engine.hpp"
#include "routers/mc/mc_networks.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::journey::Journey;
using pelmor_core::journey::Leg;
using pelmor_core::routers::mc::policy::AccessPoint;
using pelmor_core::routers::mc::policy::EgressPoint;
using pelmor_core::routers::mc::policy::PolicyLabels;
using pelmor_core::routers::mctbtr::engine::McTbtrEngine;
namespace products = pelmor_core::routers::mc::products;

constexpr double FINEST = 1e-7;

// Whole grams per kilometre (zero and NaN kept) over whole metres: every
// ride's grams are exact in microgram steps, whichever order adds them.
McNetwork whole_gram_network(std::uint64_t seed, int restricted) {
  McNetwork m = mc_network(seed, {.restricted_percent = restricted});
  for (double& f : m.factors)
    if (std::isfinite(f)) f = std::floor(f);
  return m;
}

struct Case {
  Request request;  // no access or egress of its own
  DayMasks days;
  PolicyLabels seeds;
};

// Seeds on the request's random access and egress stops (which may share a
// stop), with whole grams from 0 to 60 unless `zero`.
Case random_case(const McNetwork& m, std::mt19937_64& rng, bool zero) {
  const DayMasks days = random_days(rng, m.net);
  Request rq = random_mc_request(m, rng, days);
  auto grams = [&] { return zero ? 0.0 : double(std::uniform_int_distribution<int>(0, 60)(rng)); };
  PolicyLabels seeds;
  for (const auto& [s, w] : rq.access) seeds.access.push_back(AccessPoint{grams(), s.value, w, grams() > 30.0});
  for (const auto& [s, w] : rq.egress) seeds.egress.push_back(EgressPoint{s.value, w, grams()});
  rq.access.clear();
  rq.egress.clear();
  return Case{std::move(rq), days, std::move(seeds)};
}

std::vector<Journey> mcraptor(const McNetwork& m, const Case& c, std::span<const std::uint32_t> departures,
                              double bucket) {
  const DayView view = DayView::for_date(m.net.timetable, c.days.date, c.days.previous);
  const products::Inputs in{view, m.net.timetable, m.net.transfers, m.distances, m.factors, bucket};
  products::ProfileOptions options;
  options.policy = &c.seeds;
  auto r = products::profile(in, c.request, departures, options);
  EXPECT_TRUE(r.has_value());
  return r ? *r : std::vector<Journey>{};
}

McTbtrEngine engine(const McNetwork& m, const Case& c) {
  return McTbtrEngine::for_date(m.net.timetable, m.net.transfers, m.distances, m.factors, c.days.date, c.days.previous);
}

// Per journey (departure, arrival, seeded grams, rides), sorted.
using Row = std::tuple<std::uint32_t, std::uint32_t, double, std::size_t>;
std::vector<Row> rows(const McNetwork& m, const PolicyLabels& seeds, const std::vector<Journey>& js) {
  std::vector<Row> out;
  for (const Journey& j : js)
    out.emplace_back(j.departure, j.arrival, seeded_grams(m, seeds, j), pelmor_core::journey::ride_count(j));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(McTbtrPolicySeeds, FinestBucketEqualsSeededMcRaptor) {
  for (const int restricted : {0, 20}) {
    int nonempty = 0, walked = 0, compared = 0;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
      const McNetwork m = whole_gram_network(seed, restricted);
      std::mt19937_64 rng(seed * 37);
      for (int k = 0; k < 12; ++k) {
        const Case c = random_case(m, rng, false);
        const McTbtrEngine e = engine(m, c);
        const std::uint32_t d = c.request.departure;
        const std::vector<std::uint32_t> two = {d + 900, d};  // a second, earlier pass departure
        for (const auto departures : {std::span<const std::uint32_t>(&d, 1), std::span<const std::uint32_t>(two)}) {
          const auto got = e.profile(c.request, departures, std::nullopt, FINEST, &c.seeds);
          const auto want = mcraptor(m, c, departures, FINEST);
          ASSERT_EQ(rows(m, c.seeds, got), rows(m, c.seeds, want))
              << "restricted " << restricted << " seed " << seed << " case " << k << " passes " << departures.size();
          ++compared;
          nonempty += !want.empty();
          for (const Journey& j : got) walked += pelmor_core::journey::ride_count(j) == 0;
        }
      }
    }
    EXPECT_GT(nonempty, compared / 4) << "restricted " << restricted;
    EXPECT_GT(walked, 0) << "restricted " << restricted;
  }
}

TEST(McTbtrPolicySeeds, ZeroGramSeedsEqualTheRequestsOwnAccessAndEgress) {
  for (std::uint64_t seed = 50; seed <= 80; ++seed) {
    const McNetwork m = whole_gram_network(seed, 0);
    std::mt19937_64 rng(seed * 3);
    for (int k = 0; k < 10; ++k) {
      Case c = random_case(m, rng, true);
      // Without a shared stop, as the request's own lists never walk out.
      std::erase_if(c.seeds.egress, [&](const EgressPoint& e) {
        return std::any_of(c.seeds.access.begin(), c.seeds.access.end(),
                           [&](const AccessPoint& a) { return a.stop == e.stop; });
      });
      Request own = c.request;
      for (const AccessPoint& a : c.seeds.access) own.access.push_back({StopIdx(a.stop), a.seconds});
      for (const EgressPoint& x : c.seeds.egress) own.egress.push_back({StopIdx(x.stop), x.seconds});
      const McTbtrEngine e = engine(m, c);
      const std::uint32_t d = c.request.departure;
      for (const double bucket : {FINEST, 25.0})
        ASSERT_EQ(e.profile(c.request, std::span(&d, 1), std::nullopt, bucket, &c.seeds),
                  e.profile(own, std::span(&d, 1), std::nullopt, bucket))
            << "seed " << seed << " case " << k << " bucket " << bucket;
    }
  }
}

TEST(McTbtrPolicySeeds, AWalkOutNeedsNoRideAndMaxSlowerIsRefused) {
  // 0 -> 1 -> 2 at 08:05, 08:10, 08:20, 10 g/km over 1 km legs.
  const HandNetwork w(3, {{{0, 1, 2}, 0, {{at({hms(8, 5), hms(8, 10), hms(8, 20)})}}}}, {10.0});
  const McTbtrEngine e = McTbtrEngine::for_date(w.tt, w.tr, w.distances, w.factors, {true}, {});
  PolicyLabels seeds;
  seeds.access = {{5.0, 0, 60, false}};
  seeds.egress = {{2, 30, 1.5}, {0, 2000, 0.25}};
  Request rq;
  rq.departure = hms(8, 0);
  rq.max_transfers = 0;
  rq.services = {true};
  const std::uint32_t d = rq.departure;
  const auto got = e.profile(rq, std::span(&d, 1), std::nullopt, 1.0, &seeds);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].arrival, hms(8, 20) + 30);
  const std::vector<Leg> walk = {Leg{Leg::Access{StopIdx(0), d, d + 60}},
                                 Leg{Leg::Egress{StopIdx(0), d + 60, d + 2060}}};
  EXPECT_EQ(got[1].legs, walk);
  EXPECT_EQ(got[1].arrival, d + 2060);

  try {
    (void)e.profile(rq, std::span(&d, 1), 60, 1.0, &seeds);
    ADD_FAILURE() << "no error";
  } catch (const pelmor_core::InvariantError& x) {
    EXPECT_NE(std::string(x.what()).find("max_slower is unsupported beside a street policy"), std::string::npos);
  }
}

}  // namespace
