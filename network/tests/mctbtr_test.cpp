// The multi-criteria trip-based side of a network: the stored set is keyed by
// the exact date text and the factors' bit patterns; a query's engine borrows
// it for that key and computes its own set for any other.
#include "pelmor_network/mctbtr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "network_fixtures.hpp"

namespace {

using namespace pelmor_test::network;
using pelmor_network::compute_mctbtr_transfers;
using pelmor_network::drop_mctbtr;
using pelmor_network::mctbtr_engine;
using pelmor_network::stored_mctbtr_set;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// one_feed() with S7 and T3 (weekdays) from S4 after T1 reached it: one
// transfer on a weekday; every trip 1 km between stops.
std::unique_ptr<TransportNetwork> network_with_transfer() {
  auto feed = one_feed();
  feed.stops.push_back(stop(0, "S7", 52.56, 13.46));
  add_trip(feed, 0, "T3", 1, "WK", {3, 6}, 30000);
  auto net = make_network(std::move(feed));
  std::vector<pelmor_core::geometry::TripDistances> rows;
  for (const auto t : net->timetable().trips()) {
    std::vector<float> metres;
    for (std::uint32_t i = 0; i < net->timetable().pattern_stop_count(net->timetable().trip_pattern[t]); ++i)
      metres.push_back(1000.0f * static_cast<float>(i));
    rows.push_back({t, metres});
  }
  net->trip_distances = *pelmor_core::geometry::TripGeometry::from_trips(net->timetable(), std::move(rows));
  return net;
}

TEST(McTripBased, StoredSetIsKeyedByTheDateTextAndTheFactorBits) {
  auto net = network_with_transfer();
  const std::vector<double> factors = {30.0, 0.0, NaN};
  ASSERT_EQ(factors.size(), net->timetable().trip_count());
  EXPECT_EQ(stored_mctbtr_set(*net, "2024-01-05", factors), nullptr);

  const Masks friday = masks(*net, "2024-01-05");
  compute_mctbtr_transfers(*net, "2024-01-05", factors, friday.date, friday.previous);
  ASSERT_TRUE(net->mctbtr_transfers);
  EXPECT_EQ(stored_mctbtr_set(*net, "2024-01-05", factors), &net->mctbtr_transfers->set);
  for (const char* other : {"2024-1-5", "2024-01-05 ", "2024-01-08"})
    EXPECT_EQ(stored_mctbtr_set(*net, other, factors), nullptr) << other;
  const std::vector<std::vector<double>> others = {
      {30.0, -0.0, NaN}, {std::nextafter(30.0, 31.0), 0.0, NaN}, {30.0, 0.0, 1.0}, {30.0, 0.0}, {30.0, 0.0, -NaN}};
  for (const auto& f : others) EXPECT_EQ(stored_mctbtr_set(*net, "2024-01-05", f), nullptr);

  drop_mctbtr(*net);
  EXPECT_FALSE(net->mctbtr_transfers);
}

TEST(McTripBased, QueryEngineBorrowsTheMatchingSetOnly) {
  auto net = network_with_transfer();
  const std::vector<double> factors(net->timetable().trip_count(), 30.0);
  const Masks friday = masks(*net, "2024-01-05");
  compute_mctbtr_transfers(*net, "2024-01-05", factors, friday.date, friday.previous);
  ASSERT_EQ(net->mctbtr_transfers->set.transfers.size(), 1u);  // T1 -> T3 at S4

  const auto borrowing =
      mctbtr_engine(*net, net->transfers, *net->trip_distances, factors, "2024-01-05", friday.date, friday.previous);
  EXPECT_EQ(&borrowing.transfer_set(), &net->mctbtr_transfers->set);

  const Masks monday = masks(*net, "2024-01-08");
  const auto owning =
      mctbtr_engine(*net, net->transfers, *net->trip_distances, factors, "2024-01-08", monday.date, monday.previous);
  EXPECT_NE(&owning.transfer_set(), &net->mctbtr_transfers->set);
  EXPECT_EQ(owning.transfer_set(), net->mctbtr_transfers->set);  // Monday runs Friday's trips

  const std::vector<double> other(factors.size(), 31.0);
  const auto refactored =
      mctbtr_engine(*net, net->transfers, *net->trip_distances, other, "2024-01-05", friday.date, friday.previous);
  EXPECT_NE(&refactored.transfer_set(), &net->mctbtr_transfers->set);
}

}  // namespace
