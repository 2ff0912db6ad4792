// The reverse round search: the admission rule, the backward pattern scan and
// exact agreement with a plain reference on random timetables.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/reverse/search.hpp"
#include "routers/reverse/reference.hpp"
#include "test_timetables.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::routers::reverse::search::ReverseSearch;
using pelmor_core::routers::reverse::search::ReverseState;
using pelmor_core::routers::reverse::search::RLabel;
using pelmor_core::transfers::ReversedTransfers;

// A label that walks to the destination: arrival INF and walk seconds.
RLabel walking(std::uint32_t stop, std::uint32_t dep, std::uint32_t walk, std::uint32_t tag = 0) {
  return RLabel{StopIdx(stop), dep, INF, walk, tag, 0};
}
// A label with a fixed destination arrival; boarded says whether it came from boarding a trip or
// from a footpath.
RLabel riding(std::uint32_t stop, std::uint32_t dep, std::uint32_t arr, bool boarded, std::uint32_t tag = 0) {
  return RLabel{StopIdx(stop), dep, arr, 0, tag, std::uint8_t(boarded ? 1 : 0)};
}

// Seals before reading, since reading an unsealed round throws (see
// ReadingAnOpenRoundIsAnInternalError).
std::vector<RLabel> list_of(ReverseState& st, std::size_t round, std::uint32_t stop) {
  st.seal();
  auto l = st.labels(round, StopIdx(stop));
  return {l.begin(), l.end()};
}

// ---------------------------------------------------------------------------
// Admission

struct InsertCase {
  const char* name;
  bool tagged;
  std::vector<RLabel> inserts;
  // Expected return of each insert, in order.
  std::vector<bool> admitted;
  std::vector<RLabel> list;  // the stop's list afterwards, in order
};

// Every case inserts into round 1 at stop 0. Example, "one label removes a run of several":
// (450,800) removes (400,850) and (300,800), since it leaves no earlier and arrives no later. It
// keeps (500,900), which leaves later, and (200,700), which arrives earlier.
TEST(ReverseInsert, AdmissionRule) {
  const std::vector<InsertCase> cases = {
      {"later seed wins over footpath label", false,
       {walking(0, 940, 60), walking(0, 900, 100, 1), walking(0, 940, 60)},
       {true, false, false},
       {walking(0, 940, 60)}},
      {"later seed removes earlier footpath label", false,
       {walking(0, 900, 100, 1), walking(0, 940, 60)},
       {true, true},
       {walking(0, 940, 60)}},
      {"tagged walking labels of different tags all stay", true,
       {walking(0, 940, 60, 0), walking(0, 900, 100, 1), walking(0, 940, 60, 2)},
       {true, true, true},
       {walking(0, 940, 60, 0), walking(0, 900, 100, 1), walking(0, 940, 60, 2)}},
      {"untagged boarding label removes a worse one of another tag", false,
       {riding(0, 480, 950, true, 1), riding(0, 500, 900, true, 2)},
       {true, true},
       {riding(0, 500, 900, true, 2)}},
      {"tagged boarding labels of different tags both stay", true,
       {riding(0, 480, 950, true, 1), riding(0, 500, 900, true, 2)},
       {true, true},
       {riding(0, 480, 950, true, 1), riding(0, 500, 900, true, 2)}},
      {"trade-offs both stay", false,
       {riding(0, 500, 950, true), riding(0, 480, 900, true)},
       {true, true},
       {riding(0, 500, 950, true), riding(0, 480, 900, true)}},
      {"boarding label survives a better footpath label", false,
       {riding(0, 500, 900, true), riding(0, 510, 890, false)},
       {true, true},
       {riding(0, 500, 900, true), riding(0, 510, 890, false)}},
      {"footpath label no better than a boarding label is refused", false,
       {riding(0, 500, 900, true), riding(0, 500, 900, false), riding(0, 490, 950, false)},
       {true, false, false},
       {riding(0, 500, 900, true)}},
      {"boarding label removes dominated footpath labels", false,
       {riding(0, 490, 950, false), riding(0, 400, 960, false), riding(0, 500, 900, true)},
       {true, false, true},
       {riding(0, 500, 900, true)}},
      {"footpath label does not remove a boarding label", false,
       {riding(0, 490, 950, true), riding(0, 500, 900, false)},
       {true, true},
       {riding(0, 490, 950, true), riding(0, 500, 900, false)}},
      {"walking and riding labels never compete", false,
       {walking(0, 900, 100), riding(0, 100, 950, false), riding(0, 100, 950, true)},
       {true, true, true},
       {walking(0, 900, 100), riding(0, 100, 950, true)}},
      {"order of the survivors is insertion order", false,
       {riding(0, 500, 900, true), riding(0, 400, 800, true), riding(0, 450, 850, true), riding(0, 460, 840, true),
        riding(0, 300, 700, true)},
       {true, true, true, true, true},
       {riding(0, 500, 900, true), riding(0, 400, 800, true), riding(0, 460, 840, true),
        riding(0, 300, 700, true)}},
      {"one label removes a run of several", false,
       {riding(0, 500, 900, true), riding(0, 400, 850, true), riding(0, 300, 800, true), riding(0, 200, 700, true),
        riding(0, 450, 800, true)},
       {true, true, true, true, true},
       {riding(0, 500, 900, true), riding(0, 200, 700, true), riding(0, 450, 800, true)}},
  };
  for (const InsertCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReverseState st;
    st.reset(3, 2);
    for (std::size_t i = 0; i < c.inserts.size(); ++i)
      EXPECT_EQ(ReverseSearch::insert(c.tagged, st, 1, c.inserts[i]), bool(c.admitted[i])) << "insert " << i;
    EXPECT_EQ(list_of(st, 1, 0), c.list);
    // However many inserts are admitted, stop 0 is marked only once.
    ASSERT_EQ(st.marked_stops().size(), 1u);
    EXPECT_EQ(st.marked_stops()[0], StopIdx(0));
  }
}

// Random label streams against the linear admission of the reference.
TEST(ReverseInsert, MatchesLinearListOnRandomStreams) {
  // Streams of random labels, checked insert by insert against the reference's linear list.
  std::mt19937_64 rng(7);
  auto u = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
  for (int trial = 0; trial < 300; ++trial) {
    // Every third trial compares tags; the rest ignore them.
    const bool tagged = trial % 3 == 0;
    // A spread of 30 makes equal departures, arrivals and walks common; 1000 makes them rare.
    const std::uint32_t spread = trial % 2 ? 30 : 1000;
    ReverseState st;
    st.reset(2, 3);
    std::vector<reverse_ref::Label> ref;
    std::vector<std::uint8_t> marked(2, 0);
    std::vector<std::uint32_t> marked_list;
    const int n = int(u(1, 300));
    for (int i = 0; i < n; ++i) {
      RLabel l;
      l.stop = StopIdx(u(0, 1));
      l.departure = u(0, spread);
      // About one label in four walks.
      const bool walk = u(0, 3) == 0;
      l.arrival = walk ? INF : l.departure + u(0, spread);
      l.walk = walk ? u(0, spread) : 0;
      l.tag = u(0, 2);
      l.boarded = std::uint8_t(u(0, 1));
      // Labels go to both stops, so stop 0's list is written between stop 1's inserts. Only stop 1
      // is checked against the single reference list.
      const bool got = ReverseSearch::insert(tagged, st, 2, l);
      if (l.stop.value == 1) {
        const bool want = reverse_ref::insert(
            tagged, ref, marked, marked_list,
            reverse_ref::Label{l.stop.value, l.departure, l.arrival, l.walk, l.tag, l.boarded});
        ASSERT_EQ(got, want) << "trial " << trial << " insert " << i;
      }
    }
    const auto mine = list_of(st, 2, 1);
    ASSERT_EQ(mine.size(), ref.size()) << "trial " << trial;
    for (std::size_t i = 0; i < ref.size(); ++i) {
      EXPECT_EQ(mine[i].departure, ref[i].departure);
      EXPECT_EQ(mine[i].arrival, ref[i].arrival);
      EXPECT_EQ(mine[i].walk, ref[i].walk);
      EXPECT_EQ(mine[i].tag, ref[i].tag);
      EXPECT_EQ(mine[i].boarded, ref[i].boarded);
    }
  }
}

// Round 1 is written again after round 2 was used, and it must keep what it held.
TEST(ReverseInsert, ReopeningASealedRoundKeepsItsList) {
  ReverseState st;
  st.reset(2, 3);
  ASSERT_TRUE(ReverseSearch::insert(false, st, 1, riding(0, 500, 900, true)));
  ASSERT_TRUE(ReverseSearch::insert(false, st, 2, riding(0, 400, 950, true)));
  ASSERT_TRUE(ReverseSearch::insert(false, st, 1, riding(0, 450, 850, true)));
  // (450,850), already kept, leaves as late and arrives earlier, so (450,900) is refused.
  EXPECT_FALSE(ReverseSearch::insert(false, st, 1, riding(0, 450, 900, true)));
  EXPECT_EQ(list_of(st, 1, 0), (std::vector<RLabel>{riding(0, 500, 900, true), riding(0, 450, 850, true)}));
  EXPECT_EQ(list_of(st, 2, 0), (std::vector<RLabel>{riding(0, 400, 950, true)}));
  // Counts labels across all rounds and stops: 2 in round 1 plus 1 in round 2.
  EXPECT_EQ(st.label_count(), 3u);
}

// Reading a round before seal throws InvariantError; after seal the same read works.
TEST(ReverseInsert, ReadingAnOpenRoundIsAnInternalError) {
  ReverseState st;
  st.reset(2, 2);
  ReverseSearch::insert(false, st, 0, walking(0, 10, 0));
  EXPECT_THROW((void)st.labels(0, StopIdx(0)), pelmor_core::InvariantError);
  st.seal();
  EXPECT_EQ(st.labels(0, StopIdx(0)).size(), 1u);
}

// ---------------------------------------------------------------------------
// Runs on small fixtures

struct RevRun {
  Timetable tt;
  Transfers tr;
  ReversedTransfers rev;
  Request rq;
  ReverseState st;

  // Builds a fresh search over the members and writes its lists into st.
  void go(bool tagged = false) {
    ReverseSearch{.timetable = tt, .reversed = rev, .request = rq, .tagged = tagged}.run(st);
  }
  // Reads without sealing, so it depends on run leaving st readable.
  std::vector<RLabel> at(std::size_t round, std::uint32_t stop) const {
    auto l = st.labels(round, StopIdx(stop));
    return {l.begin(), l.end()};
  }
};

// Builds the timetable, its footpaths and their reversal. The request departs at the deadline,
// with service 0 running today and the given previous-day mask.
RevRun make_run(std::uint32_t stops, const std::vector<PatternSpec>& patterns, const std::vector<Edge>& edges,
             std::vector<std::pair<StopIdx, std::uint32_t>> egress, std::uint32_t deadline,
             std::uint8_t max_transfers = 3, std::vector<bool> previous = {}) {
  RevRun r;
  r.tt = build(stops, patterns);
  r.tr = footpaths(stops, edges);
  r.rev = ReversedTransfers::build(r.tr);
  r.rq = request({}, deadline, max_transfers, {true}, std::move(previous));
  r.rq.egress = std::move(egress);
  return r;
}

// Deadline 1000 with walk 60 seeds stop 2 at 940. The footpath 3 -> 2 gives 840 with walk 160.
// With max_transfers 0 there are two rounds. The trip arrives at 2 at 300 <= 940, so the
// destination arrival is 300 + 60 = 360.
TEST(ReverseRun, SeedsFootpathsAndRoundCount) {
  // 0 -> 1 -> 2 by one trip; a footpath 3 -> 2 of 100 s.
  RevRun r = make_run(4, {{{0, 1, 2}, 0, {{at({100, 200, 300})}}}}, {{StopIdx(3), StopIdx(2), 100, 100.0}},
                   {{StopIdx(2), 60}}, 1000, 0);
  r.go();
  ASSERT_EQ(r.st.round_count(), 2u);
  EXPECT_EQ(r.at(0, 2), (std::vector<RLabel>{walking(2, 940, 60)}));
  EXPECT_EQ(r.at(0, 3), (std::vector<RLabel>{walking(3, 840, 160)}));
  // Boarding at 0 and 1 with arrival 300 + 60.
  EXPECT_EQ(r.at(1, 1), (std::vector<RLabel>{riding(1, 200, 360, true)}));
  EXPECT_EQ(r.at(1, 0), (std::vector<RLabel>{riding(0, 100, 360, true)}));
  // Stop 2 gets no round-1 label: a trip is never boarded at the position where it is left.
  EXPECT_TRUE(r.at(1, 2).empty());
}

// The seed leaves stop 1 at 1000 - 60 = 940, so an arrival at 940 fits and 941 does not.
TEST(ReverseRun, ExactArrivalIsUsableOneSecondLaterIsNot) {
  for (std::uint32_t arrive : {940u, 941u}) {
    RevRun r = make_run(2, {{{0, 1}, 0, {{at({100, arrive})}}}}, {}, {{StopIdx(1), 60}}, 1000);
    r.go();
    EXPECT_EQ(r.at(1, 0).size(), arrive == 940 ? 1u : 0u) << arrive;
  }
}

// Variant 0 walks 1001 s against a 1000 s deadline. Variant 1 excludes the egress stop, so the
// footpath 1 -> 2 is not used either.
TEST(ReverseRun, UnusableSeedsContributeNothing) {
  // Walk longer than the deadline, and an excluded stop: no seed, no footpath.
  for (int variant = 0; variant < 2; ++variant) {
    RevRun r = make_run(3, {{{0, 1}, 0, {{at({100, 200})}}}}, {{StopIdx(1), StopIdx(2), 10, 10.0}},
                     {{StopIdx(2), variant == 0 ? 1001u : 10u}}, 1000);
    if (variant == 1) {
      auto ex = std::make_shared<Exclusions>();
      ex->stops = {false, false, true};
      r.rq.exclusions = ex;
    }
    r.go();
    for (std::size_t k = 0; k < r.st.round_count(); ++k)
      for (std::uint32_t s = 0; s < 3; ++s) EXPECT_TRUE(r.at(k, s).empty()) << variant << " " << k << " " << s;
    EXPECT_TRUE(r.st.marked_stops().empty());
  }
}

// Deadline 700 with walk 0 seeds stop 2 at 700. The walking label takes both trips arriving 300
// and 600, and the one arriving 900 is too late. At stop 0 they give trade-offs (400,600) and
// (100,300).
TEST(ReverseRun, WalkingLabelCollectsEveryEarlierTripRidingLabelOnlyTheLatest) {
  // Three trips 0 -> 1 -> 2, destination 2; a second line 3 -> 0.
  RevRun r = make_run(4,
                   {{{0, 1, 2}, 0, {{at({100, 200, 300})}, {at({400, 500, 600})}, {at({700, 800, 900})}}},
                    {{3, 0}, 1, {{at({50, 90})}, {at({300, 380})}, {at({600, 650})}}}},
                   {}, {{StopIdx(2), 0}}, 700);
  r.go();
  EXPECT_EQ(r.at(1, 0), (std::vector<RLabel>{riding(0, 400, 600, true), riding(0, 100, 300, true)}));
  // Round 2 from stop 0: (400, 600) takes the trip arriving 380; (100, 300) the one arriving 90.
  EXPECT_EQ(r.at(2, 3), (std::vector<RLabel>{riding(3, 300, 600, true), riding(3, 50, 300, true)}));
}

// Shifted by 86400, the trip arrives at 2 at 1200 <= 1800 and leaves 1 at 600. It leaves 0 at
// 85800 < 86400, before the service date.
TEST(ReverseRun, PreviousDayTrips) {
  // A previous-day trip 0 -> 1 -> 2 at 23:50, 00:10 (+1 day), 00:20 (+1 day)
  // in its own day's clock: 85800, 87000, 87600.
  RevRun r = make_run(3, {{{0, 1, 2}, 0, {{at({85800, 87000, 87600}), 1}}}}, {}, {{StopIdx(2), 0}}, 1800, 3,
                   {false, true});
  // Service 1 runs only the day before, so the trip is usable only with the day shift.
  r.rq.services = {true, false};
  r.go();
  // Boards at 1 at 600 (00:10) arriving 1200; at 0 it would depart before
  // the service date: no label.
  EXPECT_EQ(r.at(1, 1), (std::vector<RLabel>{riding(1, 600, 1200, true)}));
  EXPECT_TRUE(r.at(1, 0).empty());

  // A destination where the previous-day trip arrives before midnight: nothing.
  RevRun q = make_run(3, {{{0, 1, 2}, 0, {{at({85000, 85800, 87600}), 1}}}}, {}, {{StopIdx(1), 0}}, 1800, 3,
                   {false, true});
  q.rq.services = {true, false};
  q.go();
  EXPECT_TRUE(q.at(1, 0).empty());
  // Without any previous-day service the trip is never looked at.
  RevRun z = make_run(3, {{{0, 1, 2}, 0, {{at({85800, 87000, 87600}), 1}}}}, {}, {{StopIdx(2), 0}}, 1800, 3,
                   {false, false});
  z.rq.services = {true, false};
  z.go();
  EXPECT_TRUE(z.at(1, 1).empty());
}

TEST(ReverseRun, RunWithoutSeedsOrWithAnEmptyRoundEndsThere) {
  // No egress: round 0 is empty, and so is every later round.
  RevRun r = make_run(3, {{{0, 1}, 0, {{at({100, 200})}}}}, {}, {}, 1000);
  r.go();
  for (std::size_t k = 0; k < r.st.round_count(); ++k)
    for (std::uint32_t s = 0; s < 3; ++s) EXPECT_TRUE(r.at(k, s).empty());
  // Destination 0 is never reached by a trip: round 1 admits nothing.
  RevRun q = make_run(3, {{{0, 1}, 0, {{at({100, 200})}}}}, {}, {{StopIdx(0), 0}}, 1000);
  q.go();
  EXPECT_EQ(q.at(0, 0).size(), 1u);
  for (std::size_t k = 1; k < q.st.round_count(); ++k)
    for (std::uint32_t s = 0; s < 3; ++s) EXPECT_TRUE(q.at(k, s).empty());
}

// The comment's case checks that fresh keeps A's label after B removes it from the list. A's
// footpath label (90,300) then falls to B's (140,250) at stop 3.
TEST(ReverseRun, RemovedBoardingLabelStillStartsItsFootpaths) {
  // Pattern A (0 -> 2) boards at 0 at 100 arriving 300; pattern B (0 -> 2),
  // scanned after it, boards at 0 at 150 arriving 250 and removes A's label.
  // Both labels walk the footpath 3 -> 0 (10 s): A's gives (90, 300) at 3,
  // which B's (140, 250) then removes.
  RevRun r = make_run(4, {{{0, 2}, 0, {{at({100, 300})}}}, {{0, 2}, 1, {{at({150, 250})}}}},
                   {{StopIdx(3), StopIdx(0), 10, 10.0}}, {{StopIdx(2), 0}}, 1000, 0);
  r.go();
  EXPECT_EQ(r.at(1, 0), (std::vector<RLabel>{riding(0, 150, 250, true)}));
  // fresh holds both boarding labels of round 1 in admission order, A's first.
  ASSERT_EQ(r.st.fresh().size(), 2u);
  EXPECT_EQ(r.st.fresh()[0], riding(0, 100, 300, true));
  EXPECT_EQ(r.at(1, 3), (std::vector<RLabel>{riding(3, 140, 250, false)}));

  // Pattern order reversed in arrival: the later label comes first and the
  // footpath label of the dominated one is refused at 3.
  RevRun q = make_run(4, {{{0, 2}, 0, {{at({150, 250})}}}, {{0, 2}, 1, {{at({100, 200})}}}},
                   {{StopIdx(3), StopIdx(0), 10, 10.0}}, {{StopIdx(2), 0}}, 1000, 0);
  q.go();
  EXPECT_EQ(q.at(1, 0), (std::vector<RLabel>{riding(0, 150, 250, true), riding(0, 100, 200, true)}));
  EXPECT_EQ(q.at(1, 3), (std::vector<RLabel>{riding(3, 140, 250, false), riding(3, 90, 200, false)}));
}

TEST(ReverseRun, BoardsAndLeavesTripsOnlyWhereAllowed) {
  // One trip 0 -> 1 -> 2 at 100, 200, 300; position 1 flagged.  A trip is
  // taken into the bag where riders may leave it and left (boarded, in travel
  // order) where they may board it.
  using pelmor_core::timetable::NO_ALIGHTING;
  using pelmor_core::timetable::NO_BOARDING;
  // Both flags together: riders can neither board nor leave at position 1.
  const std::uint8_t neither = NO_BOARDING | NO_ALIGHTING;
  struct Case {
    const char* name;
    std::uint8_t at_1;
    std::uint32_t dest;
    std::vector<std::vector<RLabel>> round1;  // stops 0, 1, 2
  };
  const std::vector<Case> cases = {
      {"unrestricted", 0, 2, {{riding(0, 100, 300, true)}, {riding(1, 200, 300, true)}, {}}},
      {"no pickup at 1: ridden through", NO_BOARDING, 2, {{riding(0, 100, 300, true)}, {}, {}}},
      {"no drop-off at 1: not left there", NO_ALIGHTING, 1, {{}, {}, {}}},
      {"no drop-off at 1: the next stop",
       NO_ALIGHTING,
       2,
       {{riding(0, 100, 300, true)}, {riding(1, 200, 300, true)}, {}}},
      {"neither at 1, to 2", neither, 2, {{riding(0, 100, 300, true)}, {}, {}}},
      {"neither at 1, to 1", neither, 1, {{}, {}, {}}},
  };
  for (const Case& c : cases) {
    // Flags are per position: only position 1 carries c.at_1.
    RevRun r = make_run(3, {{{0, 1, 2}, 0, {{at({100, 200, 300})}}, {0, c.at_1, 0}}}, {}, {{StopIdx(c.dest), 0}}, 1000);
    r.go();
    // Example: with NO_BOARDING at 1 and destination 2, the trip is still boarded at 0, but stop 1
    // gets nothing.
    for (std::uint32_t s = 0; s < 3; ++s) EXPECT_EQ(r.at(1, s), c.round1[s]) << c.name << " stop " << s;
  }
}

TEST(ReverseRun, PreviousDayTripHonoursTheFlags) {
  // Yesterday's trip 0 -> 1 -> 2 -> 3 at 23:50, 00:05, 00:10, 00:20 (+1 day
  // in its own clock); riders may not board at 1 nor leave at 2.
  using pelmor_core::timetable::NO_ALIGHTING;
  using pelmor_core::timetable::NO_BOARDING;
  // Destination 3 checks boarding past a no-boarding stop; destination 2 checks a stop where
  // riders may not leave.
  for (const std::uint32_t dest : {2u, 3u}) {
    RevRun r = make_run(
        4, {{{0, 1, 2, 3}, 0, {{at({85800, 86700, 87000, 87600}), 1}}, {0, NO_BOARDING, NO_ALIGHTING, 0}}}, {},
        {{StopIdx(dest), 0}}, 1800, 3, {false, true});
    // Service 1 is the trip's day and runs only as the previous day.
    r.rq.services = {true, false};
    r.go();
    // To 3: boarded at 2 at 00:10 arriving 00:20; not at 1; at 0 before the
    // service date.  To 2: never left there, so nothing.
    EXPECT_EQ(r.at(1, 2), dest == 3 ? std::vector<RLabel>{riding(2, 600, 1200, true)} : std::vector<RLabel>{})
        << dest;
    EXPECT_TRUE(r.at(1, 1).empty()) << dest;
    EXPECT_TRUE(r.at(1, 0).empty()) << dest;
  }
}

// ---------------------------------------------------------------------------
// Agreement with the plain reference

void expect_same(const RevRun& r, const reverse_ref::Result& ref, const std::string& what) {
  ASSERT_EQ(r.st.round_count(), ref.rounds.size()) << what;
  for (std::size_t k = 0; k < ref.rounds.size(); ++k)
    for (std::uint32_t s = 0; s < r.tt.stop_count; ++s) {
      const auto mine = r.at(k, s);
      const auto& want = ref.rounds[k][s];
      ASSERT_EQ(mine.size(), want.size()) << what << " round " << k << " stop " << s;
      for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(mine[i].departure, want[i].departure) << what;
        EXPECT_EQ(mine[i].arrival, want[i].arrival) << what;
        EXPECT_EQ(mine[i].walk, want[i].walk) << what;
        EXPECT_EQ(mine[i].tag, want[i].tag) << what;
        EXPECT_EQ(mine[i].boarded, want[i].boarded) << what;
        EXPECT_EQ(mine[i].stop, StopIdx(s)) << what;
      }
    }
}

TEST(ReverseRun, MatchesPlainReferenceOnRandomTimetables) {
  // Reusing one state across timetables of different sizes checks that run resets it fully.
  ReverseState shared;  // reused across runs of different shapes
  // Without and with positions that forbid boarding or alighting.
  for (const int pct : {0, 20})
    for (std::uint64_t seed = 1; seed <= 120; ++seed) {
      RandomOptions o;
      // Only the 20% pass flags positions that forbid boarding or alighting.
      o.restricted_percent = pct;
      o.stops = 12 + std::uint32_t(seed % 20);
      o.patterns = 6 + std::uint32_t(seed % 9);
      o.trips_per_pattern = 3 + std::uint32_t(seed % 12);
      o.no_chains = seed % 2 == 0;
      o.footpaths = 30;
      RandomNetwork net = random_network(seed, o);
      std::mt19937_64 rng(seed * 31 + 5);
      auto u = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };

      RevRun r;
      r.tt = std::move(net.timetable);
      r.tr = footpaths(o.stops, net.edges);
      r.rev = ReversedTransfers::build(r.tr);
      // Deadlines of 6 to 32 hours reach past midnight. Every third seed also gets a previous-day
      // service mask.
      r.rq = request({}, u(6, 32) * 3600, std::uint8_t(u(0, 4)), random_mask(rng, o.services, 70),
                     seed % 3 == 0 ? random_mask(rng, o.services, 60) : std::vector<bool>{});
      add_random_egress(r.rq, rng, o.stops, 3, 400);
      // Every fifth seed excludes random stops, trips and routes.
      if (seed % 5 == 0) r.rq.exclusions = random_exclusions(rng, o.stops, r.tt.trip_count(), o.routes, {8, 10, 15});
      for (int tagged = 0; tagged < 2; ++tagged) {
        std::vector<std::uint32_t> tags;
        // Tags 0 or 1 make both matching and differing tags common. They are drawn on both passes
        // but used only when tagged.
        for (std::size_t e = 0; e < r.rq.egress.size(); ++e) tags.push_back(u(0, 1));
        const std::optional<std::span<const std::uint32_t>> tag_span =
            tagged ? std::optional<std::span<const std::uint32_t>>(tags) : std::nullopt;
        ReverseSearch{.timetable = r.tt, .reversed = r.rev, .request = r.rq, .tags = tag_span, .tagged = tagged != 0}
            .run(shared);
        // Swapping moves the result into r.st for at() to read. The swap back returns the buffers
        // to shared for the next run.
        std::swap(r.st, shared);
        const auto ref = reverse_ref::run(r.tt, r.rev, r.rq, tag_span, tagged != 0);
        expect_same(r, ref,
                    "restricted " + std::to_string(pct) + " seed " + std::to_string(seed) +
                        (tagged ? " tagged" : " untagged"));
        std::swap(r.st, shared);
      }
    }
}

}  // namespace
