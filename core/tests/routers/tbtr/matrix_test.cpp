// The trip-based matrix pass against RAPTOR's round search: the same arrival
// for every stop and ride count and the same canonical key behind it, tie for
// tie, on random timetables (some with positions that forbid boarding or
// alighting, where the arrivals also match the round reference) and the
// subway feed; and the reuse of a state.
#include <gtest/gtest.h>

#include "fifo_networks.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/raptor/search.hpp"
#include "pelmor_core/routers/tbtr/engine.hpp"
#include "pelmor_core/routers/tbtr/matrix.hpp"
#include "pelmor_core/routers/tbtr/tokens.hpp"
#include "plain_rounds.hpp"
#include "real_feeds.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::routers::path_key::PathToken;
using pelmor_core::routers::raptor::matrices::departure_candidates;
using pelmor_core::routers::raptor::search::chain_tokens_into;
using pelmor_core::routers::raptor::search::Search;
using pelmor_core::routers::router::StopOffset;
using pelmor_core::routers::tbtr::engine::TbtrEngine;
using pelmor_core::routers::tbtr::matrix::matrix_pass;
using pelmor_core::routers::tbtr::matrix::MatrixState;
using pelmor_core::routers::tbtr::matrix::Winner;
using pelmor_core::routers::tbtr::tokens::winner_tokens_into;

// Every slot of the pass equals the same round of a fresh RAPTOR search, with
// the same canonical key wherever a label is set.
void expect_pass_equals_raptor(const TbtrEngine& e, MatrixState& st, const Timetable& tt, const Transfers& tr,
                               const Request& rq, const std::string& what) {
  st.reset(e);
  matrix_pass(e, rq.departure, rq.access, st);
  Search s(tt, tr, rq);
  s.run(rq.departure);
  ASSERT_EQ(s.round_count(), st.slots());
  std::vector<PathToken> mine, theirs;
  for (std::size_t r = 0; r < st.slots(); ++r)
    for (std::uint32_t x = 0; x < tt.stop_count; ++x) {
      const StopIdx stop(x);
      ASSERT_EQ(st.label(stop, r), s.arrival(r, stop)) << what << " slot " << r << " stop " << x;
      if (st.label(stop, r) == INF) {
        ASSERT_EQ(st.winner(stop, r), Winner{}) << what;
        continue;
      }
      mine.clear();
      theirs.clear();
      const std::uint32_t km = winner_tokens_into(e, st, stop, r, mine);
      const std::uint32_t kt = chain_tokens_into(s.labels(), tt, stop, r, theirs);
      ASSERT_EQ(km, kt) << what << " slot " << r << " stop " << x;
      ASSERT_EQ(mine, theirs) << what << " slot " << r << " stop " << x;
    }
}

// The pass's best arrival with at most k rides (its slots up to k) is the
// round reference's.
void expect_pass_equals_rounds(const MatrixState& st, const Timetable& tt, const Transfers& tr, const Request& rq,
                               const std::string& what) {
  const auto rounds = plain_rounds(tt, tr, rq, std::min<std::size_t>(st.slots(), 6));
  for (std::uint32_t x = 0; x < tt.stop_count; ++x) {
    std::uint32_t best = INF;
    for (std::size_t r = 0; r < st.slots(); ++r) {
      best = std::min(best, st.label(StopIdx(x), r));
      if (r >= rounds.size()) break;
      ASSERT_EQ(best, rounds[r][x]) << what << " rides " << r << " stop " << x;
    }
  }
}

TEST(TbtrMatrixPass, EqualsRaptorRoundsAndKeysOnRandomTimetables) {
  for (const int restricted : {0, 20}) {
    for (Walks walks : {Walks::NoChains, Walks::Closed}) {
      for (std::uint64_t seed = 1; seed <= 150; ++seed) {
        FifoOptions o;
        o.trips_per_pattern = 9;
        o.stops = 20;
        o.tick = seed % 2 ? 60 : 1;  // whole minutes: many equal arrivals to settle
        o.restricted_percent = restricted;
        const FifoNetwork n = fifo_network(seed, walks, o);
        std::mt19937_64 rng(seed * 13 + std::uint64_t(walks));
        const DayMasks days = random_days(rng, n);
        auto e = TbtrEngine::for_date(n.timetable, n.transfers, days.date, days.previous);
        ASSERT_TRUE(e.has_value());
        std::optional<MatrixState> state;
        for (int q = 0; q < 6; ++q) {
          const auto limit = static_cast<std::uint8_t>(q == 5 ? 255 : q % 4);
          if (!state || state->rounds != std::size_t(limit) + 1) state.emplace(*e, limit);
          const Request rq = request(random_seeds(rng, n),
                                     std::uniform_int_distribution<std::uint32_t>(0, 27 * 3600)(rng), limit,
                                     days.date, days.previous);
          const std::string what = "restricted " + std::to_string(restricted) + " walks " +
                                   std::to_string(int(walks)) + " seed " + std::to_string(seed) + " query " +
                                   std::to_string(q);
          expect_pass_equals_raptor(*e, *state, n.timetable, n.transfers, rq, what);
          expect_pass_equals_rounds(*state, n.timetable, n.transfers, rq, what);
        }
      }
    }
  }
}

TEST(TbtrMatrixPass, EqualsRaptorOnSubway) {
  const RealFeed& feed = subway_feed();
  if (!feed.ok) GTEST_SKIP() << pelmor_test_data::absent("mta-subway.zip");
  auto e = TbtrEngine::for_date(feed.timetable, feed.transfers, feed.services, feed.previous);
  ASSERT_TRUE(e.has_value());
  MatrixState st(*e, 5);
  for (std::uint32_t s = 0; s < feed.timetable.stop_count; s += 53)
    expect_pass_equals_raptor(*e, st, feed.timetable, feed.transfers,
                              request({{StopIdx(s), 0}, {StopIdx((s * 7 + 3) % feed.timetable.stop_count), 120}},
                                      hms(7, 0) + s * 11, 5, feed.services, feed.previous),
                              "origin " + std::to_string(s));
}

TEST(TbtrMatrixPass, SeedsOnlyAndEmpty) {
  const Timetable tt = build(3, {{{0, 1, 2}, 0, {{at({hms(8, 0), hms(8, 10), hms(8, 20)}), 0}}}});
  const Transfers none = Transfers::empty(3);
  auto e = TbtrEngine::for_date(tt, none, {true}, {});
  ASSERT_TRUE(e.has_value());
  MatrixState st(*e, 0);
  matrix_pass(*e, hms(8, 0), {}, st);
  for (std::uint32_t x = 0; x < 3; ++x)
    for (std::size_t r = 0; r < st.slots(); ++r) EXPECT_EQ(st.label(StopIdx(x), r), INF);
  // Two equal seeds at stop 0: the first keeps slot 0; the stop at the last
  // position boards nothing; a seed passing the clock records nothing.
  const std::vector<StopOffset> seeds = {{StopIdx(0), 0}, {StopIdx(0), 0}, {StopIdx(2), 0}, {StopIdx(1), INF - 1}};
  st.reset(*e);
  matrix_pass(*e, hms(8, 0), seeds, st);
  EXPECT_EQ(st.winner(StopIdx(0), 0), Winner::access(hms(8, 0), 0));
  // The ride reaches stop 2 later than its seed: no label with one ride.
  EXPECT_EQ(st.label(StopIdx(2), 0), hms(8, 0));
  EXPECT_EQ(st.label(StopIdx(2), 1), INF);
  EXPECT_EQ(st.winner(StopIdx(1), 1), Winner::ride(0, 1));
  EXPECT_EQ(st.label(StopIdx(1), 0), INF);
  EXPECT_EQ(st.label(StopIdx(1), 1), hms(8, 10));
  EXPECT_EQ(st.segments.size(), 1u);
}

// Passes from ever earlier departures on one state built for windows, never
// reset, keep what RAPTOR keeps running the same departures on one search:
// the same arrival in every slot after every pass, and the same key behind
// each arrival the pass improved.  (A label an earlier departure only ties
// keeps its chain; RAPTOR reads such a chain through the newer labels it
// passes, so older keys are not compared.)
TEST(TbtrMatrixPass, UnresetPassesEqualRaptorRunsOverADepartureWindow) {
  std::size_t improved = 0, passes = 0;
  for (std::uint64_t seed = 1; seed <= 80; ++seed) {
    FifoOptions o;
    o.stops = 16;
    o.tick = seed % 2 ? 60 : 1;
    const FifoNetwork n = fifo_network(seed, seed % 3 ? Walks::Closed : Walks::NoChains, o);
    std::mt19937_64 rng(seed * 101);
    const DayMasks days = random_days(rng, n);
    auto e = TbtrEngine::for_date(n.timetable, n.transfers, days.date, days.previous);
    ASSERT_TRUE(e.has_value());
    const auto limit = static_cast<std::uint8_t>(seed % 4);
    const Request rq = request(random_seeds(rng, n), std::uniform_int_distribution<std::uint32_t>(4, 26)(rng) * 3600,
                               limit, days.date, days.previous);
    MatrixState st(*e, limit, true);
    Search s(n.timetable, n.transfers, rq);
    std::vector<PathToken> mine, theirs;
    for (const std::uint32_t d : departure_candidates(n.timetable, rq, 3 * 3600)) {
      const std::vector<std::uint32_t> before = st.labels;
      matrix_pass(*e, d, rq.access, st);
      s.run(d);
      ++passes;
      for (std::size_t r = 0; r < st.slots(); ++r)
        for (std::uint32_t x = 0; x < n.stop_count; ++x) {
          const StopIdx stop(x);
          ASSERT_EQ(st.label(stop, r), s.arrival(r, stop)) << "seed " << seed << " departure " << d << " slot " << r;
          if (st.label(stop, r) == before[std::size_t(x) * st.slots() + r]) continue;
          ++improved;
          mine.clear();
          theirs.clear();
          ASSERT_EQ(winner_tokens_into(*e, st, stop, r, mine),
                    chain_tokens_into(s.labels(), n.timetable, stop, r, theirs))
              << "seed " << seed << " departure " << d << " slot " << r << " stop " << x << " arrival "
              << st.label(stop, r);
          ASSERT_EQ(mine, theirs) << "seed " << seed << " departure " << d << " slot " << r;
        }
    }
  }
  EXPECT_GT(passes, 300u);
  EXPECT_GT(improved, 5 * passes);
}

}  // namespace
