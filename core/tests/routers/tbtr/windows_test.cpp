// Trip-based departure-window samples and percentile matrices against
// RAPTOR's: the same samples mark for mark and the same percentile rows, on
// random timetables (also with positions that forbid boarding or alighting,
// where every sample also equals the reference's earliest arrivals when
// leaving at its mark or a later one) and on the real subway feed.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <limits>

#include "fifo_networks.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/tbtr/engine.hpp"
#include "plain_rounds.hpp"
#include "real_feeds.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::routers::raptor::Raptor;
using pelmor_core::routers::raptor::matrices::EgressTable;
using pelmor_core::routers::raptor::matrices::OriginGrid;
using pelmor_core::routers::raptor::matrices::PointEgress;
using pelmor_core::routers::raptor::matrices::Sample;
using pelmor_core::routers::raptor::search::Search;
using pelmor_core::routers::tbtr::engine::TbtrEngine;

void expect_same_samples(const std::vector<Sample>& a, const std::vector<Sample>& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].mark, b[i].mark) << what << " sample " << i;
    ASSERT_EQ(a[i].arrivals, b[i].arrivals) << what << " sample " << i;
  }
}

// Per sample, the earliest arrival when leaving at its mark or any later mark
// of the window (waiting at the origin is allowed): the least of the fresh
// references from that mark on.  A fresh reference alone can be later, as a
// ride reaching a seed stop after its seed time walks on from it only where it
// improves the stop, which it does from a later mark but not from this one.
std::vector<std::vector<std::uint32_t>> leaving_at_or_after(const Timetable& tt, const Transfers& tr, const Request& rq,
                                                            const std::vector<Sample>& samples, std::uint8_t limit) {
  std::vector<std::vector<std::uint32_t>> out(samples.size());
  for (std::size_t i = samples.size(); i-- > 0;) {
    Request at = rq;
    at.departure = samples[i].mark;
    out[i] = reference_arrivals(tt, tr, at, limit);
    if (i + 1 < samples.size())
      for (std::size_t s = 0; s < out[i].size(); ++s) out[i][s] = std::min(out[i][s], out[i + 1][s]);
  }
  return out;
}

TEST(TbtrWindows, SamplesEqualRaptorsOnRandomTimetables) {
  for (const int restricted : {0, 20}) {
    for (Walks walks : {Walks::NoChains, Walks::Closed, Walks::Shortcuts}) {
      for (std::uint64_t seed = 1; seed <= 60; ++seed) {
        const FifoNetwork n = fifo_network(seed, walks, {.restricted_percent = restricted});
        std::mt19937_64 rng(seed * 31 + std::uint64_t(walks));
        const DayMasks days = random_days(rng, n);
        auto e = TbtrEngine::for_date(n.timetable, n.transfers, days.date, days.previous);
        ASSERT_TRUE(e.has_value());
        for (int q = 0; q < 4; ++q) {
          const auto limit = static_cast<std::uint8_t>(q == 3 ? 255 : q);
          const std::uint32_t window = std::vector<std::uint32_t>{0, 60, 61, 3600}[q];
          Request rq = request(random_seeds(rng, n), std::uniform_int_distribution<std::uint32_t>(0, 27 * 3600)(rng),
                               limit, days.date, days.previous);
          const std::string what = "restricted " + std::to_string(restricted) + " walks " +
                                   std::to_string(int(walks)) + " seed " + std::to_string(seed);
          const auto got = e->window_samples(rq, window);
          const auto leaving = leaving_at_or_after(n.timetable, n.transfers, rq, got, limit);
          for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i].arrivals, leaving[i]) << what << " mark " << got[i].mark;
          std::optional<Search> slot;
          const auto expected =
              pelmor_core::routers::raptor::matrices::window_samples(slot, n.timetable, n.transfers, rq, window);
          expect_same_samples(got, expected, what);
        }
      }
    }
  }
}

TEST(TbtrWindows, MarksThatPassTheClockAreSkipped) {
  const FifoNetwork n = fifo_network(3, Walks::Closed);
  auto e = TbtrEngine::for_date(n.timetable, n.transfers, {true, true, true}, {});
  ASSERT_TRUE(e.has_value());
  const Request rq = request({{StopIdx(0), 200}}, std::numeric_limits<std::uint32_t>::max() - 100, 2);
  const auto samples = e->window_samples(rq, 3600);
  ASSERT_EQ(samples.size(), 2u);  // marks d and d + 60 fit
  EXPECT_EQ(samples[0].mark, rq.departure);
  EXPECT_EQ(samples[0].arrivals[0], INF);  // departure + access passes the clock
}

// A ride reaching a seed stop after its seed time walks on only from marks at
// which it improves the stop: from 940 (seed X at 1240, ride at 1200) it walks
// to Y, from 880 (seed X at 1180) it does not, yet leaving at 940 is allowed, so
// the sample at 880 reaches Y as the one at 940 does.
TEST(TbtrWindows, SampleKeepsAWalkOnlyALaterMarkTakes) {
  const Timetable tt = build(3, {{.stops = {0, 1}, .trips = {{.times = at({1000, 1200})}}}});
  const Transfers walks = footpaths(3, {Edge{StopIdx(1), StopIdx(2), 60, 60.0}});
  const Request rq = request({{StopIdx(0), 0}, {StopIdx(1), 300}}, 880, 255);
  ASSERT_EQ(reference_arrivals(tt, walks, rq, 255)[2], INF);  // no walk from X leaving at 880 itself
  auto e = TbtrEngine::for_date(tt, walks, {true}, {});
  ASSERT_TRUE(e.has_value());
  const auto got = e->window_samples(rq, 120);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].arrivals, (std::vector<std::uint32_t>{940, 1200, 1260}));
  EXPECT_EQ(got[0].arrivals, (std::vector<std::uint32_t>{880, 1180, 1260}));
  std::optional<Search> slot;
  expect_same_samples(got, pelmor_core::routers::raptor::matrices::window_samples(slot, tt, walks, rq, 120), "");
  EXPECT_EQ(got[0].arrivals, leaving_at_or_after(tt, walks, rq, got, 255)[0]);
}

// The random query on which a sample first fell below the fresh reference of
// its mark: the eighth drawn for restricted positions, closed walks, seed 40.
TEST(TbtrWindows, SamplesLeavingAtOrAfterTheirMarkOnARecordedQuery) {
  const FifoNetwork n = fifo_network(40, Walks::Closed, {.restricted_percent = 20});
  std::mt19937_64 rng(40 * 31 + std::uint64_t(Walks::Closed));
  const DayMasks days = random_days(rng, n);
  Request rq;
  for (int q = 0; q < 8; ++q)
    rq = request(random_seeds(rng, n), std::uniform_int_distribution<std::uint32_t>(0, 27 * 3600)(rng), 255, days.date,
                 days.previous);
  std::optional<Search> slot;
  const auto expected =
      pelmor_core::routers::raptor::matrices::window_samples(slot, n.timetable, n.transfers, rq, 3600);
  const auto leaving = leaving_at_or_after(n.timetable, n.transfers, rq, expected, 255);
  EXPECT_NE(expected[0].arrivals, reference_arrivals(n.timetable, n.transfers, rq, 255));  // the fresh one is later
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(expected[i].arrivals, leaving[i]) << "mark " << i;
  auto e = TbtrEngine::for_date(n.timetable, n.transfers, days.date, days.previous);
  ASSERT_TRUE(e.has_value());
  expect_same_samples(e->window_samples(rq, 3600), expected, "");
}

std::vector<Request> origin_requests(const Timetable& tt, const std::vector<bool>& date,
                                     const std::vector<bool>& previous, std::uint32_t step, std::uint8_t limit) {
  std::vector<Request> out;
  for (std::uint32_t s = 0; s < tt.stop_count; s += step)
    out.push_back(request({{StopIdx(s), s % 2 ? 90u : 0u}}, hms(7, 30) + s * 7, limit, date, previous));
  return out;
}

void expect_same_percentiles(const Timetable& tt, const Transfers& tr, const std::vector<bool>& date,
                             const std::vector<bool>& previous, std::uint32_t step, std::uint32_t window) {
  auto e = TbtrEngine::for_date(tt, tr, date, previous);
  ASSERT_TRUE(e.has_value());
  const std::vector<Request> requests = origin_requests(tt, date, previous, step, 6);
  const std::vector<double> percentiles = {50, 0, 100, 90, 25};
  std::vector<EgressTable> points;
  for (std::uint32_t s = 0; s + 1 < tt.stop_count; s += 3)
    points.push_back({PointEgress{StopIdx(s), 60, 0.0}, PointEgress{StopIdx(s + 1), 200, 0.0}});
  points.push_back({});
  std::atomic<std::size_t> calls = 0;
  const auto count = [&] { ++calls; };
  tbb::task_arena(4).execute([&] {
    const auto rows = e->percentile_matrix_with_progress(requests, window, tt.stop_count, percentiles, count);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows,
              Raptor{}.percentile_matrix_with_progress(tt, tr, requests, window, tt.stop_count, percentiles, {}));
    // A grid of the same origins boarding without access walks at two slots.
    std::vector<StopIdx> origins;
    for (const Request& r : requests) origins.push_back(r.access.front().first);
    const std::vector<std::uint32_t> slots = {hms(7, 30), hms(6, 55)};
    const Request prototype = request({}, 0, 6, date, previous);
    const OriginGrid grid{prototype, origins, slots};
    std::vector<std::uint32_t> cells(grid.size() * tt.stop_count * percentiles.size(), 7);
    ASSERT_TRUE(e->percentile_rows_into(grid, window, percentiles, cells, count));
    std::vector<Request> grid_requests;
    for (const std::uint32_t slot : slots)
      for (const StopIdx origin : origins) grid_requests.push_back(request({{origin, 0}}, slot, 6, date, previous));
    std::vector<std::uint32_t> joined;
    for (const auto& row : Raptor{}.percentile_matrix_with_progress(tt, tr, grid_requests, window, tt.stop_count,
                                                                    percentiles, {}))
      joined.insert(joined.end(), row.begin(), row.end());
    EXPECT_EQ(cells, joined);
    const auto to_points =
        e->percentile_matrix_to_points_with_progress(requests, window, tt.stop_count, points, percentiles, count);
    ASSERT_TRUE(to_points.has_value());
    EXPECT_EQ(*to_points, Raptor{}.percentile_matrix_to_points_with_progress(tt, tr, requests, window,
                                                                              tt.stop_count, points, percentiles, {}));
  });
  EXPECT_EQ(calls.load(), 4 * requests.size());
}

TEST(TbtrPercentiles, EqualRaptorsOnRandomTimetables) {
  for (const int restricted : {0, 20})
    for (std::uint64_t seed = 1; seed <= 15; ++seed) {
      const FifoNetwork n =
          fifo_network(seed, seed % 2 ? Walks::Closed : Walks::Shortcuts, {.restricted_percent = restricted});
      std::mt19937_64 rng(seed);
      const DayMasks days = random_days(rng, n);
      expect_same_percentiles(n.timetable, n.transfers, days.date, days.previous, 1, 1800);
    }
}

TEST(TbtrPercentiles, EqualRaptorsOnSubway) {
  const RealFeed& feed = subway_feed();
  if (!feed.ok) GTEST_SKIP() << pelmor_test_data::absent("mta-subway.zip");
  expect_same_percentiles(feed.timetable, feed.transfers, feed.services, feed.previous, 97, 3600);
}

}  // namespace
