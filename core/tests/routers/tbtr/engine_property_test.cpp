// The trip-based one-to-all search against RAPTOR and the round and
// connection-scan references: the same earliest arrivals for every transfer
// limit, on random timetables with previous-day trips, every kind of
// footpath set and positions that forbid boarding or alighting, with reduced
// and unreduced transfer sets, and on the real feeds.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <atomic>

#include "fifo_networks.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/tbtr/engine.hpp"
#include "plain_rounds.hpp"
#include "real_feeds.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::routers::raptor::Raptor;
using pelmor_core::routers::raptor::matrices::OriginGrid;
using pelmor_core::routers::router::StopOffset;
using pelmor_core::routers::common::UNREACHED;
using pelmor_core::routers::tbtr::engine::SeededSearch;
using pelmor_core::routers::tbtr::engine::TbtrEngine;
using pelmor_core::routers::tbtr::set::Reduction;

// Passes its arguments straight to request.
Request raptor_request(const std::vector<StopOffset>& seeds, std::uint32_t departure, std::uint8_t limit,
                       const std::vector<bool>& date, const std::vector<bool>& previous) {
  return request(seeds, departure, limit, date, previous);
}

// Builds with reduced transfers unless KeepAll is asked for. A build failure is reported through
// EXPECT, since the function must return an engine.
TbtrEngine engine_for(const Timetable& tt, const Transfers& tr, const std::vector<bool>& date,
                      const std::vector<bool>& previous, Reduction reduction = Reduction::Reduce) {
  auto e = TbtrEngine::for_date(tt, tr, date, previous, reduction);
  EXPECT_TRUE(e.has_value());
  return std::move(*e);
}

// Converts the reference's INF arrivals into nullopt so they compare directly with one_to_all's
// optional rows.
std::vector<std::optional<std::uint32_t>> reference_one_to_all(const FifoNetwork& n, const Request& rq,
                                                               std::uint8_t limit) {
  const std::vector<std::uint32_t> best = reference_arrivals(n.timetable, n.transfers, rq, limit);
  std::vector<std::optional<std::uint32_t>> out(best.size());
  for (std::size_t s = 0; s < best.size(); ++s)
    if (best[s] != INF) out[s] = best[s];
  return out;
}

// With restricted_percent 20 about a fifth of the pattern positions forbid
// boarding, alighting or both.
TEST(TbtrProperty, OneToAllEqualsRaptorAndTheReferencesOnRandomTimetables) {
  // Two restriction levels × 3 walk kinds × 300 seeds × 8 queries gives 7200 queries per level.
  for (const int restricted : {0, 20}) {
    std::size_t reached = 0, total = 0, raptor_mismatches = 0;
    for (Walks walks : {Walks::NoChains, Walks::Closed, Walks::Shortcuts}) {
      for (std::uint64_t seed = 1; seed <= 300; ++seed) {
        const FifoNetwork n = fifo_network(seed, walks, {.restricted_percent = restricted});
        // Mixing the walk kind into the rng seed gives each walk kind its own days and queries for
        // the same network seed.
        std::mt19937_64 rng(seed * 7919 + std::uint64_t(walks));
        const DayMasks days = random_days(rng, n);
        const TbtrEngine reduced = engine_for(n.timetable, n.transfers, days.date, days.previous);
        const TbtrEngine unreduced =
            engine_for(n.timetable, n.transfers, days.date, days.previous, Reduction::KeepAll);
        for (int q = 0; q < 8; ++q) {
          const auto seeds = random_seeds(rng, n);
          // Departures run up to 28:00, so some fall after midnight, where previous-day trips may
          // apply.
          const std::uint32_t departure = std::uniform_int_distribution<std::uint32_t>(0, 28 * 3600)(rng);
          // Limits are 0, 1, 2, 3, 4, 0, 1 for queries 0 to 6, and 255 for query 7.
          const std::uint8_t limit = q == 7 ? 255 : static_cast<std::uint8_t>(q % 5);
          const Request rq = raptor_request(seeds, departure, limit, days.date, days.previous);
          const auto expected = reference_one_to_all(n, rq, limit);
          const auto got = reduced.one_to_all(departure, seeds, limit);
          ASSERT_EQ(got, expected) << "restricted " << restricted << " walks " << int(walks) << " seed " << seed
                                   << " query " << q;
          // The unreduced engine must give the same rows, so the reduction drops no needed
          // transfer.
          ASSERT_EQ(unreduced.one_to_all(departure, seeds, limit), expected)
              << "unreduced restricted " << restricted << " walks " << int(walks) << " seed " << seed << " query "
              << q;
          raptor_mismatches += Raptor{}.one_to_all(n.timetable, n.transfers, rq) != got;
          for (const auto& a : expected) reached += a.has_value(), ++total;
        }
      }
    }
    EXPECT_EQ(raptor_mismatches, 0u) << "restricted " << restricted;
    // More than a quarter of the stop cells must be reached.
    EXPECT_GT(reached, total / 4) << "restricted " << restricted;  // the random networks are not trivial
  }
}

// Over 20 seeds, the reduced sets' total transfer count must be strictly below the KeepAll total.
TEST(TbtrProperty, ReductionKeepsFewerTransfers) {
  std::size_t kept = 0, all = 0;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    const FifoNetwork n = fifo_network(seed, Walks::NoChains);
    std::mt19937_64 rng(seed);
    const DayMasks days = random_days(rng, n);
    kept += engine_for(n.timetable, n.transfers, days.date, days.previous).transfer_set().transfers.size();
    all += engine_for(n.timetable, n.transfers, days.date, days.previous, Reduction::KeepAll)
               .transfer_set()
               .transfers.size();
  }
  EXPECT_LT(kept, all);
}

TEST(TbtrOneToAll, ManyRowsInInputOrderWithProgressOrIntoASink) {
  const FifoNetwork n = fifo_network(5, Walks::Closed);
  const TbtrEngine e = engine_for(n.timetable, n.transfers, {true, true, true}, {true});
  std::vector<std::vector<StopOffset>> lists;
  // One single-seed list per stop with offsets 0, 60 or 120 s. The empty list added next must give
  // a row with nothing reached.
  for (std::uint32_t s = 0; s < n.stop_count; ++s) lists.push_back({{StopIdx(s), s % 3 * 60}});
  lists.push_back({});
  std::atomic<int> calls = 0;
  std::vector<std::vector<std::optional<std::uint32_t>>> rows;
  tbb::task_arena(4).execute([&] {
    // The progress callback runs once per list; each row must equal a single one_to_all for the
    // same list.
    auto r = e.one_to_all_many_with_progress(hms(7, 0), lists, 3, [&] { ++calls; });
    ASSERT_TRUE(r.has_value());
    rows = std::move(*r);
  });
  ASSERT_EQ(rows.size(), lists.size());
  EXPECT_EQ(calls.load(), int(lists.size()));
  for (std::size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(rows[i], e.one_to_all(hms(7, 0), lists[i], 3)) << i;
  for (const auto& a : rows.back()) EXPECT_FALSE(a.has_value());

  // The same searches at a departure of their own each, rows handed to a sink.
  calls = 0;
  // Rows are reset because the sink appends to them.
  rows.assign(lists.size(), {});
  // Departures start at 06:00 and advance 7 minutes per index; the transfer limit is i mod 3.
  const auto departure = [](std::size_t i) { return hms(6, 0) + std::uint32_t(i) * 420; };
  tbb::task_arena(4).execute([&] {
    // The builder gives one SeededSearch per index. The sink receives that index with its best
    // arrivals, UNREACHED marking unreached stops; these are converted to nullopt for the
    // comparison.
    const auto done = e.one_to_all_each(
        lists.size(), [&](std::size_t i) { return SeededSearch{departure(i), lists[i], std::uint8_t(i % 3)}; },
        [&](std::size_t i, std::span<const std::uint32_t> best) {
          for (const std::uint32_t a : best) rows[i].push_back(a == UNREACHED ? std::nullopt : std::optional(a));
        },
        [&] { ++calls; });
    EXPECT_TRUE(done.has_value());
  });
  EXPECT_EQ(calls.load(), int(lists.size()));
  for (std::size_t i = 0; i < lists.size(); ++i)
    EXPECT_EQ(rows[i], e.one_to_all(departure(i), lists[i], std::uint8_t(i % 3))) << i;

  // Folded over egress pairs per destination, as RAPTOR folds its rows.
  std::vector<Request> requests;
  for (std::size_t i = 0; i < lists.size(); ++i)
    requests.push_back(raptor_request(lists[i], departure(i), std::uint8_t(i % 4), {true, true, true}, {true}));
  const std::vector<std::vector<StopOffset>> egress = {
      {{StopIdx(1), 30}, {StopIdx(n.stop_count - 1), 0}}, {}, {{StopIdx(0), 0}}};
  const auto folded = e.egress_matrix(requests, egress, {});
  ASSERT_TRUE(folded.has_value());
  EXPECT_EQ(*folded,
            pelmor_core::routers::raptor::matrices::egress_matrix(n.timetable, n.transfers, requests, egress, {}));
}

// The grid is slot-major. Cell i uses slot i / 4 and origin i % 4: with 4 origins, i = 5 departs
// at 06:30 from origin index 1. Repeated origins and slots are allowed.
TEST(TbtrOneToAll, TravelTimeRowsOfAGridSlotMajor) {
  const FifoNetwork n = fifo_network(7, Walks::Closed);
  const TbtrEngine e = engine_for(n.timetable, n.transfers, {true, true, true}, {true});
  const std::vector<StopIdx> origins = {StopIdx(2), StopIdx(0), StopIdx(2), StopIdx(n.stop_count - 1)};
  const std::vector<std::uint32_t> slots = {hms(7, 0), hms(6, 30), hms(7, 0)};
  const Request prototype = raptor_request({}, 0, 3, {true, true, true}, {true});
  const OriginGrid grid{prototype, origins, slots};
  const std::size_t stops = n.stop_count;
  // Prefilled with 7 so a cell left unwritten would show up as a mismatch.
  std::vector<std::uint32_t> cells(grid.size() * stops, 7);
  std::atomic<int> calls = 0;
  tbb::task_arena(4).execute([&] { EXPECT_TRUE(e.travel_time_rows_into(grid, cells, [&] { ++calls; }).has_value()); });
  EXPECT_EQ(calls.load(), int(grid.size()));
  for (std::size_t i = 0; i < grid.size(); ++i) {
    const std::uint32_t departure = slots[i / origins.size()];
    const StopOffset seed[] = {{origins[i % origins.size()], 0}};
    const auto row = e.one_to_all(departure, seed, 3);
    for (std::size_t s = 0; s < stops; ++s)
      EXPECT_EQ(cells[i * stops + s], row[s] ? *row[s] - departure : UNREACHED) << i << " " << s;
    // An origin's own cell is 0, since it is seeded with no offset.
    EXPECT_EQ(cells[i * stops + seed[0].first.value], 0u);
  }
  // An empty origin list with an empty cell span succeeds.
  EXPECT_TRUE(e.travel_time_rows_into(OriginGrid{prototype, {}, slots}, {}, {}).has_value());
}

// transfers_for_date must equal the owned engine's set. An engine built on the stored set must use
// that very object, checked by address, and answer the same.
TEST(TbtrOneToAll, BorrowedStoredSetAnswersAsAnOwnedOne) {
  const FifoNetwork n = fifo_network(11, Walks::Closed);
  const std::vector<bool> date = {true, false, true}, previous = {true, true, false};
  auto stored = TbtrEngine::transfers_for_date(n.timetable, date, previous);
  ASSERT_TRUE(stored.has_value());
  const TbtrEngine owned = engine_for(n.timetable, n.transfers, date, previous);
  EXPECT_EQ(*stored, owned.transfer_set());
  const TbtrEngine borrowed = TbtrEngine::build_engine(
      n.timetable, n.transfers, pelmor_core::routers::tbtr::view::DayView::for_date(n.timetable, date, previous),
      *stored);
  EXPECT_EQ(&borrowed.transfer_set(), &*stored);
  for (std::uint32_t s = 0; s < n.stop_count; ++s) {
    const std::vector<StopOffset> seeds = {{StopIdx(s), 30}};
    EXPECT_EQ(borrowed.one_to_all(hms(6, 0), seeds, 4), owned.one_to_all(hms(6, 0), seeds, 4));
  }
  // A set of another date's view is refused.
  EXPECT_THROW((void)TbtrEngine::build_engine(n.timetable, n.transfers,
                                              pelmor_core::routers::tbtr::view::DayView::universal(n.timetable), *stored),
               pelmor_core::InvariantError);
}

// Only the previous-day mask is set. The stored 25:00 is boarded at 01:00 (3600 s); one second
// later it is missed. No seeds gives two unreached cells.
TEST(TbtrOneToAll, PreviousDayTripBoardedAfterMidnight) {
  // Stored 25:00 -> 25:30 of the day before: boarded at 01:00, arrives 01:30.
  const Timetable tt = build(2, {{{0, 1}, 0, {{at({hms(25, 0), hms(25, 30)}), 0}}}});
  const Transfers none = Transfers::empty(2);
  const TbtrEngine e = engine_for(tt, none, {}, {true});
  const std::vector<StopOffset> seeds = {{StopIdx(0), 0}};
  EXPECT_EQ(e.one_to_all(hms(1, 0), seeds, 0)[1], std::optional<std::uint32_t>(hms(1, 30)));
  EXPECT_EQ(e.one_to_all(hms(1, 0) + 1, seeds, 0)[1], std::nullopt);
  EXPECT_EQ(e.one_to_all(hms(1, 0), {}, 0), (std::vector<std::optional<std::uint32_t>>(2)));
}

TEST(TbtrOneToAll, ChangesToAnEarlierTripOfTheLineStillAtTheStop) {
  // Trip A leaves stop 0 at 1000, trip B at 1500; both stand at stop 1 from
  // 2000 to 2100, and A reaches stop 2 first.  Leaving at 1200 one rides B and
  // changes to A at stop 1 (one transfer).
  const Timetable tt = build(3, {{{0, 1, 2}, 0,
                                  {{{{1000, 1000}, {2000, 2100}, {2400, 2400}}, 0},
                                   {{{1500, 1500}, {2000, 2100}, {2800, 2800}}, 0}}}});
  const Transfers none = Transfers::empty(3);
  const TbtrEngine e = engine_for(tt, none, {true}, {});
  const std::vector<StopOffset> seeds = {{StopIdx(0), 0}};
  // With limit 0 the rider stays on B, reaching stop 2 at 2800. With limit 1 the change to A gives
  // 2400.
  EXPECT_EQ(e.one_to_all(1200, seeds, 0)[2], std::optional<std::uint32_t>(2800));
  EXPECT_EQ(e.one_to_all(1200, seeds, 1)[2], std::optional<std::uint32_t>(2400));
}

// A fixed rng seed of 99. Seed offsets are up to 300 s and departures 00:00 to 24:00. The limit is
// 255 on every third query, otherwise q mod 8. At least a tenth of the cells must be reached.
void expect_equal_on_feed(const RealFeed& feed, int queries) {
  const TbtrEngine e = engine_for(feed.timetable, feed.transfers, feed.services, feed.previous);
  std::mt19937_64 rng(99);
  auto uni = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
  std::size_t reached = 0;
  for (int q = 0; q < queries; ++q) {
    const std::vector<StopOffset> seeds = {{StopIdx(uni(0, feed.timetable.stop_count - 1)), uni(0, 300)}};
    const std::uint32_t departure = uni(0, 24 * 3600);
    const auto limit = static_cast<std::uint8_t>(q % 3 == 0 ? 255 : q % 8);
    const auto expected = Raptor{}.one_to_all(feed.timetable, feed.transfers,
                                              raptor_request(seeds, departure, limit, feed.services, feed.previous));
    ASSERT_EQ(e.one_to_all(departure, seeds, limit), expected) << "query " << q;
    for (const auto& a : expected) reached += a.has_value();
  }
  EXPECT_GT(reached, std::size_t(queries) * feed.timetable.stop_count / 10);
}

// Skipped when the feed archive is absent.
TEST(TbtrProperty, OneToAllEqualsRaptorOnSubway) {
  if (!subway_feed().ok) GTEST_SKIP() << pelmor_test_data::absent("mta-subway.zip");
  expect_equal_on_feed(subway_feed(), 150);
}

// Skipped when the feed archive is absent.
TEST(TbtrProperty, OneToAllEqualsRaptorOnFortaleza) {
  if (!fortaleza_feed().ok) GTEST_SKIP() << pelmor_test_data::absent("fortaleza.zip");
  expect_equal_on_feed(fortaleza_feed(), 60);
}

}  // namespace
