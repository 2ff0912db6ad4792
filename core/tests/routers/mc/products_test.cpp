// McRAPTOR products: frontier matrices against per-pair profiles in both
// destination modes and on 1 and 8 workers, the least-emissions fold against
// the brute-force reference, repeated targets, empty windows, the option cap
// and the precondition messages.
#include "pelmor_core/routers/mc/products.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <random>

#include "mc_networks.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::InvariantError;
using pelmor_core::journey::Journey;
using pelmor_core::routers::mc::destinations::Arrived;
using pelmor_core::routers::mc::destinations::SlotEgress;
using pelmor_core::routers::mc::products::cap_entries;
using pelmor_core::routers::mc::products::Destinations;
using pelmor_core::routers::mc::products::frontier_matrix_with_progress;
using pelmor_core::routers::mc::products::Inputs;
using pelmor_core::routers::mc::products::least_emissions_matrix_with_progress;
using pelmor_core::routers::mc::products::profile;
using pelmor_core::routers::mc::search::Search;
using pelmor_core::routers::raptor::matrices::departure_candidates;

using Frontier = std::vector<std::vector<std::vector<Journey>>>;

// Bundles one random network with its service days, the day view built from them, the origin
// requests and the target stops, so every call made with the same seed sees the same data.
struct World {
  McNetwork m;
  DayMasks days;
  DayView view;
  std::vector<Request> requests;
  std::vector<StopIdx> targets;
};

// Builds a reproducible world: the network and the request generator both start from the same
// seed, and each of the `origins` requests gets random access seeds, a departure, a transfer limit
// and the day's service masks.
World world(std::uint64_t seed, std::size_t origins = 6, std::size_t targets = 5) {
  // The four empty members are filled below; the view has to wait until `days` is set, because
  // for_date reads its date and previous-day masks.
  World w{mc_network(seed), {}, {}, {}, {}};
  std::mt19937_64 rng(seed);
  auto uni = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  w.days = random_days(rng, w.m.net);
  w.view = DayView::for_date(w.m.net.timetable, w.days.date, w.days.previous);
  for (std::size_t i = 0; i < origins; ++i) {
    Request r;
    r.access = random_seeds(rng, w.m.net);
    // uniform_int_distribution is inclusive at both ends, so a departure can fall anywhere from 0
    // to exactly 86400 s.
    r.departure = uni(0, 24 * 3600);
    r.max_transfers = static_cast<std::uint8_t>(uni(0, 3));
    r.services = w.days.date;
    r.previous_services = w.days.previous;
    w.requests.push_back(std::move(r));
  }
  // Targets are drawn independently over all stops, so the same stop can appear twice.
  for (std::size_t i = 0; i < targets; ++i) w.targets.push_back(StopIdx(uni(0, w.m.net.stop_count - 1)));
  return w;
}

// Forwards `bucket` unchanged, so the precondition test can pass zero, negative, NaN and infinite
// widths straight to the router.
Inputs inputs(const World& w, double bucket) {
  return Inputs{w.view, w.m.net.timetable, w.m.net.transfers, w.m.distances, w.m.factors, bucket};
}

// Only the least-emissions matrix takes CostInputs; the geometry is held by address, so `w` must
// outlive the returned value.
pelmor_core::routers::raptor::costs::CostInputs costing(const World& w) {
  pelmor_core::routers::raptor::costs::CostInputs c;
  c.trip_factors = w.m.factors;
  c.trip_geometry = &w.m.distances;
  return c;
}

// Runs the frontier matrix inside an arena of `threads` workers, so calls with 1 and 8 workers go
// through the parallel path. It counts progress ticks and returns an empty matrix when the call
// fails.
Frontier frontier(const World& w, double bucket, const Destinations& d, std::uint32_t window,
                  std::optional<std::uint32_t> max_slower, int threads) {
  tbb::task_arena arena(threads);
  Frontier out;
  // Atomic because the progress callback may run on several workers at once.
  std::atomic<std::size_t> ticks = 0;
  arena.execute([&] {
    auto r = frontier_matrix_with_progress(inputs(w, bucket), w.requests, d, window, max_slower, [&] { ++ticks; });
    EXPECT_TRUE(r.has_value());
    if (r) out = std::move(*r);
  });
  // Exactly one tick per request: six requests must give six ticks.
  EXPECT_EQ(ticks.load(), w.requests.size());
  return out;
}

// The per-pair profile of request i towards `egress` over the window's departures.
std::vector<Journey> pair_profile(const World& w, double bucket, std::size_t i,
                                  std::vector<std::pair<StopIdx, std::uint32_t>> egress, std::uint32_t window,
                                  std::optional<std::uint32_t> max_slower) {
  // Works on a copy, so setting the egress leaves the shared world untouched.
  Request r = w.requests[i];
  r.egress = std::move(egress);
  // Uses the same window-to-departures expansion the matrix is compared against, so both sides
  // search the same departures.
  const auto departures = departure_candidates(w.m.net.timetable, r, window);
  pelmor_core::routers::mc::products::ProfileOptions o;
  o.max_slower = max_slower;
  auto got = profile(inputs(w, bucket), r, departures, o);
  EXPECT_TRUE(got.has_value());
  return got ? *got : std::vector<Journey>{};
}

TEST(McProducts, FrontierMatrixEqualsPerPairProfilesOnOneAndEightWorkers) {
  std::size_t journeys = 0;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    const World w = world(seed);
    // Odd seeds use 25 g buckets; even seeds use 1e-7, which makes buckets very close to exact
    // grams.
    const double bucket = seed % 2 ? 25.0 : 1e-7;
    // Every third seed uses a one-second window, which covers at most the requested departure
    // itself; the others use one hour.
    const std::uint32_t window = seed % 3 == 0 ? 1 : 3600;
    // Every fourth seed admits journeys up to 900 s slower than the fastest; the others set no
    // limit.
    const std::optional<std::uint32_t> slower = seed % 4 == 0 ? std::optional<std::uint32_t>(900) : std::nullopt;
    const Destinations stops{w.targets, {}, false, w.targets.size()};
    const Frontier one = frontier(w, bucket, stops, window, slower, 1);
    // Eight workers must produce the same matrix as one, including the order of each list.
    EXPECT_EQ(frontier(w, bucket, stops, window, slower, 8), one);
    ASSERT_EQ(one.size(), w.requests.size());
    for (std::size_t i = 0; i < w.requests.size(); ++i) {
      ASSERT_EQ(one[i].size(), w.targets.size());
      for (std::size_t k = 0; k < w.targets.size(); ++k) {
        // Each cell must equal the single-pair profile that has target k as a zero-second egress.
        EXPECT_EQ(one[i][k], pair_profile(w, bucket, i, {{w.targets[k], 0}}, window, slower))
            << "seed " << seed << " request " << i << " target " << k;
        journeys += one[i][k].size();
      }
    }
    // Egress mode: point j is reached from two stops on foot.
    std::vector<std::vector<SlotEgress>> egress(w.m.net.stop_count);
    // Per-point (stop, seconds) lists mirror `egress`, so pair_profile can rebuild each point's
    // egress.
    std::vector<std::vector<std::pair<StopIdx, std::uint32_t>>> walks(3);
    for (std::uint32_t j = 0; j < 3; ++j)
      for (std::uint32_t s : {std::uint32_t((j * 7 + seed) % w.m.net.stop_count), (j * 11 + 3) % w.m.net.stop_count}) {
        egress[s].push_back(SlotEgress{j, 60 * (j + 1), 75.0});
        walks[j].push_back({StopIdx(s), 60 * (j + 1)});
      }
    // Point mode: no stop list, and three slots, one per point.
    const Destinations points{{}, egress, true, 3};
    const Frontier by_point = frontier(w, bucket, points, window, slower, 8);
    for (std::size_t i = 0; i < w.requests.size(); ++i)
      for (std::uint32_t j = 0; j < 3; ++j)
        EXPECT_EQ(by_point[i][j], pair_profile(w, bucket, i, walks[j], window, slower))
            << "seed " << seed << " request " << i << " point " << j;
  }
  // Guards against an empty pass: across all twelve seeds the stop-mode lists must hold more than
  // 50 journeys.
  EXPECT_GT(journeys, 50u);
}

TEST(McProducts, RepeatedTargetsAndEmptyWindows) {
  // Four origins and no random targets; the targets are set by hand on the next line.
  World w = world(5, 4, 0);
  // Stop 7 fills slots 0 and 2, which must hold identical lists.
  w.targets = {StopIdx(7), StopIdx(3), StopIdx(7)};
  const Destinations d{w.targets, {}, false, 3};
  const Frontier f = frontier(w, 25.0, d, 3600, std::nullopt, 2);
  for (const auto& lists : f) {
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[0], lists[2]);
  }
  // A zero-second window gives no departures, so every list must be empty.
  for (const auto& lists : frontier(w, 25.0, d, 0, std::nullopt, 2))
    for (const auto& list : lists) EXPECT_TRUE(list.empty());
  // With no requests and no destinations, the outer vector itself must be empty.
  EXPECT_TRUE(frontier(World{world(5, 0, 0)}, 25.0, Destinations{{}, {}, false, 0}, 3600, std::nullopt, 2).empty());
}

TEST(McProducts, PreconditionsStopTheCallWithTheirMessages) {
  const World w = world(3, 1, 2);
  // Returns what() of an InvariantError, or an empty string when the call returns normally; any
  // other exception escapes the lambda.
  const auto message = [](auto&& call) -> std::string {
    try {
      call();
    } catch (const InvariantError& e) {
      return e.what();
    }
    return "";
  };
  const Destinations d{w.targets, {}, false, w.targets.size()};
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Each of zero, negative, NaN and infinite widths must be rejected, by the matrix and by the
  // single profile alike.
  for (const double bucket : {0.0, -1.0, NaN, inf}) {
    EXPECT_EQ(message([&] { (void)frontier_matrix_with_progress(inputs(w, bucket), w.requests, d, 60, {}, {}); }),
              "the emissions bucket must be positive");
    EXPECT_EQ(message([&] { (void)profile(inputs(w, bucket), w.requests[0], {}, {}); }),
              "the emissions bucket must be positive");
  }
  // The smallest positive double is accepted, so the check tests sign and finiteness rather than a
  // minimum size.
  EXPECT_TRUE(frontier_matrix_with_progress(inputs(w, std::numeric_limits<double>::denorm_min()), w.requests, d, 60,
                                            {}, {})
                  .has_value());
  // One slot more than there are target stops.
  const Destinations wrong{w.targets, {}, false, w.targets.size() + 1};
  EXPECT_EQ(message([&] { (void)frontier_matrix_with_progress(inputs(w, 25.0), w.requests, wrong, 60, {}, {}); }),
            "stop mode takes one slot per destination stop");
  // Point mode with an empty egress map, although the network has stops.
  const Destinations short_map{{}, {}, true, 1};
  EXPECT_EQ(message([&] { (void)frontier_matrix_with_progress(inputs(w, 25.0), w.requests, short_map, 60, {}, {}); }),
            "the egress map must be per stop");
}

TEST(McProducts, LeastEmissionsFoldsTheCleanestArrivalWithinTheCutoff) {
  std::size_t reached = 0;
  for (std::uint64_t seed = 20; seed <= 40; ++seed) {
    World w = world(seed, 8, 6);
    // Each request keeps only its first access stop at zero seconds, so the brute-force reference
    // starts from that one stop at the departure time.
    for (Request& r : w.requests) r.access = {{r.access.front().first, 0}};
    const std::vector<std::vector<SlotEgress>> no_egress(w.m.net.stop_count);
    const Destinations d{w.targets, no_egress, false, w.targets.size()};
    // Odd seeds cap travel at four hours; the reference below skips anything longer.
    const std::optional<std::uint32_t> cutoff = seed % 2 ? std::optional<std::uint32_t>(4 * 3600) : std::nullopt;
    const std::vector<std::vector<std::pair<StopIdx, double>>> access(w.requests.size());
    // A 1e-7 bucket keeps grams close enough to exact for an equality check with the reference;
    // the window is one second.
    const auto done = least_emissions_matrix_with_progress(w.view, w.m.net.timetable, w.m.net.transfers,
                                                           costing(w), w.requests, 1e-7, d, access, 1, cutoff, {});
    ASSERT_TRUE(done.has_value());
    // Keyed by (request, target stop) and holding (grams, travel seconds), the same shape as
    // `want`.
    std::map<std::pair<std::size_t, std::uint32_t>, std::pair<double, std::uint32_t>> got;
    for (std::size_t i = 0; i < done->size(); ++i)
      for (const auto& row : (*done)[i]) {
        got[{i, row.to}] = {row.emissions, row.travel_time};
        EXPECT_EQ(row.access_stop, w.requests[i].access[0].first.value);
        // Every row's fare must be NaN.
        EXPECT_TRUE(std::isnan(row.fare));
      }
    for (std::size_t i = 0; i < w.requests.size(); ++i)
      for (const StopIdx t : w.targets) {
        Request r = w.requests[i];
        r.egress = {{t, 0}};
        std::optional<std::pair<double, std::uint32_t>> want;
        // Origin equal to target: zero grams and zero travel, with no search needed.
        if (t == r.access[0].first) {
          want = {0.0, 0};
        } else {
          for (const auto& [a, g, rides] : reference_frontier(w.m, r)) {
            const std::uint32_t travel = a - r.departure;
            if (cutoff && travel > *cutoff) continue;
            // The minimum grams wins; equal grams go to the shorter travel time.
            if (!want || g < want->first || (g == want->first && travel < want->second)) want = {g, travel};
          }
        }
        const auto it = got.find({i, t.value});
        // A row must exist exactly when the reference found an arrival within the cutoff.
        ASSERT_EQ(it != got.end(), want.has_value()) << "seed " << seed << " request " << i << " stop " << t.value;
        if (want) {
          EXPECT_EQ(it->second, *want) << "seed " << seed;
          ++reached;
        }
      }
  }
  EXPECT_GT(reached, 100u);
}

TEST(McProducts, AnAllocationFailureInARequestIsAnErrorNotAnAbort) {
  const World w = world(9, 16, 3);
  const Destinations d{w.targets, {}, false, w.targets.size()};
  tbb::task_arena arena(4);
  arena.execute([&] {
    std::atomic<int> served = 0;
    // The fifth progress call throws bad_alloc; the counter is atomic because four workers share
    // it.
    const auto failing = [&] {
      if (++served == 5) throw std::bad_alloc();
    };
    const auto frontier = frontier_matrix_with_progress(inputs(w, 25.0), w.requests, d, 600, {}, failing);
    ASSERT_FALSE(frontier.has_value());
    // The thrown bad_alloc must come back as an OutOfMemory error value instead of escaping.
    EXPECT_EQ(frontier.error().kind, pelmor_core::routers::mc::products::McError::Kind::OutOfMemory);
    const std::vector<std::vector<SlotEgress>> no_egress(w.m.net.stop_count);
    const Destinations stops{w.targets, no_egress, false, w.targets.size()};
    // Reset so the least-emissions fold also fails on its fifth request.
    served = 0;
    const std::vector<std::vector<std::pair<StopIdx, double>>> access(w.requests.size());
    const auto fold = least_emissions_matrix_with_progress(w.view, w.m.net.timetable, w.m.net.transfers, costing(w),
                                                           w.requests, 25.0, stops, access, 600, {}, failing);
    ASSERT_FALSE(fold.has_value());
    EXPECT_EQ(fold.error().message(), "out of memory in the multi-criteria router");
  });
}

TEST(McProducts, CapKeepsFrontierEntriesThenTheClosestExtras) {
  // Arrived{bucket, grams, departure, arrival, added, label}
  const std::vector<Arrived> three = {{3, 3.0, 100, 1000, 0, 0}, {2, 2.0, 100, 1100, 0, 1}, {1, 1.0, 100, 1200, 0, 2}};
  // A cap of 0 keeps all three entries.
  EXPECT_EQ(cap_entries(three, 0).size(), 3u);
  // One frontier entry and two slack-admitted ones, 120 s and 60 s slower.
  const std::vector<Arrived> extras = {{1, 1.0, 100, 1000, 0, 0}, {1, 1.5, 100, 1120, 0, 1}, {1, 1.2, 100, 1060, 0, 2}};
  const auto two = cap_entries(extras, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0]->label, 0u);
  // With a cap of 2, label 0 is kept first; of the two extras, label 2 (arrival 1060) beats label
  // 1 (1120) as the closer one.
  EXPECT_EQ(two[1]->label, 2u);
  const auto one = cap_entries(extras, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]->label, 0u);
  // Penalty seconds count in the effective arrival.
  const std::vector<Arrived> penalised = {{1, 1.0, 100, 1000, 300, 0}, {1, 1.0, 100, 1200, 0, 1}};
  const auto kept = cap_entries(penalised, 1);
  ASSERT_EQ(kept.size(), 1u);
  // Label 0's effective arrival is 1000 + 300 = 1300, later than label 1's 1200, so label 1 is
  // kept.
  EXPECT_EQ(kept[0]->label, 1u);
}

}  // namespace
