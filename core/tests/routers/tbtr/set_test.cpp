// The trip transfer set: its compressed rows, the boarding search over a
// line, the reached-position rule of enqueue, and the generation and
// reduction of transfers (independent of the worker count).
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "fifo_networks.hpp"
#include "pelmor_core/routers/tbtr/set.hpp"
#include "real_feeds.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::routers::tbtr::lines::LineTable;
using pelmor_core::routers::tbtr::set::earliest_boardable;
using pelmor_core::routers::tbtr::set::enqueue;
using pelmor_core::routers::tbtr::set::Reduction;
using pelmor_core::routers::tbtr::set::TransferSet;
using pelmor_core::routers::tbtr::set::TripTransfer;
using pelmor_core::routers::tbtr::view::DayView;
using pelmor_core::routers::tbtr::view::ViewTrip;

TEST(TransferSet, AssembleNumbersSlotsTripAfterTrip) {
  const TransferSet empty = TransferSet::assemble({});
  EXPECT_EQ(empty.trip_offsets, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(empty.slot_offsets, (std::vector<std::uint32_t>{0}));
  EXPECT_TRUE(empty.transfers.empty());

  const TransferSet s = TransferSet::assemble({{{}, {{1, 0}, {2, 1}}, {}}, {{}, {{0, 2}}}});
  EXPECT_EQ(s.trip_offsets, (std::vector<std::uint32_t>{0, 3, 5}));
  EXPECT_EQ(s.slot_offsets, (std::vector<std::uint32_t>{0, 0, 2, 2, 2, 3}));
  EXPECT_EQ(std::vector<TripTransfer>(s.from_trip_position(0, 1).begin(), s.from_trip_position(0, 1).end()),
            (std::vector<TripTransfer>{{1, 0}, {2, 1}}));
  EXPECT_TRUE(s.from_trip_position(0, 2).empty());
  EXPECT_EQ(s.from_trip_position(1, 1).size(), 1u);
  EXPECT_THROW((void)s.from_trip_position(2, 0), pelmor_core::InvariantError);
}

// One pattern 0-1-2 with trips at 08:00, 08:10, 08:20 (service 0) and one at
// 25:00 of the day before (stored 90000 at stop 0).
Timetable three_trips() {
  return build(3, {{{0, 1, 2}, 0,
                    {{at({hms(8, 0), hms(8, 5), hms(8, 9)}), 0},
                     {at({hms(8, 10), hms(8, 15), hms(8, 19)}), 0},
                     {at({hms(8, 20), hms(8, 25), hms(8, 29)}), 0},
                     {at({hms(25, 0), hms(25, 5), hms(25, 9)}), 1}}}});
}

TEST(TransferSet, EarliestBoardableOnDateAndPreviousDayLines) {
  const Timetable tt = three_trips();
  const DayView v = DayView::for_date(tt, {true, false}, {false, true});
  ASSERT_EQ(v.line_count(), 2u);
  struct Case {
    std::uint32_t line;
    std::uint16_t position;
    std::uint32_t tau;
    std::optional<std::uint32_t> expected;
  };
  for (const Case& c : std::vector<Case>{
           {0, 0, hms(8, 0), 0},       // equal departure boards
           {0, 0, hms(8, 0) + 1, 1},
           {0, 1, hms(8, 16), 2},
           {0, 1, hms(8, 26), std::nullopt},  // every trip left earlier
           {0, 2, 0, std::nullopt},           // last stop
           {1, 0, hms(1, 0), 3},              // stored 90000 at view time 3600
           {1, 0, hms(1, 0) + 1, std::nullopt},
       }) {
    const auto got = earliest_boardable(v, tt, c.line, c.position, c.tau);
    EXPECT_EQ(got ? std::optional<std::uint32_t>(got->value) : std::nullopt, c.expected)
        << "line " << c.line << " position " << c.position << " time " << c.tau;
  }
}

TEST(TransferSet, EnqueueLowersLaterPositionsAndRounds) {
  const Timetable tt = three_trips();
  const DayView v = DayView::for_date(tt, {true}, {});
  const LineTable lines = LineTable::build(tt, v);
  const auto& line = lines.lines[0];  // three stops, trips 0, 1, 2
  struct Seg {
    std::uint32_t trip;
    std::uint16_t position;
  };
  struct Entry {
    std::uint32_t segment;
    std::uint16_t scan_end;
  };
  const std::size_t stride = 3;
  std::vector<std::uint32_t> reached(3 * stride, INF);  // per position and round: the first trip ridden
  std::vector<Seg> segments;
  std::vector<Entry> queue;
  enqueue(line, reached.data(), stride, 1, segments, queue, Seg{1, 0});
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].scan_end, 3);  // nothing ridden yet: the whole trip
  EXPECT_EQ(reached, (std::vector<std::uint32_t>{INF, 1, 1, INF, 1, 1, INF, 1, 1}));
  enqueue(line, reached.data(), stride, 1, segments, queue, Seg{1, 2});  // ridden from position 0 on
  enqueue(line, reached.data(), stride, 2, segments, queue, Seg{2, 0});  // an earlier trip covers it
  EXPECT_EQ(queue.size(), 1u);
  enqueue(line, reached.data(), stride, 0, segments, queue, Seg{0, 1});
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[1].scan_end, 3);
  EXPECT_EQ(reached, (std::vector<std::uint32_t>{INF, 1, 1, 0, 0, 0, 0, 0, 0}));
  enqueue(line, reached.data(), stride, 0, segments, queue, Seg{1, 0});  // scans up to position 1
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue[2].scan_end, 1);
  EXPECT_EQ(reached, (std::vector<std::uint32_t>{1, 1, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(segments.size(), 3u);
}

// Trip A rides 0-1-2 (08:00, 08:10, 08:30).  At stop 1, line X (1-2) leaves
// at 08:12 and arrives at 2 at 08:40 (later than staying seated), line Y (1-3)
// at 08:15; at stop 2 line Z (2-4) at 08:35.
Timetable changes() {
  return build(5, {{{0, 1, 2}, 0, {{at({hms(8, 0), hms(8, 10), hms(8, 30)}), 0}}},
                   {{1, 2}, 1, {{at({hms(8, 12), hms(8, 40)}), 0}}},
                   {{1, 3}, 2, {{at({hms(8, 15), hms(8, 25)}), 0}}},
                   {{2, 4}, 3, {{at({hms(8, 35), hms(8, 45)}), 0}}}});
}

TEST(TransferSet, ReductionDropsTransfersThatStayingSeatedMatches) {
  const Timetable tt = changes();
  const DayView v = DayView::for_date(tt, {true}, {});
  const Transfers none = Transfers::empty(tt.stop_count);
  const TransferSet all = TransferSet::for_view(tt, v, none, Reduction::KeepAll);
  const TransferSet kept = TransferSet::for_view(tt, v, none);
  auto slot = [](const TransferSet& s, std::uint32_t t, std::uint16_t p) {
    return std::vector<TripTransfer>(s.from_trip_position(t, p).begin(), s.from_trip_position(t, p).end());
  };
  // View trips follow the patterns: A 0, X 1, Y 2, Z 3.
  EXPECT_EQ(slot(all, 0, 1), (std::vector<TripTransfer>{{1, 0}, {2, 0}}));
  EXPECT_EQ(slot(kept, 0, 1), (std::vector<TripTransfer>{{2, 0}}));
  EXPECT_EQ(slot(kept, 0, 2), (std::vector<TripTransfer>{{3, 0}}));
  EXPECT_TRUE(slot(all, 0, 0).empty());  // never from the first position
  // X alighting at 2 at 08:40 misses Z.
  EXPECT_TRUE(slot(all, 1, 1).empty());
}

TEST(TransferSet, SameLineOnlyToEarlierTripsOrPositions) {
  // A loop 0-1-0-2: leaving the 08:00 trip at the second visit of stop 0
  // (08:20) may board the 08:30 trip at position 0 (before the alighting
  // position), never the trip itself further on.
  const Timetable tt =
      build(3, {{{0, 1, 0, 2}, 0,
                 {{at({hms(8, 0), hms(8, 10), hms(8, 20), hms(8, 40)}), 0},
                  {at({hms(8, 30), hms(8, 40), hms(8, 50), hms(9, 10)}), 0}}}});
  const DayView v = DayView::for_date(tt, {true}, {});
  const TransferSet all = TransferSet::for_view(tt, v, Transfers::empty(3), Reduction::KeepAll);
  const auto at2 = all.from_trip_position(0, 2);
  EXPECT_EQ(std::vector<TripTransfer>(at2.begin(), at2.end()), (std::vector<TripTransfer>{{1, 0}}));
}

void expect_same_for_any_worker_count(const Timetable& tt, const DayView& v, const Transfers& walks) {
  TransferSet one, eight;
  tbb::task_arena(1).execute([&] { one = TransferSet::for_view(tt, v, walks); });
  tbb::task_arena(8).execute([&] { eight = TransferSet::for_view(tt, v, walks); });
  EXPECT_EQ(one, eight);
}

TEST(TransferSet, IdenticalForOneAndEightWorkers) {
  for (const Walks walks : {Walks::NoChains, Walks::Closed})
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
      const FifoNetwork n = fifo_network(seed, walks, {.stops = 60, .patterns = 40, .trips_per_pattern = 30});
      std::mt19937_64 rng(seed);
      const DayMasks days = random_days(rng, n);
      expect_same_for_any_worker_count(n.timetable, DayView::for_date(n.timetable, days.date, days.previous),
                                       n.transfers);
    }
  const RealFeed& feed = subway_feed();
  if (!feed.ok) GTEST_SKIP() << pelmor_test_data::absent("mta-subway.zip");
  const DayView v = DayView::for_date(feed.timetable, feed.services, feed.previous);
  expect_same_for_any_worker_count(feed.timetable, v, Transfers::empty(feed.timetable.stop_count));
  expect_same_for_any_worker_count(feed.timetable, v, feed.transfers);
}

TEST(TransferSet, OverFootpathsHoldsTheBoardingsAfterAWalk) {
  // A 0-1 arrives at 1 at 08:10; 1 -> 2 takes 120 s; B 2-3 leaves 2 at 08:15
  // (reached only on foot), C 1-3 leaves 1 at 08:20 and arrives after B.
  const Timetable tt = build(4, {{{0, 1}, 0, {{at({hms(8, 0), hms(8, 10)}), 0}}},
                                 {{2, 3}, 1, {{at({hms(8, 15), hms(8, 30)}), 0}}},
                                 {{1, 3}, 2, {{at({hms(8, 20), hms(8, 40)}), 0}}}});
  const DayView v = DayView::for_date(tt, {true}, {});
  const Transfers walk = footpaths(4, {{StopIdx(1), StopIdx(2), 120, 150.0}});
  const TransferSet at_stops = TransferSet::for_view(tt, v, Transfers::empty(4));
  const TransferSet over = TransferSet::for_view(tt, v, walk);
  const auto slot = [](const TransferSet& s) {
    return std::vector<TripTransfer>(s.from_trip_position(0, 1).begin(), s.from_trip_position(0, 1).end());
  };
  EXPECT_EQ(slot(at_stops), (std::vector<TripTransfer>{{2, 0}}));
  // C stays: a transfer over a footpath is taken only after a ride that improves the stop left, so it
  // never outranks the transfers at that stop.
  EXPECT_EQ(slot(over), (std::vector<TripTransfer>{{2, 0}, {1, 0}}));
  EXPECT_EQ(over.trip_offsets, at_stops.trip_offsets);
}

// The transfers at the alighting stop of a set over footpaths are the whole
// set without footpaths, slot for slot and in order.
// Returns how many transfers over footpaths the set holds besides.
std::size_t expect_stop_part_unchanged(const Timetable& tt, const DayView& v, const Transfers& walks) {
  const TransferSet at_stops = TransferSet::for_view(tt, v, Transfers::empty(tt.stop_count));
  const TransferSet over = TransferSet::for_view(tt, v, walks);
  const LineTable L = LineTable::build(tt, v);
  const auto stop_of = [&](std::uint32_t trip, std::uint16_t position) {
    return L.line_stops(L.lines[v.trip_line[ViewTrip(trip)]])[position];
  };
  std::size_t walked = 0;
  for (std::uint32_t t = 0; t < v.trip_count(); ++t)
    for (std::uint16_t p = 0; p < L.lines[v.trip_line[ViewTrip(t)]].stops; ++p) {
      std::vector<TripTransfer> same;
      for (const TripTransfer& tr : over.from_trip_position(t, p)) {
        if (stop_of(tr.trip, tr.position) == stop_of(t, p))
          same.push_back(tr);
        else
          ++walked;
      }
      const auto want = at_stops.from_trip_position(t, p);
      EXPECT_EQ(same, std::vector<TripTransfer>(want.begin(), want.end())) << "trip " << t << " position " << p;
    }
  return walked;
}

TEST(TransferSet, OverFootpathsAddsToTheTransfersAtStops) {
  std::size_t walked = 0;
  for (const int restricted : {0, 20})
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
      const FifoNetwork n = fifo_network(seed, Walks::Closed, {.restricted_percent = restricted});
      std::mt19937_64 rng(seed);
      const DayMasks days = random_days(rng, n);
      walked += expect_stop_part_unchanged(n.timetable, DayView::for_date(n.timetable, days.date, days.previous),
                                           n.transfers);
    }
  EXPECT_GT(walked, 100u);
  const RealFeed& feed = subway_feed();
  if (!feed.ok) GTEST_SKIP() << pelmor_test_data::absent("mta-subway.zip");
  EXPECT_GT(expect_stop_part_unchanged(feed.timetable, DayView::for_date(feed.timetable, feed.services, feed.previous),
                                       feed.transfers),
            10000u);
}

}  // namespace
