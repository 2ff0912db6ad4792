// Departure windows, minute-mark samples and percentile products.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>

#include "pelmor_core/routers/raptor/matrices.hpp"
#include "test_timetables.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::routers::raptor::Raptor;
using namespace pelmor_core::routers::raptor::matrices;

// Stop 0 -> 1, departures at 08:05 and 08:20 (10 min ride).
Timetable two_trips() {
  return build(3, {{{0, 1}, 0, {{at({hms(8, 5), hms(8, 15)})}, {at({hms(8, 20), hms(8, 30)})}}}});
}

TEST(RaptorWindow, DepartureCandidates) {
  const Timetable tt = two_trips();
  Request rq = request({{StopIdx(0), 120}}, hms(8, 0));
  EXPECT_EQ(departure_candidates(tt, rq, 600), (std::vector<std::uint32_t>{29399, 28980}));
  EXPECT_TRUE(departure_candidates(tt, rq, 0).empty());
  // A departure at exactly start + offset is in; one at start + window + offset is out.
  rq.departure = hms(8, 3);
  EXPECT_EQ(departure_candidates(tt, rq, 900), (std::vector<std::uint32_t>{hms(8, 17, 59), hms(8, 3)}));
  // Nobody boards at the last position.
  rq.access = {{StopIdx(1), 0}};
  EXPECT_EQ(departure_candidates(tt, rq, 3600), (std::vector<std::uint32_t>{hms(9, 2, 59)}));

  // Previous-day trip at 25:00 from an access stop with offset 0.
  const Timetable night = build(2, {{{0, 1}, 0, {{at({hms(25, 0), hms(25, 10)}), 0}}}});
  Request n = request({{StopIdx(0), 0}}, 0, 3, {false}, {true});
  EXPECT_EQ(departure_candidates(night, n, 86400 * 2), (std::vector<std::uint32_t>{86400 * 2 - 1, 3600}));
  n.services = {true};
  EXPECT_EQ(departure_candidates(night, n, 86400 * 2), (std::vector<std::uint32_t>{86400 * 2 - 1, 90000, 3600}));
  // The window's last second saturates at the clock's end.
  n.departure = 4294967000u;
  EXPECT_EQ(departure_candidates(night, n, 4000), (std::vector<std::uint32_t>{4294967295u}));
}

TEST(RaptorWindow, DeparturesFromProfileLists) {
  const std::vector<std::vector<ProfileEntry>> lists = {{{100, 650, 1}, {50, 500, 1}}, {}, {{100, 900, 2}, {70, 80, 0}}};
  EXPECT_EQ(candidate_departures(lists), (std::vector<std::uint32_t>{100, 70, 50}));
}

TEST(RaptorWindow, SamplesAscendAndAllowWaiting) {
  const Timetable tt = two_trips();
  const Transfers tr = Transfers::empty(3);
  const Request rq = request({{StopIdx(0), 0}}, hms(8, 0));
  std::optional<pelmor_core::routers::raptor::search::Search> slot;
  auto s60 = window_samples(slot, tt, tr, rq, 60);
  ASSERT_EQ(s60.size(), 1u);
  EXPECT_EQ(s60[0].mark, hms(8, 0));
  auto s61 = window_samples(slot, tt, tr, rq, 61);
  ASSERT_EQ(s61.size(), 2u);
  EXPECT_EQ(s61[0].mark, hms(8, 0));
  EXPECT_EQ(s61[1].mark, hms(8, 1));
  EXPECT_EQ(window_samples(slot, tt, tr, rq, 0).size(), 1u);
  // 08:06 mark: the 08:05 trip is gone, the 08:20 one arrives 08:30.
  const auto s = window_samples(slot, tt, tr, rq, 7 * 60);
  ASSERT_EQ(s.size(), 7u);
  EXPECT_EQ(s[5].arrivals[1], hms(8, 15));
  EXPECT_EQ(s[6].arrivals[1], hms(8, 30));
  EXPECT_EQ(s[6].arrivals[0], hms(8, 6));
  // Marks that would pass the clock's end are skipped.
  const Request late = request({{StopIdx(0), 0}}, 4294967295u - 100);
  const auto w = window_samples(slot, tt, tr, late, 600);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[1].mark, 4294967295u - 40);
}

TEST(RaptorWindow, PercentileRanks) {
  struct Row {
    std::size_t m;
    std::vector<std::size_t> ranks;  // for p = 0, 10, 25, 50, 75, 90, 95, 100
  };
  const std::vector<double> ps = {0, 10, 25, 50, 75, 90, 95, 100};
  for (const Row& r : {Row{1, {0, 0, 0, 0, 0, 0, 0, 0}}, Row{2, {0, 0, 0, 1, 1, 1, 1, 1}},
                       Row{4, {0, 0, 1, 2, 2, 3, 3, 3}}, Row{5, {0, 0, 1, 2, 3, 4, 4, 4}},
                       Row{60, {0, 6, 15, 30, 44, 53, 56, 59}}})
    for (std::size_t k = 0; k < ps.size(); ++k) EXPECT_EQ(percentile_rank(ps[k], r.m), r.ranks[k]) << r.m << " " << ps[k];
  EXPECT_EQ(percentile_rank(-0.0, 5), 0u);
  EXPECT_EQ(percentile_rank(std::nan(""), 5), 0u);
  EXPECT_EQ(percentile_rank(1e300, 5), 4u);
}

TEST(RaptorWindow, AccessFloor) {
  const std::vector<pelmor_core::routers::router::StopOffset> access = {{StopIdx(5), 300}, {StopIdx(5), 120},
                                                                          {StopIdx(1), 7}};
  const auto f = access_floor(6, access);
  EXPECT_EQ(f, (std::vector<std::uint32_t>{INF, 7, INF, INF, INF, 120}));
}

TEST(RaptorWindow, StopPercentiles) {
  const Timetable tt = two_trips();
  const Transfers tr = Transfers::empty(3);
  // Window 08:00 .. 08:30 (30 marks).  Stop 1: marks 08:00..08:05 ride the
  // 08:05 trip (15 .. 10 min), 08:06..08:20 the 08:20 trip (24 .. 10 min),
  // 08:21..08:29 nothing.
  std::vector<Request> requests = {request({{StopIdx(0), 0}}, hms(8, 0)), request({{StopIdx(2), 45}}, hms(8, 0))};
  const std::vector<double> ps = {0, 50, 90, 10, 90};
  const std::size_t P = ps.size();
  std::atomic<int> calls{0};
  const auto rows = Raptor{}.percentile_matrix_with_progress(tt, tr, requests, 1800, 3, ps, [&] { ++calls; });
  EXPECT_EQ(calls.load(), 2);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].size(), 3u * ps.size());
  // Origin stop: 0 at every percentile.
  for (std::size_t k = 0; k < ps.size(); ++k) EXPECT_EQ(rows[0][k], 0u);
  // Stop 1: 21 finite values then 9 unreachable marks.
  std::vector<std::uint32_t> times;
  for (std::uint32_t m = 0; m < 30; ++m) {
    const std::uint32_t t = hms(8, 0) + 60 * m;
    if (t <= hms(8, 5)) times.push_back(hms(8, 15) - t);
    else if (t <= hms(8, 20)) times.push_back(hms(8, 30) - t);
    else times.push_back(INF);
  }
  std::sort(times.begin(), times.end());
  for (std::size_t k = 0; k < ps.size(); ++k) EXPECT_EQ(rows[0][P + k], times[percentile_rank(ps[k], 30)]) << k;
  EXPECT_EQ(rows[0][P + 2], INF);  // p90 falls on unreachable marks
  EXPECT_EQ(rows[0][P + 2], rows[0][P + 4]);
  // Never reached and not an access stop.
  for (std::size_t k = 0; k < ps.size(); ++k) EXPECT_EQ(rows[0][2 * P + k], INF);
  // An access stop never improved keeps its access offset.
  for (std::size_t k = 0; k < ps.size(); ++k) EXPECT_EQ(rows[1][2 * P + k], 45u);

  EXPECT_TRUE(Raptor{}.percentile_matrix_with_progress(tt, tr, {}, 60, 3, ps, [&] { ++calls; }).empty());
  EXPECT_EQ(calls.load(), 2);
}

TEST(RaptorWindow, PointPercentiles) {
  // Two samples of arrivals after a ride; point 0 reached through stops 1
  // and 2, point 1 through stop 0 (reached by no ride), point 2 has no egress.
  const std::vector<Sample> samples = {{100, {INF, 400, INF}}, {160, {INF, INF, 300}}};
  const std::vector<EgressTable> egress = {
      {{StopIdx(1), 50, 1.0}, {StopIdx(2), 20, 1.0}}, {{StopIdx(0), 30, 1.0}}, {}};
  const std::vector<double> ps = {0, 100};
  const auto out = propagate_point_percentiles(samples, 3, egress, ps);
  // Point 0: sample 0 -> 450 - 100 = 350, sample 1 -> 320 - 160 = 160.
  EXPECT_EQ(out, (std::vector<std::uint32_t>{160, 350, INF, INF, INF, INF}));

  // Through the product: an origin at stop 0, a point at stop 1 + 60 s and
  // one at the origin stop + 30 s: walking through a stop is no journey.
  const Timetable tt = two_trips();
  const std::vector<Request> requests = {request({{StopIdx(0), 0}}, hms(8, 0))};
  const std::vector<EgressTable> tables = {{{StopIdx(1), 60, 1.0}}, {{StopIdx(0), 30, 1.0}}};
  const auto rows = Raptor{}.percentile_matrix_to_points_with_progress(tt, Transfers::empty(3), requests, 60, 3,
                                                                       tables, ps, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::uint32_t>{hms(0, 16), hms(0, 16), INF, INF}));

}

TEST(RaptorWindow, ManyOneToAllRows) {
  const Timetable tt = two_trips();
  const Transfers tr = Transfers::empty(3);
  std::atomic<int> calls{0};
  const std::vector<Request> requests = {request({}, hms(8, 0)), request({{StopIdx(0), 0}}, hms(8, 10), 0),
                                         request({{StopIdx(0), 0}}, hms(8, 0), 255)};
  const auto rows = Raptor{}.one_to_all_many_with_progress(tt, tr, requests, [&] { ++calls; });
  EXPECT_EQ(calls.load(), 3);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], std::vector<std::optional<std::uint32_t>>(3));
  EXPECT_EQ(rows[1][1], hms(8, 30));
  EXPECT_EQ(rows[2][1], hms(8, 15));
  EXPECT_TRUE(Raptor{}.one_to_all_many_with_progress(tt, tr, {}, [&] { ++calls; }).empty());
  EXPECT_EQ(calls.load(), 3);
}

TEST(EgressFold, BestPairPerDestinationSkippingOverflowAndUnreached) {
  using Arrivals = std::vector<std::optional<std::uint32_t>>;
  constexpr std::uint32_t kMax = 4294967295u;
  const std::vector<std::uint32_t> arrivals = {100, kMax, 50, kMax - 10};
  const std::vector<std::vector<pelmor_core::routers::router::StopOffset>> egress = {
      {{StopIdx(0), 30}, {StopIdx(2), 90}},  // 130 vs 140
      {{StopIdx(1), 0}},                     // unreached stop
      {},                                    // no egress at all
      {{StopIdx(3), 10}, {StopIdx(3), 11}},  // lands on 4294967295 / overflows
      {{StopIdx(3), 9}, {StopIdx(2), 0}},    // 4294967294 beats nothing smaller: 50 wins
  };
  EXPECT_EQ(egress_fold(arrivals, egress, 40), (Arrivals{90, std::nullopt, std::nullopt, std::nullopt, 10}));
}

// Grouping the pairs by stop gives the per-destination fold's cells, on
// random rows with unreached stops, repeated stops and sums near the top.
TEST(EgressFold, GroupedByStopMatchesPerDestination) {
  constexpr std::uint32_t kMax = 4294967295u;
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    const std::size_t stops = 1 + rng() % 12, destinations = rng() % 9;
    std::vector<std::uint32_t> arrivals(stops);
    for (auto& a : arrivals) a = rng() % 4 == 0 ? kMax : (rng() % 5 == 0 ? kMax - rng() % 40 : 1000 + rng() % 500);
    std::vector<std::vector<pelmor_core::routers::router::StopOffset>> egress(destinations);
    for (auto& pairs : egress)
      for (std::size_t k = rng() % 5; k-- > 0;)
        pairs.emplace_back(StopIdx(static_cast<std::uint32_t>(rng() % stops)), rng() % 60);
    const std::uint32_t departure = rng() % 1000;
    std::vector<std::uint32_t> want(destinations), got(destinations, 7);
    egress_fold_into(arrivals, egress, departure, want);
    egress_fold_into(arrivals, egress_by_stop(stops, egress), departure, got);
    ASSERT_EQ(got, want) << "round " << round;
  }
}

}  // namespace
