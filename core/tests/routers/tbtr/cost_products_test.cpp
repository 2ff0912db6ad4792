// The trip-based cost matrices against RAPTOR's per-request form of each
// (one fresh search per request, its window folds) on random timetables (some
// with positions that forbid boarding or alighting), on
// one worker and on eight; and the product rules on the bus-and-tram fixture.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cost_worlds.hpp"
#include "real_feeds.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/raptor/search.hpp"
#include "pelmor_core/routers/tbtr/cost_products.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::routers::raptor::matrices::departure_candidates;
using pelmor_core::routers::raptor::search::Search;
namespace products = pelmor_core::routers::tbtr::cost_products;

using Matrix = std::vector<std::vector<CostRow>>;

// Sizes are asserted before indexing, so a length mismatch ends the comparison at once instead of
// reading past the shorter matrix; each row is then compared through expect_same_row, labelled
// with its request and row number.
void expect_same_matrix(const Matrix& want, const Matrix& got, const std::string& what) {
  ASSERT_EQ(want.size(), got.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(want[i].size(), got[i].size()) << what << " request " << i;
    for (std::size_t j = 0; j < want[i].size(); ++j)
      expect_same_row(want[i][j], got[i][j], what + " request " + std::to_string(i) + " row " + std::to_string(j));
  }
}

// Builds eight egress points, each with 0 to 3 links to random stops; a point with no links is
// unsnapped and should yield no row. A link takes 0 seconds a quarter of the time and otherwise 0
// to 600 seconds in whole minutes; its metres are its seconds plus 0.25, so 120 s gives 120.25 m.
std::vector<std::vector<EgressEntry>> random_points(std::mt19937_64& rng, std::uint32_t stops) {
  auto uni = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
  std::vector<std::vector<EgressEntry>> points(8);
  for (auto& links : points) {
    const std::uint32_t n = uni(0, 3);
    for (std::uint32_t l = 0; l < n; ++l) {
      const std::uint32_t seconds = uni(0, 3) == 0 ? 0 : uni(0, 10) * 60;  // whole minutes: ties between links
      links.push_back(EgressEntry{StopIdx(uni(0, stops - 1)), seconds, double(seconds) + 0.25});
    }
  }
  return points;
}

// RAPTOR's form of each product, one fresh search per request.
struct RaptorReference {
  // Held by reference, so a RaptorReference must not outlive the timetable, transfers and inputs
  // it was built from.
  const Timetable& tt;
  const Transfers& tr;
  const CostInputs& inputs;

  // Runs one search per request at that request's own departure. For each target it takes the
  // round with the earliest arrival and costs that round's chain. Unreached targets add no row, so
  // a row's position is not the target's index.
  Matrix fastest(std::span<const Request> requests, std::span<const StopIdx> targets) const {
    Matrix out;
    for (const Request& rq : requests) {
      Search s(tt, tr, rq);
      s.run(rq.departure);
      auto& rows = out.emplace_back();
      for (const StopIdx t : targets) {
        std::uint32_t best = INF;
        std::size_t round = 0;
        // The strict comparison keeps the earliest round among equal arrivals, which is the one
        // with the fewest rides.
        for (std::size_t r = 0; r < s.round_count(); ++r)
          if (s.arrival(r, t) < best) best = s.arrival(r, t), round = r;
        if (best == INF) continue;
        rows.push_back(walk_costs(s.labels(), {tt, tr}, t, round, inputs, nullptr));
        // The travel time is overwritten with arrival minus departure: arriving at 31320 after
        // leaving at 28800 gives 2520.
        rows.back().travel_time = best - rq.departure;
      }
    }
    return out;
  }
  // Runs one search per request, then costs each point through costs_to_point using that request's
  // access metres. Points that give no row are skipped. access is indexed by request, so it needs
  // at least as many entries as requests.
  Matrix fastest_points(std::span<const Request> requests, std::span<const AccessMetres> access,
                        std::span<const std::vector<EgressEntry>> points) const {
    Matrix out;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      Search s(tt, tr, requests[i]);
      s.run(requests[i].departure);
      auto& rows = out.emplace_back();
      for (std::size_t p = 0; p < points.size(); ++p)
        if (auto row = costs_to_point(s, {tt, tr}, std::uint32_t(p), points[p], requests[i].departure, inputs,
                                      &access[i]))
          rows.push_back(std::move(*row));
    }
    return out;
  }
  // Least-cost reference. Each request's search is rerun at every candidate departure that
  // departure_candidates gives for the window. Each run is folded into per-column, per-round best
  // arrivals and per-column slots, which carry over between runs. Filled slots are then emitted in
  // column order.
  Matrix least(std::span<const Request> requests, std::span<const StopIdx> targets,
               std::span<const AccessMetres> access, std::span<const std::vector<EgressEntry>> points,
               std::uint32_t window, std::optional<std::uint32_t> budget, CostObjective objective) const {
    // The mode is chosen by whether access is empty: the targets call passes empty access and
    // points, and the points call passes empty targets.
    const bool to_points = !access.empty();
    const std::size_t width = to_points ? points.size() : targets.size();
    Matrix out;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      Search s(tt, tr, requests[i]);
      // Starts at INF and is shared by every departure of this request, so a later run only
      // replaces a cell that it beats under the fold's rules.
      std::vector<std::uint32_t> best(width * s.round_count(), INF);
      std::vector<std::optional<CostRow>> slots(width);
      for (const std::uint32_t d : departure_candidates(tt, requests[i], window)) {
        s.run(d);
        if (to_points)
          fold_best_points(s, {tt, tr}, d, points, budget, inputs, &access[i], objective, nullptr, best, slots);
        else
          fold_best(s, {tt, tr}, d, targets, budget, inputs, nullptr, objective, nullptr, best, slots);
      }
      auto& rows = out.emplace_back();
      for (auto& row : slots)
        if (row) rows.push_back(std::move(*row));
    }
    return out;
  }
};

// Over 140 seeds this varies the clock tick, restrictions, walk kind, fare kind, fares and
// geometries. Each of the four products must equal its reference on one worker and on eight.
TEST(TbtrCostProducts, EqualRaptorsOnOneAndEightWorkers) {
  std::size_t rows_seen = 0, least_rows = 0;
  for (std::uint64_t seed = 1; seed <= 140; ++seed) {
    FifoOptions o;
    o.stops = 16;
    // Odd seeds use a 60-second tick, even seeds a 1-second tick.
    o.tick = seed % 2 ? 60 : 1;
    o.restricted_percent = seed > 100 ? 20 : 0;  // seeds past 100 forbid boarding or alighting at some positions
    // Seeds divisible by 3 build NoChains walks; all other seeds build Closed walks.
    const FifoNetwork n = fifo_network(seed, seed % 3 ? Walks::Closed : Walks::NoChains, o);
    std::mt19937_64 rng(seed * 977);
    auto uni = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
    const DayMasks days = random_days(rng, n);
    const CostWorld world = cost_world(n.timetable, rng, seed % 2 == 1);
    // Fares are dropped on every fifth seed and geometries requested on every fourth.
    const CostInputs inputs = world.inputs(seed % 5 != 0, seed % 4 == 0);
    auto e = TbtrEngine::for_date(n.timetable, n.transfers, days.date, days.previous);
    ASSERT_TRUE(e.has_value());

    std::vector<Request> requests;
    std::vector<AccessMetres> access;
    // Transfer limits cycle 1, 2, 3, 0, 2, 3, 1, 0, 3, 1; departures fall between 04:00 and
    // 26:59:59, so some are past midnight.
    for (int q = 0; q < 10; ++q) {
      // Limits change from request to request: states are rebuilt and reset.
      requests.push_back(request(random_seeds(rng, n), uni(4, 26) * 3600 + uni(0, 3599), std::uint8_t(q % 4 == 3 ? 0 : q % 3 + 1),
                                 days.date, days.previous));
      access.push_back(random_access_metres(rng, requests.back()));
    }
    std::vector<StopIdx> targets;
    for (std::uint32_t x = 0; x < n.stop_count; ++x)
      if (uni(0, 2)) targets.push_back(StopIdx(x));
    const auto points = random_points(rng, n.stop_count);
    // The window is 1 to 90 minutes in seconds; the budget is absent half the time, otherwise 10
    // to 120 minutes.
    const std::uint32_t window = uni(1, 90) * 60;
    const std::optional<std::uint32_t> budget = uni(0, 1) ? std::nullopt : std::optional(uni(10, 120) * 60);
    const CostObjective objective = uni(0, 1) ? CostObjective::Fare : CostObjective::Emissions;

    // References are computed once per seed, outside the worker loop, so both worker counts are
    // held to the same matrices.
    const RaptorReference ref{n.timetable, n.transfers, inputs};
    const Matrix fastest = ref.fastest(requests, targets);
    const Matrix fastest_points = ref.fastest_points(requests, access, points);
    const Matrix least = ref.least(requests, targets, {}, {}, window, budget, objective);
    const Matrix least_points = ref.least(requests, {}, access, points, window, budget, objective);
    for (const auto& r : fastest) rows_seen += r.size();
    for (const auto& r : least) least_rows += r.size();

    // Each worker count gets its own arena, and the products run inside it with that many threads.
    for (int workers : {1, 8}) {
      tbb::task_arena arena(workers);
      const std::string what = "seed " + std::to_string(seed) + " workers " + std::to_string(workers);
      // Atomic because the progress callback may be called from several workers at once.
      std::atomic<std::size_t> calls = 0;
      const auto tick = [&] { ++calls; };
      arena.execute([&] {
        expect_same_matrix(fastest, products::cost_matrix_with_progress(*e, inputs, requests, targets, tick),
                           what + " fastest");
        expect_same_matrix(fastest_points,
                           products::cost_matrix_to_points_with_progress(*e, inputs, requests, access, points, tick),
                           what + " fastest to points");
        expect_same_matrix(least,
                           products::least_cost_matrix_with_progress(*e, inputs, requests, targets, window, budget,
                                                                     objective, tick),
                           what + " least cost");
        expect_same_matrix(least_points,
                           products::least_cost_matrix_to_points_with_progress(*e, inputs, requests, access, points,
                                                                               window, budget, objective, tick),
                           what + " least cost to points");
      });
      // Each of the four products ticks once per request: 4 × 10 = 40.
      EXPECT_EQ(calls.load(), 4 * requests.size()) << what;
    }
  }
  // The row totals show the random sample actually reaches destinations, so the equality checks
  // are not vacuous.
  EXPECT_GT(rows_seen, 1000u);
  EXPECT_GT(least_rows, 500u);
}

// On the real feeds: every row's travel time is the trip-based travel-time
// cell of the same query, and the fastest and least-cost rows are RAPTOR's.
void expect_real_feed_rows_equal_raptors(const RealFeed& feed) {
  // The fixed seed 5 makes the cost world the same on every run.
  std::mt19937_64 rng(5);
  const CostWorld world = cost_world(feed.timetable, rng, true);
  const CostInputs inputs = world.inputs(true, true);
  auto e = TbtrEngine::for_date(feed.timetable, feed.transfers, feed.services, feed.previous);
  ASSERT_TRUE(e.has_value());
  std::vector<Request> requests;
  // One request for every 97th stop, seeded at s with 0 s and at (s*7+3) mod stop count with 90 s.
  // It leaves 13 s later per stop index after 07:00 with limit s mod 6: s = 97 leaves at 26461
  // with limit 1.
  for (std::uint32_t s = 0; s < feed.timetable.stop_count; s += 97)
    requests.push_back(request({{StopIdx(s), 0}, {StopIdx((s * 7 + 3) % feed.timetable.stop_count), 90}},
                               hms(7, 0) + s * 13, std::uint8_t(s % 6), feed.services, feed.previous));
  std::vector<StopIdx> targets;
  for (const StopIdx s : feed.timetable.stops()) targets.push_back(s);

  // The empty callback means no progress is reported.
  const Matrix rows = products::cost_matrix_with_progress(*e, inputs, requests, targets, {});
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // one_to_all gives an optional arrival per stop. The number of reached stops must equal the
    // row count, because unreached stops add no row.
    const auto times = e->one_to_all(requests[i].departure, requests[i].access, requests[i].max_transfers);
    std::size_t reached = 0;
    for (const auto& t : times) reached += t.has_value();
    ASSERT_EQ(rows[i].size(), reached) << "request " << i;
    for (const CostRow& row : rows[i])
      ASSERT_EQ(row.travel_time, *times[row.to] - requests[i].departure) << "request " << i << " stop " << row.to;
  }
  std::size_t multi_ride = 0;
  for (const auto& list : rows)
    for (const CostRow& row : list) multi_ride += row.rides >= 2;
  EXPECT_GT(multi_ride, 10 * requests.size());  // the sample is not trivial
  const RaptorReference ref{feed.timetable, feed.transfers, inputs};
  expect_same_matrix(ref.fastest(requests, targets), rows, "fastest");
  // Least cost runs on at most the first six requests, with a 30-minute window, no budget and the
  // emissions objective.
  const std::span<const Request> few(requests.data(), std::min<std::size_t>(requests.size(), 6));
  expect_same_matrix(ref.least(few, targets, {}, {}, 1800, std::nullopt, CostObjective::Emissions),
                     products::least_cost_matrix_with_progress(*e, inputs, few, targets, 1800, std::nullopt,
                                                               CostObjective::Emissions, {}),
                     "least emissions");
}

// Skipped when the feed archive is absent.
TEST(TbtrCostProducts, EqualRaptorsOnSubway) {
  if (!subway_feed().ok) GTEST_SKIP() << pelmor_test_data::absent("mta-subway.zip");
  expect_real_feed_rows_equal_raptors(subway_feed());
}

// Skipped when the feed archive is absent.
TEST(TbtrCostProducts, EqualRaptorsOnFortaleza) {
  if (!fortaleza_feed().ok) GTEST_SKIP() << pelmor_test_data::absent("fortaleza.zip");
  expect_real_feed_rows_equal_raptors(fortaleza_feed());
}

// The fixture with the tram on the date, one request and targets E, A, F, D. Rows come out in
// target order with unreached targets left out.
TEST(TbtrCostProducts, FixtureCases) {
  const Fixture f(false);
  const std::vector<Request> requests = {f.rq()};
  const std::vector<AccessMetres> access = {f.access};
  const CostInputs inputs = f.inputs(&f.rules, false);
  const CostInputs no_fares = f.inputs(nullptr, false);
  const std::vector<StopIdx> targets = {StopIdx(E), StopIdx(A), StopIdx(F), StopIdx(D)};
  // Point 0: through A (nothing ridden) or E; point 1 unsnapped; point 2: E
  // and F give the same arrival, the earlier link decides.
  const std::vector<std::vector<EgressEntry>> points = {
      {{StopIdx(A), 0, 0.0}, {StopIdx(E), 30, 40.0}}, {}, {{StopIdx(E), 60, 5.0}, {StopIdx(F), 0, 7.0}}};
  std::size_t calls = 0;
  const auto tick = [&] { ++calls; };
  // Expects exactly one request's row list and returns an empty list when there is none, so a size
  // failure does not index an empty matrix.
  const auto only = [](const Matrix& m) {
    EXPECT_EQ(m.size(), 1u);
    return m.empty() ? std::vector<CostRow>{} : m[0];
  };
  struct Expect {
    std::uint32_t to, egress_stop, travel_time, rides;
    double walk;
  };
  // The size assertion returns from the lambda before the loop can index past the shorter list.
  const auto check = [](const std::vector<CostRow>& rows, const std::vector<Expect>& want, const char* what) {
    ASSERT_EQ(rows.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(rows[i].to, want[i].to) << what << " row " << i;
      EXPECT_EQ(rows[i].egress_stop, want[i].egress_stop) << what << " row " << i;
      EXPECT_EQ(rows[i].travel_time, want[i].travel_time) << what << " row " << i;
      EXPECT_EQ(rows[i].rides, want[i].rides) << what << " row " << i;
      EXPECT_EQ(rows[i].walk_distance, want[i].walk) << what << " row " << i;
    }
  };
  // The window defaults to 1 second.
  const auto least = [&](std::optional<std::uint32_t> budget, CostObjective objective, const CostInputs& in,
                         std::uint32_t window = 1) {
    return only(products::least_cost_matrix_with_progress(*f.engine, in, requests, targets, window, budget,
                                                            objective, tick));
  };
  const auto least_points = [&](std::optional<std::uint32_t> budget) {
    return only(products::least_cost_matrix_to_points_with_progress(*f.engine, inputs, requests, access, points, 1,
                                                                     budget, CostObjective::Emissions, tick));
  };

  // E is 08:40 minus 07:58, which is 2520 s. A is the 60 s access walk. F is E plus the 60 s
  // footpath. D is 08:30 minus 07:58, which is 1920 s. Walks are 150 m for B to C, plus 80 m for
  // F, and no access metres.
  check(only(products::cost_matrix_with_progress(*f.engine, inputs, requests, targets, tick)),
        {{E, NO_STOP, 2520, 2, 150.0}, {A, NO_STOP, 60, 0, 0.0}, {F, NO_STOP, 2580, 2, 230.0},
         {D, NO_STOP, 1920, 2, 150.0}},
        "fastest");
  // Point 0 is reached through A: 60 s, and 75 access metres plus a 0 m link. Point 2: E gives
  // 2520 + 60 and F gives 2580 + 0, a tie that E wins as the earlier link; the walk is 150 + 75
  // access metres plus 5. Point 1 gives no row.
  check(only(products::cost_matrix_to_points_with_progress(*f.engine, inputs, requests, access, points, tick)),
        {{0, A, 60, 0, 75.0}, {2, E, 2580, 2, 225.0 + 5.0}}, "fastest to points");
  // The budget admits a travel time equal to it; the seed's own row wins A.
  check(least(2520, CostObjective::Emissions, inputs),
        {{E, NO_STOP, 2520, 2, 150.0}, {A, NO_STOP, 60, 0, 0.0}, {D, NO_STOP, 1920, 2, 150.0}},
        "least cost, budget met");
  // A budget of 2519 drops E (2520) and F (2580) and keeps A and D.
  check(least(2519, CostObjective::Fare, inputs), {{A, NO_STOP, 60, 0, 0.0}, {D, NO_STOP, 1920, 2, 150.0}},
        "least cost, budget one short");
  // Points are never reached without a ride.
  check(least_points(std::nullopt), {{0, E, 2550, 2, 225.0 + 40.0}, {2, E, 2580, 2, 225.0 + 5.0}},
        "least cost to points");
  // With the fare objective and no fare tables, no row is kept, not even A's.
  check(least(std::nullopt, CostObjective::Fare, no_fares), {}, "fare objective without fares");
  // A window of 0 gives no rows.
  check(least(std::nullopt, CostObjective::Emissions, inputs, 0), {}, "empty window");
  // Seven product calls, each with one request: fastest, fastest to points, four least-cost calls
  // and one to points.
  EXPECT_EQ(calls, 7u);

  // An empty access span with a nonempty request list is refused with InvariantError. These calls
  // come after the tick count check, so any ticks they make go uncounted.
  EXPECT_THROW(products::cost_matrix_to_points_with_progress(*f.engine, inputs, requests, {}, points, tick),
               pelmor_core::InvariantError);
  EXPECT_THROW(products::least_cost_matrix_to_points_with_progress(*f.engine, inputs, requests, {}, points, 1,
                                                                   std::nullopt, CostObjective::Fare, tick),
               pelmor_core::InvariantError);
}

}  // namespace
