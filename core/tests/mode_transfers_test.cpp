// Rental, stand-alone and carried-vehicle transfer sets against a brute force
// over every walk-ride-walk movement, and their edge cases.
#include "pelmor_core/mode_transfers.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "pelmor_core/invariant.hpp"

namespace {

using namespace pelmor_core::mode_transfers;
using pelmor_core::transfers::Edge;
using pelmor_core::transfers::Transfers;

// Builds a footpath edge from stop `from` to stop `to` that takes `s` seconds over `m` metres.
Edge e(std::uint32_t from, std::uint32_t to, std::uint32_t s, double m) { return {StopIdx(from), StopIdx(to), s, m}; }
// One rental row entry: reach stop `to` in `s` seconds. `network` and `total` fill the entry's
// network_m and total_m, and the brute force adds only `total` to a movement's metres.
RentalEdge ride(std::uint32_t to, std::uint32_t s, double network, double total) { return {to, s, network, total}; }

// The tests expect from_edges to succeed on every edge list they pass and take its value directly.
Transfers walk(std::uint32_t n, const std::vector<Edge>& edges) { return Transfers::from_edges(n, edges).value(); }

// (from, to) -> (seconds, metres) of an edge list; each pair at most once.
std::map<StopPair, std::pair<std::uint32_t, double>> by_pair(const std::vector<Edge>& edges) {
  std::map<StopPair, std::pair<std::uint32_t, double>> out;
  for (const Edge& x : edges) {
    // emplace keeps the first entry for a repeated pair and returns false. A duplicate edge
    // therefore fails the check and stays out of the map.
    const bool fresh = out.emplace(StopPair{x.from.value, x.to.value}, std::pair{x.seconds, x.meters}).second;
    EXPECT_TRUE(fresh) << x.from.value << "->" << x.to.value;
  }
  return out;
}

// One candidate walk-ride-walk movement: its total seconds, its metres (pre-walk metres plus the
// ride's total plus post-walk metres), and the token that should describe it.
struct Movement {
  std::uint32_t seconds = 0;
  double meters = 0.0;
  RentalToken token;
};

// Every walk?-ride-walk? movement of at most `budget` seconds from `origin`,
// the fastest per destination; ties prefer no walk after the ride, and
// otherwise leave `unique` false.
struct Best {
  // Empty until some movement within the budget reaches the destination.
  std::optional<Movement> m;
  // Turns false when another movement ties the fastest time seen so far.
  bool unique = true;
};

std::map<std::uint32_t, Best> brute_force(const Transfers& w, const RideRows& rows, std::uint32_t budget,
                                          std::uint32_t origin) {
  // `ends` is keyed by the stop where the ride ends, and `afters` by the stop reached by the one
  // walk after the ride.
  std::map<std::uint32_t, Best> ends, afters;  // no post walk, with a post walk
  // A strictly faster movement replaces the best and resets `unique`. An equal time only marks the
  // tie and keeps the movement offered first.
  const auto offer = [](Best& b, const Movement& m) {
    if (!b.m || m.seconds < b.m->seconds) {
      b = {m, true};
    } else if (m.seconds == b.m->seconds) {
      b.unique = false;
    }
  };
  // The ride can start at the origin itself, with no time or metres, or after exactly one footpath
  // from the origin. So there is at most one walk before the ride.
  std::vector<std::tuple<std::uint32_t, std::uint32_t, double>> starts{{origin, 0, 0.0}};
  for (const auto& f : w.from_stop(StopIdx(origin))) starts.emplace_back(f.to.value, f.seconds, f.meters);
  for (const auto& [a, pre, pre_m] : starts) {
    for (const RentalEdge& r : rows[a]) {
      // The sum is taken in 64 bits, so pre-walk plus ride cannot wrap below the budget. The
      // random test uses a budget of 4294967295.
      const std::uint64_t t = std::uint64_t(pre) + r.seconds;
      if (t > budget) continue;
      const Movement base{std::uint32_t(t), pre_m + r.total_m,
                          RentalToken{a, r.stop, r.seconds, r.network_m, r.total_m, pre, 0}};
      // A ride that ends back at the origin gives no movement to the origin. Its post-walks are
      // still tried, except those that return to the origin.
      if (r.stop != origin) offer(ends[r.stop], base);
      for (const auto& f : w.from_stop(StopIdx(r.stop))) {
        const std::uint64_t t2 = t + f.seconds;
        if (t2 > budget || f.to.value == origin) continue;
        Movement m = base;
        m.seconds = std::uint32_t(t2);
        m.meters += f.meters;
        m.token.post_walk_seconds = f.seconds;
        offer(afters[f.to.value], m);
      }
    }
  }
  // Post-walk results replace direct ride ends only when strictly faster. With ride 0->1 of 50 s,
  // walk 1->2 of 10 s and ride 0->2 of 60 s, both reach stop 2 in 60 s and the direct ride is
  // kept.
  std::map<std::uint32_t, Best> out = ends;
  for (const auto& [to, b] : afters)
    if (!out.contains(to) || !out[to].m || b.m->seconds < out[to].m->seconds) out[to] = b;
  return out;
}

// For every origin, each stop reached by a footpath or by a rental movement must have exactly one
// edge. A token is expected only where the rental movement wins.
void expect_merge_matches_brute_force(const Transfers& w, const RideRows& rows, std::uint32_t n, std::uint32_t budget,
                                      const ModeEdges& got) {
  const auto edges = by_pair(got.edges);
  std::size_t expected_edges = 0, expected_tokens = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto best = brute_force(w, rows, budget, i);
    std::map<std::uint32_t, std::pair<std::uint32_t, double>> walks;
    for (const auto& f : w.from_stop(StopIdx(i))) walks.emplace(f.to.value, std::pair{f.seconds, f.meters});
    std::set<std::uint32_t> targets;
    for (const auto& [to, _] : walks) targets.insert(to);
    for (const auto& [to, _] : best) targets.insert(to);
    for (const std::uint32_t to : targets) {
      const auto wk = walks.find(to);
      const auto rb = best.find(to);
      // A rental movement wins only when it is strictly faster than the footpath. On a tie the
      // footpath edge stays and no token is made.
      const bool rental =
          rb != best.end() && rb->second.m && (wk == walks.end() || rb->second.m->seconds < wk->second.first);
      const auto it = edges.find({i, to});
      ASSERT_NE(it, edges.end()) << i << "->" << to;
      ++expected_edges;
      const auto tok = got.tokens.find({i, to});
      if (!rental) {
        EXPECT_EQ(it->second, wk->second) << i << "->" << to;
        EXPECT_EQ(tok, got.tokens.end()) << i << "->" << to;
        continue;
      }
      ++expected_tokens;
      const Movement& m = *rb->second.m;
      EXPECT_EQ(it->second.first, m.seconds) << i << "->" << to;
      ASSERT_NE(tok, got.tokens.end()) << i << "->" << to;
      const RentalToken& t = tok->second;
      // Whatever movement was chosen, the token's three durations must add up to the edge's
      // seconds.
      EXPECT_EQ(t.pre_walk_seconds + t.ride_seconds + t.post_walk_seconds, it->second.first);
      // When several movements tie, any of them may be chosen, so the exact token and metres are
      // compared only when the best movement is unique.
      if (rb->second.unique) {
        EXPECT_EQ(t, m.token) << i << "->" << to;
        EXPECT_DOUBLE_EQ(it->second.second, m.meters) << i << "->" << to;
      }
    }
  }
  // The counts also catch edges or tokens that no footpath or movement accounts for.
  EXPECT_EQ(got.edges.size(), expected_edges);
  EXPECT_EQ(got.tokens.size(), expected_tokens);
}

struct RandomCase {
  Transfers walk;
  RideRows rows;
};

// Draws 2n footpaths, dropping self-loops. About a quarter of the stops get an empty ride row, and
// the rest reach each other stop with a one-in-three chance.
RandomCase random_case(std::uint64_t seed, std::uint32_t n) {
  std::mt19937_64 rng(seed);
  auto uni = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  std::vector<Edge> edges;
  for (std::uint32_t k = 0; k < n * 2; ++k) {
    const std::uint32_t a = uni(0, n - 1), b = uni(0, n - 1);
    if (a != b) edges.push_back(e(a, b, uni(1, 400), uni(10, 900)));
  }
  RideRows rows(n);
  for (std::uint32_t a = 0; a < n; ++a) {
    if (uni(0, 3) == 0) continue;  // a stop without a link
    for (std::uint32_t b = 0; b < n; ++b)
      if (b != a && uni(0, 2) == 0) {
        const double net = uni(50, 3000);
        // total_m is never below network_m; it exceeds it by 0 to 40 metres.
        rows[a].push_back(ride(b, uni(1, 500), net, net + uni(0, 40)));
      }
  }
  return {walk(n, edges), std::move(rows)};
}

TEST(MergeModeTransfers, EqualsBruteForceOnRandomSets) {
  for (std::uint64_t seed = 1; seed <= 25; ++seed) {
    // n ranges from 4 to 14. The budgets cover the zero case and the largest 32-bit value.
    const std::uint32_t n = 4 + seed % 11;
    const auto c = random_case(seed, n);
    for (const std::uint32_t budget : {0u, 300u, 700u, 4294967295u}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " budget " << budget);
      expect_merge_matches_brute_force(c.walk, c.rows, n, budget, merge_mode_transfers(c.walk, c.rows, n, budget));
    }
  }
}

// Edges are compared index by index, so the result's order must not depend on how the work is
// split across threads.
TEST(MergeModeTransfers, SameSetOnOneAndEightWorkers) {
  const auto c = random_case(99, 40);
  const auto run = [&](int threads) {
    // The arena caps how many threads merge_mode_transfers can use inside it.
    tbb::task_arena arena(threads);
    return arena.execute([&] { return merge_mode_transfers(c.walk, c.rows, 40, 900); });
  };
  const ModeEdges one = run(1), eight = run(8);
  ASSERT_EQ(one.edges.size(), eight.edges.size());
  for (std::size_t i = 0; i < one.edges.size(); ++i) {
    EXPECT_EQ(one.edges[i].from, eight.edges[i].from);
    EXPECT_EQ(one.edges[i].to, eight.edges[i].to);
    EXPECT_EQ(one.edges[i].seconds, eight.edges[i].seconds);
    EXPECT_EQ(one.edges[i].meters, eight.edges[i].meters);
  }
  EXPECT_EQ(one.tokens, eight.tokens);
}

// The cases of one small network: stops 0..4.
struct MergeCase {
  const char* name;
  std::vector<Edge> walks;
  // One row per stop, five in all; a stop's row lists the rides that start there.
  RideRows rows;
  std::uint32_t budget;
  // Expected (from, to) -> (seconds, metres) and tokens of origin 0.
  std::map<StopPair, std::pair<std::uint32_t, double>> edges;
  // Only tokens of origin 0, plus any pair listed here, are compared to this map.
  std::map<StopPair, RentalToken> tokens;
};

TEST(MergeModeTransfers, EdgeCases) {
  // A worked case is "walk, ride, walk": walk 0->1 takes 30 s, ride 1->2 reaches 90 s, walk 2->3
  // reaches 130 s. The metres are 20+410=430, then 455 with the 25 m walk.
  const std::vector<MergeCase> cases = {
      {"a ride as fast as the footpath leaves the footpath",
       {e(0, 1, 100, 80)},
       {{ride(1, 100, 300, 310)}, {}, {}, {}, {}},
       1000,
       {{{0, 1}, {100, 80}}},
       {}},
      {"one second faster replaces it",
       {e(0, 1, 100, 80)},
       {{ride(1, 99, 300, 310)}, {}, {}, {}, {}},
       1000,
       {{{0, 1}, {99, 310}}},
       {{{0, 1}, RentalToken{0, 1, 99, 300, 310, 0, 0}}}},
      {"a ride to a stop without a footpath adds an edge",
       {},
       {{ride(2, 50, 200, 205)}, {}, {}, {}, {}},
       1000,
       {{{0, 2}, {50, 205}}},
       {{{0, 2}, RentalToken{0, 2, 50, 200, 205, 0, 0}}}},
      {"walk, ride, walk",
       {e(0, 1, 30, 20), e(2, 3, 40, 25)},
       {{}, {ride(2, 60, 400, 410)}, {}, {}, {}},
       1000,
       {{{0, 1}, {30, 20}},
        {{0, 2}, {90, 430}},
        {{0, 3}, {130, 455}},
        {{2, 3}, {40, 25}},
        {{1, 2}, {60, 410}},
        {{1, 3}, {100, 435}}},
       {{{0, 2}, RentalToken{1, 2, 60, 400, 410, 30, 0}},
        {{0, 3}, RentalToken{1, 2, 60, 400, 410, 30, 40}},
        {{1, 2}, RentalToken{1, 2, 60, 400, 410, 0, 0}},
        {{1, 3}, RentalToken{1, 2, 60, 400, 410, 0, 40}}}},
      {"the budget admits equality, not one second more",
       {},
       {{ride(1, 100, 1, 1), ride(2, 101, 1, 1)}, {}, {}, {}, {}},
       100,
       {{{0, 1}, {100, 1}}},
       {{{0, 1}, RentalToken{0, 1, 100, 1, 1, 0, 0}}}},
      {"budget 0 keeps only movements of 0 seconds",
       {},
       {{ride(1, 0, 1, 1), ride(2, 1, 1, 1)}, {}, {}, {}, {}},
       0,
       {{{0, 1}, {0, 1}}},
       {{{0, 1}, RentalToken{0, 1, 0, 1, 1, 0, 0}}}},
      {"a ride ending at the stop wins a tie with ride then walk",
       {e(1, 2, 10, 10)},
       {{ride(1, 50, 5, 5), ride(2, 60, 7, 7)}, {}, {}, {}, {}},
       1000,
       {{{0, 1}, {50, 5}}, {{0, 2}, {60, 7}}, {{1, 2}, {10, 10}}},
       {{{0, 1}, RentalToken{0, 1, 50, 5, 5, 0, 0}}, {{0, 2}, RentalToken{0, 2, 60, 7, 7, 0, 0}}}},
      {"two footpaths and two rides never chain",
       {e(0, 1, 10, 10), e(1, 2, 10, 10)},
       {{}, {}, {ride(3, 10, 1, 1)}, {ride(4, 10, 1, 1)}, {}},
       1000,
       {
           {{0, 1}, {10, 10}},
           {{1, 2}, {10, 10}},
           {{1, 3}, {20, 11}},
           {{2, 3}, {10, 1}},
           {{3, 4}, {10, 1}},
       },
       {}},
      {"a ride back to the origin adds nothing",
       {e(0, 1, 10, 10)},
       {{}, {ride(0, 5, 1, 1)}, {}, {}, {}},
       1000,
       {{{0, 1}, {10, 10}}, {{1, 0}, {5, 1}}},
       {}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Transfers w = walk(5, c.walks);
    const ModeEdges got = merge_mode_transfers(w, c.rows, 5, c.budget);
    EXPECT_EQ(by_pair(got.edges), c.edges);
    // Tokens of other origins are left to the brute-force check on the next lines.
    std::map<StopPair, RentalToken> origin_tokens;
    for (const auto& [pair, token] : got.tokens)
      if (c.tokens.contains(pair) || pair.first == 0) origin_tokens.emplace(pair, token);
    EXPECT_EQ(origin_tokens, c.tokens);
    expect_merge_matches_brute_force(w, c.rows, 5, c.budget, got);
  }
}

// Empty ride rows leave each footpath as it is, with no tokens. Zero stops give no edges.
TEST(MergeModeTransfers, StopsWithoutRowsKeepTheirFootpaths) {
  const Transfers w = walk(3, {e(0, 1, 10, 10), e(0, 2, 20, 20)});
  const ModeEdges got = merge_mode_transfers(w, RideRows(3), 3, 600);
  EXPECT_EQ(by_pair(got.edges),
            (std::map<StopPair, std::pair<std::uint32_t, double>>{{{0, 1}, {10, 10}}, {{0, 2}, {20, 20}}}));
  EXPECT_TRUE(got.tokens.empty());
  EXPECT_TRUE(merge_mode_transfers(walk(0, {}), RideRows{}, 0, 600).edges.empty());
}

// The message compares the row count (left) with the stop count (right). Too many rows is refused
// as well as too few.
TEST(MergeModeTransfers, RowsMustCoverEveryStop) {
  const Transfers w = walk(3, {});
  EXPECT_THROW(
      {
        try {
          merge_mode_transfers(w, RideRows(2), 3, 10);
        } catch (const pelmor_core::InvariantError& err) {
          EXPECT_STREQ(err.what(), "rental rows must cover every stop (left: 2, right: 3)");
          throw;
        }
      },
      pelmor_core::InvariantError);
  EXPECT_THROW(merge_carriage_transfers(w, RideRows(4), 3), pelmor_core::InvariantError);
}

// Each row entry becomes an edge with the ride's seconds and total metres. Its token has zero pre-
// and post-walk, since no footpath is used.
TEST(PureModeTransfers, EveryEntryBecomesAnEdgeWithAWalklessToken) {
  const RideRows rows = {{ride(1, 30, 100, 110), ride(2, 40, 200, 215)}, {}, {ride(0, 50, 300, 301)}};
  const ModeEdges got = pure_mode_transfers(rows);
  EXPECT_EQ(by_pair(got.edges), (std::map<StopPair, std::pair<std::uint32_t, double>>{
                                    {{0, 1}, {30, 110}}, {{0, 2}, {40, 215}}, {{2, 0}, {50, 301}}}));
  ASSERT_EQ(got.tokens.size(), 3u);
  EXPECT_EQ(got.tokens.at({0, 2}), (RentalToken{0, 2, 40, 200, 215, 0, 0}));
}

// Each pair keeps the faster of its footpath and its quickest direct ride. On a tie, as with 0->1
// at 100 s, the footpath stays. Rides are never chained with walks, and `rides` records the
// network metres of each winning ride.
TEST(MergeCarriageTransfers, FasterOfWalkAndDirectRide) {
  const Transfers w = walk(4, {e(0, 1, 100, 90), e(0, 2, 100, 90), e(1, 3, 10, 10)});
  const RideRows rows = {
      {ride(1, 100, 400, 420), ride(2, 99, 500, 530), ride(2, 80, 600, 610), ride(3, 70, 700, 705)}, {}, {}, {}};
  const CarriageEdges got = merge_carriage_transfers(w, rows, 4);
  EXPECT_EQ(by_pair(got.edges),
            (std::map<StopPair, std::pair<std::uint32_t, double>>{
                {{0, 1}, {100, 90}}, {{0, 2}, {80, 610}}, {{0, 3}, {70, 705}}, {{1, 3}, {10, 10}}}));
  EXPECT_EQ(got.rides.size(), 2u);
  EXPECT_EQ(got.rides.at({0, 2}), 600.0);
  EXPECT_EQ(got.rides.at({0, 3}), 700.0);
}

}  // namespace
