// The trip-based side of a network: the stored set is keyed by the exact date
// text and replaced by the next computation; a query's engine borrows it for
// that text and computes its own set for any other; the set holds transfers
// at stops whatever footpaths are installed, before or after it.
#include "pelmor_network/trip_based.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "network_fixtures.hpp"

namespace {

using namespace pelmor_test::network;
using pelmor_core::routers::router::StopOffset;
using pelmor_core::routers::tbtr::engine::DayLines;
using pelmor_core::routers::tbtr::set::TransferSet;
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
            *TbtrEngine::transfers_for_date(net->timetable(), friday.date, friday.previous));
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
  // Later queries on the date share the first one's day view and line table,
  // until the set is computed again.
  const auto again = tbtr_engine(*net, net->transfers, "2024-01-05", friday.date, friday.previous);
  ASSERT_TRUE(again);
  EXPECT_EQ(&again->view(), &borrowing->view());
  EXPECT_EQ(&again->lines(), &borrowing->lines());
  const auto copy = *net->tbtr_time_transfers;  // a copy starts without them
  EXPECT_EQ(copy.day_lines.get([] { return std::shared_ptr<const DayLines>(); }), nullptr);
  ASSERT_TRUE(compute_tbtr_transfers(*net, "2024-01-05", friday.date, friday.previous));
  const auto recomputed = tbtr_engine(*net, net->transfers, "2024-01-05", friday.date, friday.previous);
  ASSERT_TRUE(recomputed);
  EXPECT_NE(&recomputed->view(), &borrowing->view());
  EXPECT_EQ(recomputed->view().trips, borrowing->view().trips);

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

// The stored set holds transfers at stops whatever footpaths are installed:
// closed footpaths installed before the precompute give the same set, and an
// install afterwards keeps it, every query on its date borrowing it and
// generating nothing, while the answers follow the footpaths installed.
TEST(TripBased, StoredSetIgnoresFootpathInstallsAndQueriesNeverRegenerateIt) {
  auto net = network_with_transfer();
  const Masks friday = masks(*net, "2024-01-05");
  ASSERT_TRUE(compute_tbtr_transfers(*net, "2024-01-05", friday.date, friday.previous));
  const TransferSet without = net->tbtr_time_transfers->set;
  // S4 <-> S5 both ways: closed.
  const std::vector<Edge> closed = {{StopIdx(3), StopIdx(4), 60, 70.0}, {StopIdx(4), StopIdx(3), 60, 70.0}};
  ASSERT_TRUE(pelmor_network::install_footpaths(*net, closed));
  ASSERT_TRUE(compute_tbtr_transfers(*net, "2024-01-05", friday.date, friday.previous));
  EXPECT_EQ(net->tbtr_time_transfers->set, without);
  const TransferSet* stored = &net->tbtr_time_transfers->set;

  const StopOffset seed[] = {{StopIdx(0), 0}};
  const std::vector<Edge> slower = {{StopIdx(3), StopIdx(4), 180, 70.0}, {StopIdx(4), StopIdx(3), 180, 70.0}};
  const auto generations = pelmor_core::routers::tbtr::set::generation_count();
  for (const auto& [edges, walked] : std::vector<std::pair<std::vector<Edge>, std::uint32_t>>{
           {closed, 29700 + 60}, {slower, 29700 + 180}, {{}, 30000}}) {
    ASSERT_TRUE(pelmor_network::install_footpaths(*net, edges));
    ASSERT_TRUE(net->tbtr_time_transfers);
    EXPECT_EQ(&net->tbtr_time_transfers->set, stored);
    EXPECT_EQ(*stored, without);
    const auto engine = tbtr_engine(*net, net->transfers, "2024-01-05", friday.date, friday.previous);
    ASSERT_TRUE(engine);
    EXPECT_EQ(&engine->transfer_set(), stored);
    // S1 at 08:00 -> T1 to S4 (08:15), then on foot to S5 before T1 reaches it (08:20).
    const auto row = engine->one_to_all(28800, seed, 1);
    EXPECT_EQ(row[3], 29700u);
    EXPECT_EQ(row[4], walked);
  }
  EXPECT_EQ(pelmor_core::routers::tbtr::set::generation_count(), generations);
  // Another date generates a set for the query.
  const Masks monday = masks(*net, "2024-01-08");
  ASSERT_TRUE(tbtr_engine(*net, net->transfers, "2024-01-08", monday.date, monday.previous));
  EXPECT_EQ(pelmor_core::routers::tbtr::set::generation_count(), generations + 1);
}

}  // namespace
