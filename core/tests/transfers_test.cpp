// Footpath sets: building from edges (order, duplicates, range checks) and the
// footpaths grouped by destination.
#include "pelmor_core/transfers.hpp"

#include <gtest/gtest.h>

#include "pelmor_core/invariant.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

using namespace pelmor_core::transfers;
using pelmor_core::timetable::StopIdx;

// Shorthand for an Edge from stop `from` to stop `to` taking `s` seconds over `m` meters.
Edge e(std::uint32_t from, std::uint32_t to, std::uint32_t s, double m) { return {StopIdx(from), StopIdx(to), s, m}; }

TEST(Transfers, DedupeKeepsFastestThenShortestThenFirst) {
  // Pairs 0->1 differ in seconds, so 90 s beats 120 s despite more meters; pairs 0->2 tie on 60 s,
  // so 20 m beats 30 m; the exact 1->2 duplicates collapse to one.
  const std::vector<Edge> edges = {e(0, 1, 120, 10), e(0, 1, 90, 50), e(0, 2, 60, 30), e(0, 2, 60, 20),
                                   e(1, 2, 30, 5),   e(1, 2, 30, 5)};
  const Transfers t = Transfers::from_edges(3, edges).value();
  ASSERT_EQ(t.transfers.size(), 3u);
  EXPECT_EQ(t.transfers[0], (Transfer{StopIdx(1), 90, 50}));
  EXPECT_EQ(t.transfers[1], (Transfer{StopIdx(2), 60, 20}));
  EXPECT_EQ(t.transfers[2], (Transfer{StopIdx(2), 30, 5}));
  // Stop i's footpaths are transfers[offsets[i], offsets[i+1]): stop 0 owns [0,2), stop 1 owns
  // [2,3), and stop 2 owns the empty [3,3).
  EXPECT_EQ(t.offsets, (std::vector<std::uint32_t>{0, 2, 3, 3}));
  EXPECT_TRUE(t.pristine);
  EXPECT_TRUE(t.from_stop(StopIdx(2)).empty());
}

TEST(Transfers, NegativeZeroSortsFirst) {
  // The two distances compare equal as doubles, yet -0.0 is kept though listed second, so the tie
  // is settled by sign before input order.
  const std::vector<Edge> edges = {e(0, 1, 10, 0.0), e(0, 1, 10, -0.0)};
  const Transfers t = Transfers::from_edges(2, edges).value();
  ASSERT_EQ(t.transfers.size(), 1u);
  EXPECT_TRUE(std::signbit(t.transfers[0].meters));
}

TEST(Transfers, OrderIndependent) {
  // Includes a longer duplicate of 0->1 and a self-footpath 2->2; the fixed seed makes the
  // shuffles repeatable.
  std::vector<Edge> edges = {e(2, 0, 5, 1), e(0, 1, 7, 2), e(1, 2, 3, 3), e(0, 2, 9, 4), e(0, 1, 7, 1), e(2, 2, 0, 0)};
  const Transfers ref = Transfers::from_edges(3, edges).value();
  std::mt19937 rng(7);
  for (int i = 0; i < 20; ++i) {
    std::shuffle(edges.begin(), edges.end(), rng);
    const Transfers t = Transfers::from_edges(3, edges).value();
    EXPECT_EQ(t.offsets, ref.offsets);
    EXPECT_EQ(t.transfers, ref.transfers);
  }
}

TEST(Transfers, OutOfRangeNamesTheOriginFirst) {
  const std::vector<Edge> both = {e(0, 1, 1, 1), e(3, 5, 1, 1)};
  // The second edge has both ends out of range, and the error reports the origin 3, not the
  // destination 5.
  EXPECT_EQ(Transfers::from_edges(3, both).error().message(), "stop index 3 is out of range (3 stops)");
  const std::vector<Edge> to = {e(0, 4, 1, 1)};
  EXPECT_EQ(Transfers::from_edges(3, to).error().stop, 4u);
}

TEST(Transfers, NoEdgesEqualsEmpty) {
  const Transfers a = Transfers::from_edges(3, {}).value();
  const Transfers b = Transfers::empty(3);
  EXPECT_EQ(a.offsets, b.offsets);
  EXPECT_EQ(a.offsets, (std::vector<std::uint32_t>{0, 0, 0, 0}));
  EXPECT_TRUE(a.pristine && b.pristine);
  // Index 3 equals the stop count, so it throws instead of yielding an empty span.
  EXPECT_THROW((void)a.from_stop(StopIdx(3)), pelmor_core::InvariantError);
}

TEST(ReversedTransfers, GroupsByDestinationInOriginOrder) {
  // A=0, B=1, C=2: A->C 60 s, B->C 30 s, and a self-footpath C->C.
  const std::vector<Edge> edges = {e(1, 2, 30, 0), e(0, 2, 60, 0), e(2, 2, 0, 0)};
  const ReversedTransfers r = ReversedTransfers::build(Transfers::from_edges(3, edges).value());
  // Stops 0 and 1 receive nothing; all three footpaths end at stop 2.
  EXPECT_EQ(r.offsets, (std::vector<std::uint32_t>{0, 0, 0, 3}));
  const auto in = r.into_stop(StopIdx(2));
  ASSERT_EQ(in.size(), 3u);
  // Entries follow origin index, not input order, where B->C came first.
  EXPECT_EQ(in[0], (Incoming{StopIdx(0), 60}));
  EXPECT_EQ(in[1], (Incoming{StopIdx(1), 30}));
  EXPECT_EQ(in[2], (Incoming{StopIdx(2), 0}));
  // A default Transfers has no offsets, so the reversal has none either, not a lone zero.
  const ReversedTransfers none = ReversedTransfers::build(Transfers{});
  EXPECT_TRUE(none.offsets.empty() && none.incoming.empty());
}

}  // namespace
