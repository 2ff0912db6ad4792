// Trip bags (exact trip-start grams, eviction and cancelled segments), stop
// bags, destination arrivals, the footpath batch and the prune envelope.
#include "pelmor_core/routers/mctbtr/scan.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using namespace pelmor_core::routers::mctbtr::scan;

// NaN grams compare false both ways; the bag and arrival cases below rely on that.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

struct Kept {
  std::uint16_t position;
  double grams;
  SegmentState state;
};

// Each case seeds a bag with entries, offers one candidate, and then checks whether it was
// admitted, which segment ids remain in order, every segment's state, and how many segments were
// cancelled.
struct TripBagCase {
  const char* what;
  std::vector<Kept> entries;  // entry i names segment i
  std::uint16_t position;
  double grams;
  bool admitted;
  std::vector<std::uint32_t> remaining;  // segments left, in order
  std::vector<SegmentState> states;      // afterwards
  std::uint64_t cancelled;
};

TEST(TripBag, AdmitsByPositionAndExactTripStartGrams) {
  using enum SegmentState;
  // For example, in the eviction case the bag holds positions 2 (10 g, Pending), 3 (12 g, Scanned)
  // and 1 (5 g, Pending), and the candidate is position 0 with 9 g. Entries 0 and 1 leave the bag,
  // and only entry 2 remains. Entry 0 becomes Cancelled, entry 1 stays Scanned, and the cancelled
  // count is 1.
  const TripBagCase cases[] = {
      {"an earlier boarding with fewer grams refuses", {{0, 24.0, Pending}}, 1, 30.0, false, {0}, {Pending}, 0},
      {"a later boarding with fewer grams in the same bucket is kept", {{0, 24.0, Pending}}, 1, 1.0, true, {0}, {Pending}, 0},
      {"an equal boarding refuses", {{1, 5.0, Pending}}, 1, 5.0, false, {0}, {Pending}, 0},
      {"the same position with fewer grams replaces", {{1, 5.0, Pending}}, 1, 4.0, true, {}, {Cancelled}, 1},
      {"an earlier cleaner boarding evicts later dirtier ones; scanned ones stay scanned",
       {{2, 10.0, Pending}, {3, 12.0, Scanned}, {1, 5.0, Pending}},
       0, 9.0, true, {2}, {Cancelled, Scanned, Pending}, 1},
      {"a NaN neither refuses nor is evicted", {{1, NaN, Pending}}, 1, 5.0, true, {0}, {Pending}, 0},
      {"a NaN candidate is kept beside the entries", {{1, 5.0, Pending}}, 1, NaN, true, {0}, {Pending}, 0},
  };
  for (const TripBagCase& c : cases) {
    TripBag bag;
    std::vector<SegmentState> states;
    for (std::uint32_t i = 0; i < c.entries.size(); ++i) {
      // Each segment id equals the entry's index, so the ids read back below show which entries
      // survived.
      bag.entries.push_back(TripBagEntry{c.entries[i].grams, i, c.entries[i].position});
      states.push_back(c.entries[i].state);
    }
    std::uint64_t cancelled = 0;
    // admits edits the bag, the states and the cancelled counter in place, so all three are
    // checked after the call.
    EXPECT_EQ(bag.admits(c.position, c.grams, states, cancelled), c.admitted) << c.what;
    std::vector<std::uint32_t> remaining;
    for (const TripBagEntry& e : bag.entries) remaining.push_back(e.segment);
    EXPECT_EQ(remaining, c.remaining) << c.what;
    EXPECT_EQ(states, c.states) << c.what;
    EXPECT_EQ(cancelled, c.cancelled) << c.what;
  }
}

// Builds an arrival from its departure, arrival time, bucket and grams, with every other field
// empty or zero.
Arrived arrival(std::uint32_t departure, std::uint32_t at, std::int64_t bucket, double grams) {
  return Arrived{bucket, grams, std::nullopt, departure, at, 0, 0};
}

// A 100 g bucket: 36 g and 0.75 g share bucket 0.  Labels name (trip,
// position), NONE for one reached on foot.
TEST(StopBag, LetsABucketDecideOnlyForALabelThatGoesOnWhereverTheOtherMay) {
  struct Case {
    const char* what;
    StopLabel entry, candidate;
    bool admitted;
    std::size_t size;  // afterwards
  };
  // This label has 36 g in bucket 0 at time 840, on trip 7 at position 1, after one ride.
  const StopLabel dirty{36.0, 0, 840, 7, 1, 1};
  const Case cases[] = {
      {"a cleaner later ride of another trip stays beside a dirtier one of its bucket",
       dirty,
       {0.75, 0, 1140, 3, 1, 1},
       true,
       2},
      {"a dirtier later ride of another trip is dominated on grams", {0.75, 0, 840, 3, 1, 1}, dirty, false, 1},
      {"the same trip and position: the bucket decides", dirty, {0.75, 0, 1140, 7, 1, 1}, false, 1},
      {"the same trip at another position: grams decide", dirty, {0.75, 0, 1140, 7, 2, 1}, true, 2},
      {"a footpath label boards anything: the bucket decides",
       {36.0, 0, 840, NONE, 0, 1},
       {0.75, 0, 1140, 3, 1, 1},
       false,
       1},
      {"a ride does not board anything: grams decide over a footpath label",
       dirty,
       {0.75, 0, 1140, NONE, 0, 1},
       true,
       2},
      {"a footpath label in a lower bucket evicts a ride",
       {136.0, 1, 1140, 3, 1, 1},
       {36.0, 0, 840, NONE, 0, 1},
       true,
       1},
      {"a ride evicts a dirtier later footpath label", {36.5, 0, 1140, NONE, 0, 1}, dirty, true, 1},
      {"fewer rides stay", dirty, {0.75, 0, 1140, 3, 1, 0}, true, 2},
      {"a full tie keeps the entry", dirty, dirty, false, 1},
      {"an earlier label in a higher bucket stays beside a later one", {136.0, 1, 600, NONE, 0, 1}, dirty, true, 2},
  };
  for (const Case& c : cases) {
    StopBag bag;
    // The first label always enters an empty bag; only the second insert is under test.
    ASSERT_TRUE(bag.insert(c.entry)) << c.what;
    EXPECT_EQ(bag.insert(c.candidate), c.admitted) << c.what;
    EXPECT_EQ(bag.entries().size(), c.size) << c.what;
  }
}

TEST(DestinationArrivals, KeepTheParetoSetOverDepartureArrivalAndBucket) {
  std::vector<Arrived> bag;
  EXPECT_TRUE(insert_arrived(bag, arrival(100, 500, 2, 60.0)));
  // A later departure with the same arrival and bucket removes it.
  EXPECT_TRUE(insert_arrived(bag, arrival(200, 500, 2, 70.0)));
  // The 60 g arrival was dropped even though it had fewer grams, so grams only break full ties.
  ASSERT_EQ(bag.size(), 1u);
  EXPECT_EQ(bag[0].departure, 200u);
  // An earlier departure that arrives earlier stays beside it.
  EXPECT_TRUE(insert_arrived(bag, arrival(150, 400, 2, 70.0)));
  EXPECT_EQ(bag.size(), 2u);
  // Full ties: only strictly fewer grams win; equal grams and NaN are refused.
  EXPECT_FALSE(insert_arrived(bag, arrival(200, 500, 2, 70.0)));
  EXPECT_FALSE(insert_arrived(bag, arrival(200, 500, 2, NaN)));
  EXPECT_TRUE(insert_arrived(bag, arrival(200, 500, 2, 69.0)));
  // The 69 g arrival took the place of the 70 g one, so the bag still holds two.
  EXPECT_EQ(bag.size(), 2u);
  EXPECT_EQ(bag.back().grams, 69.0);
  // Rides are no criterion here: a lower bucket arriving later is kept.
  EXPECT_TRUE(insert_arrived(bag, arrival(200, 600, 1, 30.0)));
  EXPECT_EQ(bag.size(), 3u);
}

TEST(ClosureBatch, KeepsMutuallyNonDominatedPointsPerStop) {
  // The batch is sized for four stops.
  ClosureBatch b = ClosureBatch::make(4);
  // The arguments read as stop, segment, a further value, arrival time, bucket and grams.
  EXPECT_TRUE(b.offer(2, 0, 1, 500, 3, 80.0));
  EXPECT_TRUE(b.offer(1, 1, 1, 400, 3, 80.0));
  EXPECT_FALSE(b.offer(2, 2, 1, 500, 3, 90.0));  // equal arrival and bucket, more grams
  EXPECT_TRUE(b.offer(2, 3, 2, 450, 2, 70.0));   // better in both: the first dies
  // Stops are listed once, in the order they were first offered: stop 2 appears once despite three
  // offers.
  EXPECT_EQ(b.touched, (std::vector<std::uint32_t>{2, 1}));
  // Only the point displaced at 450 s and bucket 2 counts as an eviction; the refused 90 g offer
  // never entered the batch.
  EXPECT_EQ(b.evicted, 1u);
  // gather collects the surviving points of stop 2 into active, and only segment 3 is left there.
  b.gather(2);
  ASSERT_EQ(b.active.size(), 1u);
  EXPECT_EQ(b.active[0].segment, 3u);
  b.reset();
  EXPECT_TRUE(b.touched.empty() && b.points.empty() && b.evicted == 0);
  EXPECT_TRUE(b.offer(2, 4, 1, 900, 9, 1.0));  // the stop's list starts afresh
  b.gather(2);
  EXPECT_EQ(b.active.size(), 1u);
}

TEST(PruneEnvelope, CoversWhatSomeEarlierNoDirtierArrivalBeats) {
  // The (600, bucket 3) arrival is dropped because (600, bucket 1) is no later and lies in a lower
  // bucket. This leaves a staircase: arrivals rising while buckets fall.
  const PruneEnvelope e =
      PruneEnvelope::build({arrival(0, 600, 3, 0), arrival(0, 600, 1, 0), arrival(0, 500, 2, 0)});
  EXPECT_EQ(e.arrivals, (std::vector<std::uint32_t>{500, 600}));
  EXPECT_EQ(e.buckets, (std::vector<std::int64_t>{2, 1}));
  // An arrival is covered when some envelope point is no later and in no higher bucket. 550 in
  // bucket 2 is covered by the point at 500 in bucket 2, and equality counts, as 600 in bucket 1
  // shows. 550 in bucket 1 is not covered, because 500 sits in bucket 2.
  EXPECT_TRUE(e.covers(550, 2));
  EXPECT_TRUE(e.covers(600, 1));
  EXPECT_FALSE(e.covers(550, 1));
  EXPECT_FALSE(e.covers(499, 9));
  // An empty envelope covers nothing, even a very late arrival in bucket 0.
  EXPECT_FALSE(PruneEnvelope::build({}).covers(4000000000u, 0));
}

}  // namespace
