// Properties of the RAPTOR search on random timetables, with and without
// positions that forbid boarding or alighting: agreement with brute-force
// references, reuse across departures, independence from scan order, worker
// count and pooled workspaces.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <random>

#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/raptor/search.hpp"
#include "test_timetables.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::routers::raptor::Raptor;
using pelmor_core::routers::raptor::matrices::EgressTable;
using pelmor_core::routers::raptor::matrices::PointEgress;
using pelmor_core::routers::raptor::matrices::window_samples;
using pelmor_core::routers::raptor::search::prepare_search;
using pelmor_core::routers::raptor::search::Search;

// Pairs a random network with footpath transfers built from its own edges, so each test gets the
// timetable and the transfers from one seed.
struct Net {
  RandomNetwork net;
  Transfers transfers;
};

// Percent of pattern positions forbidding boarding or alighting: none, and
// about a fifth.
constexpr int RESTRICTED[] = {0, 20};

// Takes the options by value and sets only the restriction share; the tests loop over RESTRICTED,
// so each property is checked with no restricted positions and with about a fifth of them
// restricted.
RandomOptions restricted(int percent, RandomOptions o = {}) {
  o.restricted_percent = percent;
  return o;
}

// no_chains is set exactly when shortcuts are off. The transfers are built after the network
// because they need its stop count and edges. The shortcut flag is then set on them, so the search
// and the connection-scan reference see the same setting.
Net make_net(std::uint64_t seed, bool shortcut, RandomOptions o = {}) {
  o.no_chains = !shortcut;
  Net n{random_network(seed, o), {}};
  n.transfers = footpaths(n.net.stop_count, n.net.edges);
  n.transfers.shortcuts = shortcut;
  return n;
}

// Builds one to three access entries from the network's origins, and a stop may repeat among them.
// The departure is drawn up to 28 hours, past midnight, so previous-day service masks come into
// play. With with_exclusions, about one request in three gets exclusion masks whose lengths are
// drawn independently of the entity counts.
Request random_request(std::mt19937_64& rng, const RandomNetwork& net, std::uint8_t max_transfers,
                       bool with_exclusions) {
  auto uni = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
  Request r;
  const std::uint32_t n = uni(1, 3);
  for (std::uint32_t i = 0; i < n; ++i)
    r.access.push_back({StopIdx(net.origins[uni(0, std::uint32_t(net.origins.size()) - 1)]), uni(0, 3) == 0 ? 0 : uni(0, 600)});
  r.departure = uni(0, 28 * 3600);
  r.max_transfers = max_transfers;
  r.services = random_mask(rng, net.service_count, 70);
  // The previous-day mask is either full length or empty, chosen by a coin flip.
  r.previous_services = random_mask(rng, uni(0, 1) ? net.service_count : 0, 50);
  if (with_exclusions && uni(0, 2) == 0) {
    auto ex = std::make_shared<Exclusions>();
    ex->stops = random_mask(rng, uni(0, net.stop_count), 10);
    ex->trips = random_mask(rng, uni(0, net.timetable.trip_count()), 15);
    ex->routes = random_mask(rng, uni(0, net.route_count), 15);
    r.exclusions = ex;
  }
  return r;
}

// Copies the best arrivals out of the search so they can be compared as a plain vector.
std::vector<std::uint32_t> best_of(const Search& s) { return {s.best_arrivals().begin(), s.best_arrivals().end()}; }

// A new search run once at one departure; this is the reference that reused or pooled searches
// must match.
std::vector<std::uint32_t> fresh_best(const Net& n, const Request& rq, std::uint32_t departure) {
  Search s(n.net.timetable, n.transfers, rq);
  s.run(departure);
  return best_of(s);
}

// Per stop the earlier of two arrivals.
std::vector<std::uint32_t> least_of(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
  // Takes a by value and lowers it in place; for example {5, INF} and {7, 3} give {5, 3}.
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = std::min(a[i], b[i]);
  return a;
}

// Every round's arrivals, bests and labels of two searches are equal.
void expect_same_state(const Search& a, const Search& b, const char* what) {
  // The round counts must agree before the per-stop loop indexes both searches; an ASSERT failure
  // leaves only this helper.
  ASSERT_EQ(a.round_count(), b.round_count());
  for (std::size_t k = 0; k < a.round_count(); ++k)
    for (std::uint32_t s = 0; s < a.stop_count(); ++s) {
      ASSERT_EQ(a.arrival(k, StopIdx(s)), b.arrival(k, StopIdx(s))) << what << " round " << k << " stop " << s;
      ASSERT_EQ(a.best(k, StopIdx(s)), b.best(k, StopIdx(s))) << what << " round " << k << " stop " << s;
      ASSERT_EQ(a.label(k, StopIdx(s)), b.label(k, StopIdx(s))) << what << " round " << k << " stop " << s;
    }
}

// Every ride a label records boards and alights where riders may.
void expect_rides_allowed(const Search& s, const Timetable& tt, int seed) {
  using Kind = pelmor_core::routers::raptor::search::Label::Kind;
  // Round 0 is not checked; every later round's label is checked at every stop.
  for (std::size_t k = 1; k < s.round_count(); ++k)
    for (std::uint32_t stop = 0; stop < s.stop_count(); ++stop) {
      const auto& l = s.label(k, StopIdx(stop));
      // Only Ride and RideTransfer labels are checked for trip, board and alight positions; every
      // other kind is skipped.
      if (l.kind() != Kind::Ride && l.kind() != Kind::RideTransfer) continue;
      // The boarding and alighting flags belong to pattern positions, so the trip is first mapped
      // to its pattern.
      const PatternIdx p = tt.trip_pattern[l.trip()];
      ASSERT_TRUE(tt.may_board(p, l.board())) << "seed " << seed << " round " << k << " stop " << stop;
      ASSERT_TRUE(tt.may_alight(p, l.alight())) << "seed " << seed << " round " << k << " stop " << stop;
    }
}

// 300 seeds of 6 queries at each restriction level, with up to 200 transfers, are compared against
// connection_scan with shortcuts off, matching make_net(seed, false).
TEST(RaptorProperty, MatchesConnectionScanWithPlainFootpaths) {
  for (const int pct : RESTRICTED) {
    std::size_t reached = 0, walked = 0, total = 0;
    for (std::uint64_t seed = 1; seed <= 300; ++seed) {
      const Net n = make_net(seed, false, restricted(pct));
      std::mt19937_64 rng(seed * 7919);
      for (int q = 0; q < 6; ++q) {
        const Request rq = random_request(rng, n.net, 200, true);
        const auto expected = connection_scan(n.net.timetable, n.transfers, rq, false);
        Search s(n.net.timetable, n.transfers, rq);
        s.run(rq.departure);
        ASSERT_EQ(best_of(s), expected) << "restricted " << pct << " seed " << seed << " query " << q;
        expect_rides_allowed(s, n.net.timetable, int(seed));
        for (std::uint32_t stop = 0; stop < s.stop_count(); ++stop) {
          ++total;
          if (expected[stop] == INF) continue;
          ++reached;
          // walked counts each round whose label is RideTransfer, so one reached stop can add more
          // than one.
          for (std::size_t k = 1; k < s.round_count(); ++k)
            if (s.label(k, StopIdx(stop)).kind() == pelmor_core::routers::raptor::search::Label::Kind::RideTransfer)
              ++walked;
        }
      }
    }
    // The random networks are not trivial: many stops are reached, some on foot.
    EXPECT_GT(reached, total / 4) << "restricted " << pct;
    // Over all stop and query pairs, more than a quarter must be reached and walked labels must
    // exceed 2% of the pairs.
    EXPECT_GT(walked, total / 50) << "restricted " << pct;
  }
}

// Same comparison with shortcut transfers and up to 255 transfers, using a fresh search for each
// query.
TEST(RaptorProperty, MatchesConnectionScanWithShortcuts) {
  for (const int pct : RESTRICTED)
    for (std::uint64_t seed = 1; seed <= 300; ++seed) {
      const Net n = make_net(seed, true, restricted(pct));
      std::mt19937_64 rng(seed * 104729);
      for (int q = 0; q < 6; ++q) {
        const Request rq = random_request(rng, n.net, 255, true);
        const auto expected = connection_scan(n.net.timetable, n.transfers, rq, true);
        ASSERT_EQ(fresh_best(n, rq, rq.departure), expected)
            << "restricted " << pct << " seed " << seed << " query " << q;
      }
    }
}

// max_transfers runs from 0 to 3 with the query index, so the round counts stay small.
// round_reference builds per-round bests for exactly s.round_count() rounds, and each round's best
// at each stop must equal it.
TEST(RaptorProperty, EveryRoundMatchesExhaustiveRelaxation) {
  for (const int pct : RESTRICTED)
    for (bool shortcut : {false, true}) {
      for (std::uint64_t seed = 1; seed <= 200; ++seed) {
        const Net n = make_net(seed, shortcut, restricted(pct));
        std::mt19937_64 rng(seed * 31);
        for (int q = 0; q < 4; ++q) {
          const auto mt = static_cast<std::uint8_t>(q);
          const Request rq = random_request(rng, n.net, mt, true);
          Search s(n.net.timetable, n.transfers, rq);
          s.run(rq.departure);
          const auto ref = round_reference(n.net.timetable, n.transfers, rq, s.round_count());
          expect_rides_allowed(s, n.net.timetable, int(seed));
          for (std::size_t k = 0; k < s.round_count(); ++k)
            for (std::uint32_t stop = 0; stop < s.stop_count(); ++stop)
              ASSERT_EQ(s.best(k, StopIdx(stop)), ref[k][stop])
                  << "restricted " << pct << " shortcut " << shortcut << " seed " << seed << " query " << q
                  << " round " << k << " stop " << stop;
        }
      }
    }
}

// Each seed checks minute-mark samples over a random window, then checks reuse of one search
// across two departures.
TEST(RaptorProperty, LaterRunsFirstKeepTheEarlierDeparturesArrivals) {
  for (const int pct : RESTRICTED)
    for (bool shortcut : {false, true}) {
      for (std::uint64_t seed = 1; seed <= 150; ++seed) {
        const Net n = make_net(seed, shortcut, restricted(pct));
        std::mt19937_64 rng(seed * 17);
        const Request rq = random_request(rng, n.net, 6, true);
        // Minute-mark samples equal the best of fresh searches at their marks
        // and the later ones (leaving at or after the mark).
        std::optional<Search> slot;
        const std::uint32_t window = std::uniform_int_distribution<std::uint32_t>(1, 1800)(rng);
        const auto samples = window_samples(slot, n.net.timetable, n.transfers, rq, window);
        // One sample per started minute, at least one: a window of 60 gives 1, 61 gives 2 and 1800
        // gives 30.
        ASSERT_EQ(samples.size(), std::max<std::size_t>(1, (window + 59) / 60));
        std::vector<std::uint32_t> leaving(n.net.timetable.stop_count, INF);
        // Walking j from the last mark down, leaving holds the minimum of fresh searches at every
        // mark from j on, so sample j must equal the best arrival of leaving at or after its mark.
        for (std::size_t j = samples.size(); j-- > 0;) {
          EXPECT_EQ(samples[j].mark, rq.departure + 60 * j);
          leaving = least_of(leaving, fresh_best(n, rq, samples[j].mark));
          ASSERT_EQ(samples[j].arrivals, leaving) << "restricted " << pct << " seed " << seed << " mark " << j;
        }
        // Any later departure followed by an earlier one on one search.
        const std::uint32_t later = rq.departure + std::uniform_int_distribution<std::uint32_t>(0, 7200)(rng);
        Search s(n.net.timetable, n.transfers, rq);
        s.run(later);
        s.run(rq.departure);
        // A search run at a later departure and then at rq.departure must hold the per-stop
        // minimum of the two fresh runs.
        ASSERT_EQ(best_of(s), least_of(fresh_best(n, rq, later), fresh_best(n, rq, rq.departure)))
            << "restricted " << pct << " seed " << seed;
      }
    }
}

// A ride reaching a seed stop after its seed time walks on only from the
// departure at which it improves the stop (940: seed X at 1240, ride at 1200);
// a run at 880 after it keeps that walk to Y, which a fresh run at 880 lacks.
TEST(RaptorProperty, AnEarlierRunKeepsAWalkOnlyTheLaterDepartureTakes) {
  const Timetable tt = build(3, {{.stops = {0, 1}, .trips = {{.times = at({1000, 1200})}}}});
  const Transfers walks = footpaths(3, {Edge{StopIdx(1), StopIdx(2), 60, 60.0}});
  const Request rq = request({{StopIdx(0), 0}, {StopIdx(1), 300}}, 880, 255);
  Search fresh(tt, walks, rq);
  fresh.run(880);
  // Stop 1 is seeded at 880 + 300 = 1180, before the ride's 1200, so the ride never improves it
  // and no walk reaches stop 2.
  EXPECT_EQ(best_of(fresh), (std::vector<std::uint32_t>{880, 1180, INF}));
  Search s(tt, walks, rq);
  s.run(940);
  EXPECT_EQ(best_of(s), (std::vector<std::uint32_t>{940, 1200, 1260}));
  s.run(880);
  EXPECT_EQ(best_of(s), (std::vector<std::uint32_t>{880, 1180, 1260}));
}

// Ties are made frequent with zero-second hops and 10 trips per pattern, and exclusions are left
// out. Two searches with the access list in opposite orders must end with identical arrivals,
// bests and labels in every round.
TEST(RaptorProperty, LabelsDoNotDependOnScanOrder) {
  for (const int pct : RESTRICTED)
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
      RandomOptions o = restricted(pct);
      o.zero_seconds_allowed = true;  // many equal arrivals
      o.trips_per_pattern = 10;
      const Net n = make_net(seed, false, o);
      std::mt19937_64 rng(seed * 5);
      Request rq = random_request(rng, n.net, 5, false);
      // Distinct access stops (equal offsets for one stop tie on the entry order).
      for (std::uint32_t s : n.net.origins)
        if (rq.access.size() < 4 && std::none_of(rq.access.begin(), rq.access.end(), [&](auto& a) { return a.first.value == s; }))
          rq.access.push_back({StopIdx(s), 0});
      // After sorting by stop and then offset, unique keeps each stop's smallest offset, so both
      // orders hold the same entries.
      std::sort(rq.access.begin(), rq.access.end());
      rq.access.erase(std::unique(rq.access.begin(), rq.access.end(),
                                  [](auto& a, auto& b) { return a.first == b.first; }),
                      rq.access.end());
      Request reversed = rq;
      std::reverse(reversed.access.begin(), reversed.access.end());
      Search a(n.net.timetable, n.transfers, rq), b(n.net.timetable, n.transfers, reversed);
      // Each search runs the later departure first and then the earlier one, so order independence
      // is checked on reused state too.
      a.run(rq.departure + 600);
      b.run(rq.departure + 600);
      a.run(rq.departure);
      b.run(rq.departure);
      expect_same_state(a, b, "reversed access");
    }
}

// One slot is refilled by prepare_search for 20 requests whose max_transfers cycles through 0, 1
// and 2, so the round count changes between reuses; after each run its whole state must equal a
// fresh search's.
TEST(RaptorProperty, PooledSearchEqualsFreshSearch) {
  for (const int pct : RESTRICTED)
    for (bool shortcut : {false, true}) {
      for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        const Net n = make_net(seed, shortcut, restricted(pct));
        std::mt19937_64 rng(seed * 3);
        std::vector<Request> requests;
        for (int i = 0; i < 20; ++i) requests.push_back(random_request(rng, n.net, std::uint8_t(i % 3), true));
        std::optional<Search> slot;
        for (const Request& rq : requests) {
          prepare_search(slot, n.net.timetable, n.transfers, rq);
          slot->run(rq.departure);
          Search fresh(n.net.timetable, n.transfers, rq);
          fresh.run(rq.departure);
          expect_same_state(*slot, fresh, "pooled");
        }
      }
    }
}

// 120 requests, every fifth allowing 255 transfers, produce all three products at 1 and at 8
// workers. The results must be equal, and the many-rows product must also equal single one_to_all
// calls.
TEST(RaptorProperty, ProductsIdenticalForAnyWorkerCount) {
  for (bool shortcut : {false, true}) {
    RandomOptions o;
    o.stops = 60;
    o.patterns = 30;
    o.footpaths = 60;
    const Net n = make_net(shortcut ? 99 : 98, shortcut, o);
    std::mt19937_64 rng(12345);
    std::vector<Request> requests;
    for (int i = 0; i < 120; ++i) requests.push_back(random_request(rng, n.net, std::uint8_t(i % 5 == 0 ? 255 : 3), true));
    // 50 appears twice, so repeated percentiles are included.
    const std::vector<double> percentiles = {0, 10, 50, 50, 90, 100};
    // Point 0 keeps an empty egress table because the fill loop starts at 1.
    std::vector<EgressTable> points(12);
    for (std::size_t p = 1; p < points.size(); ++p)
      for (int e = 0; e < 3; ++e)
        points[p].push_back(PointEgress{StopIdx(std::uint32_t(rng() % o.stops)), std::uint32_t(rng() % 300), 1.0});

    struct Out {
      std::vector<std::vector<std::optional<std::uint32_t>>> rows;
      std::vector<std::vector<std::uint32_t>> pct, pts;
      int calls = 0;
    };
    auto compute = [&](int threads) {
      Out out;
      // The counter is atomic because progress ticks may come from several workers at once.
      std::atomic<int> calls{0};
      const auto tick = [&] { calls.fetch_add(1); };
      // The arena limits every parallel loop inside execute to threads workers.
      tbb::task_arena arena(threads);
      arena.execute([&] {
        const Raptor raptor;
        out.rows = raptor.one_to_all_many_with_progress(n.net.timetable, n.transfers, requests, tick);
        out.pct = raptor.percentile_matrix_with_progress(n.net.timetable, n.transfers, requests, 900, o.stops,
                                                         percentiles, tick);
        out.pts = raptor.percentile_matrix_to_points_with_progress(n.net.timetable, n.transfers, requests, 900,
                                                                   o.stops, points, percentiles, tick);
      });
      out.calls = calls.load();
      return out;
    };
    const Out one = compute(1), eight = compute(8);
    // Each of the three products ticks once per request, so both runs count 3 × 120 = 360 calls.
    EXPECT_EQ(one.calls, 3 * int(requests.size()));
    EXPECT_EQ(eight.calls, 3 * int(requests.size()));
    EXPECT_EQ(one.rows, eight.rows);
    EXPECT_EQ(one.pct, eight.pct);
    EXPECT_EQ(one.pts, eight.pts);
    ASSERT_EQ(one.rows.size(), requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i)
      EXPECT_EQ(one.rows[i], Raptor{}.one_to_all(n.net.timetable, n.transfers, requests[i])) << i;
  }
}

}  // namespace
