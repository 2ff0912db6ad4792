// The trip-based side of a network: the stored set is keyed by the exact date
// text and replaced by the next computation; a query's engine borrows it for
// that text and computes its own set for any other; the set is generated over
// the footpaths only when they are closed, and a query walking other
// footpaths than such a set's computes its own.
#include "pelmor_network/trip_based.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "network_fixtures.hpp"

namespace {

using namespace pelmor_test::network;
using pelmor_core::routers::router::StopOffset;
using pelmor_core::routers::tbtr::set::SetKind;
using pelmor_core::timetable::StopIdx;
using pelmor_core::transfers::Edge;
using pelmor_network::compute_tbtr_transfers;
using pelmor_network::stored_tbtr_set;
using pelmor_network::tbtr_engine;
using pelmor_network::TbtrEngine;

// one_feed() with S7 and T3 (weekdays) from S4, leaving after T1 reached it,
// to S7: the one transfer of a weekday.
std::unique_ptr<TransportNetwork> network_with_transfer() {
  auto feed = one_feed();
  feed.stops.push_back(stop(0, "S7", 52.56, 13.46));
  add_trip(feed, 0, "T3", 1, "WK", {3, 6}, 30000);
  return make_network(std::move(feed));
}

TEST(TripBased, StoredSetIsKeyedByTheDateTextAndReplaced) {
  auto net = network_with_transfer();
  EXPECT_EQ(stored_tbtr_set(*net, "2024-01-05"), nullptr);

  const Masks friday = masks(*net, "2024-01-05");
  ASSERT_TRUE(compute_tbtr_transfers(*net, "2024-01-05", friday.date, friday.previous));
  ASSERT_TRUE(net->tbtr_time_transfers);
  EXPECT_EQ(net->tbtr_time_transfers->date, "2024-01-05");
  EXPECT_EQ(net->tbtr_time_transfers->set.transfers.size(), 1u);
  EXPECT_EQ(net->tbtr_time_transfers->set,
            *TbtrEngine::transfers_for_date(net->timetable(), net->transfers, friday.date, friday.previous));
  EXPECT_EQ(stored_tbtr_set(*net, "2024-01-05"), &net->tbtr_time_transfers->set);
  for (const char* other : {"2024-1-5", "2024-01-05 ", "2024-01-06"}) EXPECT_EQ(stored_tbtr_set(*net, other), nullptr);

  const Masks saturday = masks(*net, "2024-01-06");
  ASSERT_TRUE(compute_tbtr_transfers(*net, "2024-01-06", saturday.date, saturday.previous));
  EXPECT_EQ(net->tbtr_time_transfers->date, "2024-01-06");
  EXPECT_TRUE(net->tbtr_time_transfers->set.transfers.empty());
  EXPECT_EQ(stored_tbtr_set(*net, "2024-01-05"), nullptr);
}

TEST(TripBased, QueryEngineBorrowsTheMatchingSetOnly) {
  auto net = network_with_transfer();
  const Masks friday = masks(*net, "2024-01-05");
  ASSERT_TRUE(compute_tbtr_transfers(*net, "2024-01-05", friday.date, friday.previous));

  const auto borrowing = tbtr_engine(*net, net->transfers, "2024-01-05", friday.date, friday.previous);
  ASSERT_TRUE(borrowing);
  EXPECT_EQ(&borrowing->transfer_set(), &net->tbtr_time_transfers->set);

  const Masks monday = masks(*net, "2024-01-08");
  const auto owning = tbtr_engine(*net, net->transfers, "2024-01-08", monday.date, monday.previous);
  ASSERT_TRUE(owning);
  EXPECT_NE(&owning->transfer_set(), &net->tbtr_time_transfers->set);
  EXPECT_EQ(owning->transfer_set(), net->tbtr_time_transfers->set);  // Monday runs Friday's trips

  // S1 at 08:00 -> T1 to S4 (08:15), T3 on to S7 (08:25); not with one ride.
  const StopOffset seed[] = {{StopIdx(0), 0}};
  for (const auto* engine : {&*borrowing, &*owning}) {
    const auto row = engine->one_to_all(28800, seed, 1);
    EXPECT_EQ(row[3], 29700u);
    EXPECT_EQ(row[6], 30300u);
    EXPECT_FALSE(engine->one_to_all(28800, seed, 0)[6]);
  }
}

TEST(TripBased, SetOverClosedFootpathsServesQueriesWalkingTheSameOnly) {
  auto net = network_with_transfer();
  const Masks friday = masks(*net, "2024-01-05");
  // S4 <-> S5 both ways: closed.
  const std::vector<Edge> closed = {{StopIdx(3), StopIdx(4), 60, 70.0}, {StopIdx(4), StopIdx(3), 60, 70.0}};
  ASSERT_TRUE(pelmor_network::install_footpaths(*net, closed));
  ASSERT_TRUE(compute_tbtr_transfers(*net, "2024-01-05", friday.date, friday.previous));
  const auto& stored = net->tbtr_time_transfers->set;
  EXPECT_EQ(stored.kind(), SetKind::OverFootpaths);
  EXPECT_TRUE(stored.holds_walks_of(net->transfers));
  const auto borrowing = tbtr_engine(*net, net->transfers, "2024-01-05", friday.date, friday.previous);
  ASSERT_TRUE(borrowing);
  EXPECT_EQ(&borrowing->transfer_set(), &stored);
  EXPECT_TRUE(borrowing->set_holds_walks());

  // Slower walks installed later: the stored set stays, queries compute their own.
  const std::vector<Edge> slower = {{StopIdx(3), StopIdx(4), 90, 70.0}, {StopIdx(4), StopIdx(3), 90, 70.0}};
  ASSERT_TRUE(pelmor_network::install_footpaths(*net, slower));
  ASSERT_TRUE(net->tbtr_time_transfers);
  EXPECT_FALSE(stored.holds_walks_of(net->transfers));
  const auto owning = tbtr_engine(*net, net->transfers, "2024-01-05", friday.date, friday.previous);
  ASSERT_TRUE(owning);
  EXPECT_NE(&owning->transfer_set(), &stored);
  EXPECT_TRUE(owning->set_holds_walks());

  // An open chain S4 -> S5 -> S7 without S4 -> S7: transfers at the alighting stop only, borrowed by any query.
  const std::vector<Edge> open = {{StopIdx(3), StopIdx(4), 60, 70.0}, {StopIdx(4), StopIdx(6), 60, 70.0}};
  ASSERT_TRUE(pelmor_network::install_footpaths(*net, open));
  ASSERT_TRUE(compute_tbtr_transfers(*net, "2024-01-05", friday.date, friday.previous));
  EXPECT_EQ(net->tbtr_time_transfers->set.kind(), SetKind::AtStops);
  const auto none = pelmor_core::transfers::Transfers::empty(net->timetable().stop_count);
  for (const auto* footpaths : std::vector<const pelmor_core::transfers::Transfers*>{&net->transfers, &none}) {
    const auto engine = tbtr_engine(*net, *footpaths, "2024-01-05", friday.date, friday.previous);
    ASSERT_TRUE(engine);
    EXPECT_EQ(&engine->transfer_set(), &net->tbtr_time_transfers->set);
    EXPECT_FALSE(engine->set_holds_walks());
  }
}

}  // namespace
