// The network record: its reversed footpaths follow every footpath install,
// and a refused install changes nothing.
#include "pelmor_network/network.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "network_fixtures.hpp"

namespace {

using namespace pelmor_test::network;
using pelmor_core::timetable::StopIdx;
using pelmor_core::transfers::Edge;
using pelmor_core::transfers::ReversedTransfers;
using pelmor_network::install_footpaths;

// Checks that the reversed footpath index always equals one rebuilt from the forward footpaths,
// through a successful install and a refused one. expect_reversed_matches compares offsets and
// incoming against ReversedTransfers::build. Each accepted install raises transfers_generation by
// one; a refused install must leave size, reversed index and generation unchanged.
void expect_reversed_matches(const TransportNetwork& net) {
  const ReversedTransfers fresh = ReversedTransfers::build(net.transfers);
  EXPECT_EQ(net.reversed_transfers.offsets, fresh.offsets);
  EXPECT_EQ(net.reversed_transfers.incoming, fresh.incoming);
}

TEST(Network, ReversedFootpathsFollowEveryInstall) {
  const Edge edges[] = {{StopIdx(2), StopIdx(3), 120, 123.5}, {StopIdx(0), StopIdx(3), 60, 70.0}};
  Transfers footpaths = *Transfers::from_edges(6, edges);
  auto net = make_network(one_feed(), &footpaths);
  expect_reversed_matches(*net);
  ASSERT_EQ(net->reversed_transfers.into_stop(StopIdx(3)).size(), 2u);
  EXPECT_EQ(net->transfers_generation, 0u);

  const Edge next[] = {{StopIdx(4), StopIdx(1), 30, 40.0}};
  // The new edge set replaces the old one, so the edges into S3 disappear and the generation
  // counts this single install.
  ASSERT_TRUE(install_footpaths(*net, next));
  expect_reversed_matches(*net);
  EXPECT_TRUE(net->reversed_transfers.into_stop(StopIdx(3)).empty());
  ASSERT_EQ(net->reversed_transfers.into_stop(StopIdx(1)).size(), 1u);
  EXPECT_EQ(net->reversed_transfers.into_stop(StopIdx(1))[0].from, StopIdx(4));
  EXPECT_FALSE(net->transfers.pristine);
  EXPECT_EQ(net->transfers_generation, 1u);
}

TEST(Network, RefusedInstallChangesNothing) {
  auto net = make_network(one_feed());
  const Edge base[] = {{StopIdx(0), StopIdx(1), 10, 12.0}};
  ASSERT_TRUE(install_footpaths(*net, base));
  const Edge outside[] = {{StopIdx(0), StopIdx(6), 10, 12.0}};
  // Stop index 6 lies past the six stops (0 to 5) the network holds, so the whole install is
  // refused.
  EXPECT_FALSE(install_footpaths(*net, outside));
  EXPECT_EQ(net->transfers.size(), 1u);
  expect_reversed_matches(*net);
  EXPECT_EQ(net->transfers_generation, 1u);
}

}  // namespace
