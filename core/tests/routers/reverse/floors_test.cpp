// The latest-departure search and the floored arrive-by matrix runs: the
// latest boarding departure of every stop and its fewest rides equal those
// of the plain reference search's entries, and matrices bounded by departure floors equal,
// cell for cell, those of the unbounded runs (the reference fan-out folded
// with the same column folds), with one worker and with eight; so is the
// nearest destination of every origin.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pelmor_core/routers/reverse/floors.hpp"
#include "pelmor_core/routers/reverse/latest.hpp"
#include "pelmor_core/routers/reverse/matrices.hpp"
#include "pelmor_core/routers/reverse/matrix_folds.hpp"
#include "pelmor_core/routers/reverse/products.hpp"
#include "routers/reverse/reference.hpp"
#include "test_timetables.hpp"

namespace {

using namespace pelmor_test;
using namespace pelmor_core::routers::reverse;
using pelmor_core::routers::router::StopOffset;
using pelmor_core::transfers::ReversedTransfers;
using search::StateLists;

struct Case {
  RandomNetwork net;
  Transfers transfers;
  ReversedTransfers reversed;
  Request prototype;  // services, exclusions, deadline, max_transfers
};

// Network size and shape follow the seed so every case differs; for seed 12 that gives 20 stops, 5
// patterns, 15 trips per pattern, no chains (even seed) and no zero-second hops (12 % 7 is 5).
Case random_case(std::uint64_t seed, int restricted) {
  RandomOptions o;
  o.restricted_percent = restricted;
  o.stops = 8 + std::uint32_t(seed % 19);
  o.patterns = 4 + std::uint32_t(seed % 11);
  o.trips_per_pattern = 3 + std::uint32_t(seed % 23);
  o.no_chains = seed % 2 == 0;
  o.zero_seconds_allowed = seed % 7 == 0;
  o.footpaths = 35;
  RandomNetwork net = random_network(seed, o);
  // A generator of its own, seeded apart from the network's, so the request's draws do not simply
  // replay the draws that built the timetable.
  std::mt19937_64 rng(seed * 131 + 7);
  auto u = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  Transfers tr = footpaths(o.stops, net.edges);
  ReversedTransfers rev = ReversedTransfers::build(tr);
  // The deadline lies between 4 * 3600 and 34 * 3600 + 3599 seconds and max_transfers between 0
  // and 5; a previous-day service mask is drawn only when seed % 3 is not 0, otherwise it is left
  // empty.
  Request rq = request({}, u(4, 34) * 3600 + u(0, 3599), std::uint8_t(u(0, 5)), random_mask(rng, o.services, 75),
                       seed % 3 != 0 ? random_mask(rng, o.services, 60) : std::vector<bool>{});
  // Every fourth seed also excludes random stops, trips and routes, so the folds' excluded paths
  // are exercised.
  if (seed % 4 == 0) rq.exclusions = random_exclusions(rng, o.stops, net.timetable.trip_count(), o.routes, {8, 10, 15});
  return Case{std::move(net), std::move(tr), std::move(rev), std::move(rq)};
}

// Request j is the prototype aimed at destinations[j] alone with a zero egress walk, so index j
// names both the request and the matrix column; a repeated destination yields a repeated request.
std::vector<Request> per_destination(const Case& c, std::span<const StopIdx> destinations) {
  std::vector<Request> requests;
  for (const StopIdx d : destinations) {
    Request rq = c.prototype;
    rq.egress = {{d, 0}};
    requests.push_back(std::move(rq));
  }
  return requests;
}

// The arrive-by matrix as the unbounded runs give it: one pruned reverse run
// per destination, its column folded by folds::matrix_column.
std::vector<std::uint32_t> reference_matrix(const Case& c, std::span<const Request> requests,
                                            std::span<const StopIdx> origins, std::span<const StopIdx> destinations) {
  // Cells are row-major by origin: origin o and destination j sit at o * width + j, so a ColumnOut
  // starting at cells.data() + j with stride width fills column j.
  const std::size_t width = destinations.size();
  std::vector<std::uint32_t> cells(origins.size() * width);
  search::reverse_one_to_all_best_each_with_progress(
      c.net.timetable, c.reversed, requests,
      [&](std::size_t j, const StateLists& states) {
        // The fold is told when the destination stop itself is excluded by the request.
        const bool excluded = requests[j].exclusions && requests[j].exclusions->stop_excluded(destinations[j]);
        folds::matrix_column(states, origins, destinations[j], excluded, requests[j].departure,
                             folds::ColumnOut{cells.data() + j, width});
      },
      {});
  return cells;
}

// Reusing one LatestState across cases of different stop counts also checks that each run fully
// resets what it reads.
TEST(ReverseLatest, BoardingEqualsTheLatestEntryOfThePlainSearchWithItsFewestRides) {
  latest::LatestState state;  // reused across runs of different shapes
  std::size_t reached = 0;
  for (const int pct : {0, 20})
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
      Case c = random_case(seed, pct);
      std::mt19937_64 rng(seed);
      add_random_egress(c.prototype, rng, c.net.stop_count, 3, 300);
      latest::LatestSearch{.timetable = c.net.timetable, .reversed = c.reversed, .request = c.prototype}.run(state);
      const auto ref = reverse_ref::run(c.net.timetable, c.reversed, c.prototype, std::nullopt, false);
      for (std::uint32_t s = 0; s < c.net.stop_count; ++s) {
        // Among the reference labels that arrive and boarded, the latest departure wins and ties
        // go to the lower round k, e.g. labels (500, round 2) and (500, round 1) give latest 500,
        // rides 1.
        std::uint32_t latest = reverse_ref::NO, rides = 0;
        for (std::uint32_t k = 0; k < ref.rounds.size(); ++k)
          for (const auto& l : ref.rounds[k][s])
            if (l.arrival != reverse_ref::NO && l.boarded &&
                (latest == reverse_ref::NO || l.departure > latest || (l.departure == latest && k < rides))) {
              latest = l.departure;
              rides = k;
            }
        // A stop with no boarded label must report NO as its boarding time.
        ASSERT_EQ(state.boarding()[s], latest) << "restricted " << pct << " seed " << seed << " stop " << s;
        // Ride counts are compared only where a boarding exists, since rides stays 0 when latest
        // is NO.
        if (latest != reverse_ref::NO) {
          ASSERT_EQ(state.boarding_rides()[s], rides) << "restricted " << pct << " seed " << seed << " stop " << s;
        }
        reached += latest != reverse_ref::NO;
      }
    }
  // Guards against a vacuous pass: the 400 runs must reach well over a thousand stops.
  EXPECT_GT(reached, 1000u);
}

// Each case is checked twice, once with every stop as both origin and destination and once with a
// small origin and destination set; both worker counts must reproduce the reference matrix
// exactly.
TEST(ReverseFloors, MatrixEqualsTheUnboundedRunsWithOneAndEightWorkers) {
  std::size_t reached = 0;
  for (const int pct : {0, 20})
    for (std::uint64_t seed = 1; seed <= 120; ++seed) {
      const Case c = random_case(seed, pct);
      std::vector<StopIdx> all;
      for (std::uint32_t s = 0; s < c.net.stop_count; ++s) all.push_back(StopIdx(s));
      // All stops both ways, and a few origins against a few destinations.
      const std::vector<StopIdx> some_origins = {all[seed % all.size()], all[(seed * 7 + 3) % all.size()]};
      // The last stop is always a destination; the first may coincide with it, giving a duplicate
      // column.
      const std::vector<StopIdx> some_destinations = {all[(seed * 5 + 1) % all.size()], all.back()};
      for (const auto& [origins, destinations] :
           {std::pair{std::span<const StopIdx>(all), std::span<const StopIdx>(all)},
            std::pair{std::span<const StopIdx>(some_origins), std::span<const StopIdx>(some_destinations)}}) {
        const std::vector<Request> requests = per_destination(c, destinations);
        const std::vector<std::uint32_t> expected = reference_matrix(c, requests, origins, destinations);
        // task_arena(workers) caps the concurrency, so the floored matrix must not depend on how
        // destinations are scheduled.
        for (const int workers : {1, 8}) {
          std::vector<std::uint32_t> got;
          tbb::task_arena(workers).execute([&] {
            const auto cells = matrices::arrive_by_matrix(c.net.timetable, c.transfers, c.reversed, requests, origins,
                                                          destinations, {});
            got.assign(cells.data(), cells.data() + origins.size() * destinations.size());
          });
          // The first differing cell is located by index: with 5 destinations, index 12 is origin
          // 12 / 5 = 2, destination 12 % 5 = 2.
          const auto diff = std::mismatch(got.begin(), got.end(), expected.begin());
          ASSERT_TRUE(diff.first == got.end())
              << "restricted " << pct << " seed " << seed << " workers " << workers << ": origin "
              << (diff.first - got.begin()) / destinations.size() << " destination "
              << (diff.first - got.begin()) % destinations.size() << " got " << *diff.first << " want " << *diff.second;
        }
        // Only cells that are neither 0 nor NO count as real answers in the coverage floor.
        reached += std::count_if(expected.begin(), expected.end(),
                                 [](std::uint32_t v) { return v != 0 && v != reverse_ref::NO; });
      }
    }
  EXPECT_GT(reached, 2000u);
}

// The nearest destination of every origin is the first least cell of its row
// of the unbounded matrix, whatever the workers; destinations repeat.
TEST(ReverseFloors, NearestIsTheFirstLeastCellOfEachRowWithOneAndEightWorkers) {
  std::size_t reached = 0;
  for (std::uint64_t seed = 1; seed <= 120; ++seed) {
    const Case c = random_case(seed, seed % 3 == 0 ? 20 : 0);
    std::mt19937_64 rng(seed * 17 + 3);
    std::vector<StopIdx> origins, destinations;
    for (std::uint32_t s = 0; s < c.net.stop_count; ++s) origins.push_back(StopIdx(s));
    // Between 1 and 9 destinations are drawn with replacement, so repeats occur and the tie rule
    // matters.
    for (std::uint32_t k = 0; k < 1 + seed % 9; ++k)
      destinations.push_back(StopIdx(std::uniform_int_distribution<std::uint32_t>(0, c.net.stop_count - 1)(rng)));
    const std::vector<Request> requests = per_destination(c, destinations);
    const std::vector<std::uint32_t> cells = reference_matrix(c, requests, origins, destinations);
    std::vector<std::optional<nearest::Nearest>> expected(origins.size());
    for (std::size_t o = 0; o < origins.size(); ++o)
      for (std::uint32_t d = 0; d < destinations.size(); ++d) {
        const std::uint32_t cell = cells[o * destinations.size() + d];
        // The strict < keeps the first of equal least cells, e.g. a row [NO, 40, 40] expects {40,
        // 1}; d is the column position, not the stop.
        if (cell != reverse_ref::NO && (!expected[o] || cell < expected[o]->duration))
          expected[o] = nearest::Nearest{cell, d};
      }
    for (const int workers : {1, 8}) {
      std::vector<std::optional<nearest::Nearest>> got;
      tbb::task_arena(workers).execute([&] {
        got = matrices::arrive_by_nearest(c.net.timetable, c.transfers, c.reversed, requests, origins, destinations);
      });
      ASSERT_EQ(got, expected) << "seed " << seed << " workers " << workers;
    }
    // Only origins whose nearest duration is positive count, leaving out origins that are
    // themselves destinations.
    reached += std::count_if(expected.begin(), expected.end(), [](const auto& n) { return n && n->duration > 0; });
  }
  EXPECT_GT(reached, 300u);
}

// Over an arrival window the floors come from the first mark; origins first
// reached at a later mark leave their destination's run unbounded.
TEST(ReverseFloors, PercentilesEqualTheUnboundedRuns) {
  for (std::uint64_t seed = 1; seed <= 80; ++seed) {
    Case c = random_case(seed, seed % 3 == 0 ? 20 : 0);
    std::mt19937_64 rng(seed * 29 + 5);
    auto u = [&](std::uint32_t lo, std::uint32_t hi) {
      return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    std::vector<std::uint32_t> marks;
    // Marks step back a minute at a time from the prototype's deadline and ascend, e.g. count 3
    // and last 1000 give 880, 940, 1000; steps that would fall below 0 are dropped.
    const std::uint32_t count = u(1, 90), last = c.prototype.departure;
    for (std::uint32_t k = count; k-- > 0;)
      if (last >= 60 * k) marks.push_back(last - 60 * k);
    // The runs are made at the last, latest mark.
    c.prototype.departure = marks.back();
    // Ranks pick the first, middle and last marks; with a single mark all three are rank 0.
    const std::vector<std::size_t> ranks = {0, marks.size() / 2, marks.size() - 1};
    std::vector<StopIdx> all;
    for (std::uint32_t s = 0; s < c.net.stop_count; ++s) all.push_back(StopIdx(s));
    const std::vector<Request> requests = per_destination(c, all);
    // Each origin row holds ranks.size() consecutive values per destination, so destination j
    // writes from j * ranks.size() with a stride of one whole row.
    const std::size_t stride = all.size() * ranks.size();
    std::vector<std::uint32_t> expected(all.size() * stride);
    search::reverse_one_to_all_best_each_with_progress(
        c.net.timetable, c.reversed, requests,
        [&](std::size_t j, const StateLists& states) {
          const bool excluded = requests[j].exclusions && requests[j].exclusions->stop_excluded(all[j]);
          folds::percentile_row(states, all, all[j], excluded, marks, ranks,
                                folds::ColumnOut{expected.data() + j * ranks.size(), stride});
        },
        {});
    for (const int workers : {1, 8}) {
      std::vector<std::uint32_t> got;
      tbb::task_arena(workers).execute([&] {
        const auto cells = matrices::arrive_by_percentiles(c.net.timetable, c.transfers, c.reversed, requests, all, all,
                                                           marks, ranks, {});
        got.assign(cells.data(), cells.data() + expected.size());
      });
      ASSERT_EQ(got, expected) << "seed " << seed << " workers " << workers << " marks " << marks.size();
    }
  }
}

// Origins that walk to several access stops first: the floored runs give
// every access-table cell's winner (departure, rounds, arrival, access stop)
// of the unbounded runs.
TEST(ReverseFloors, AccessRowsKeepEveryWinner) {
  std::size_t reached = 0;
  for (std::uint64_t seed = 1; seed <= 150; ++seed) {
    const Case c = random_case(seed, seed % 3 == 0 ? 20 : 0);
    std::mt19937_64 rng(seed * 17 + 1);
    auto u = [&](std::uint32_t lo, std::uint32_t hi) {
      return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    // Each row has 1 to 3 entries of a stop and a walk of up to 900 s; stops may repeat within a
    // row.
    const auto rows = [&](std::size_t count) {
      std::vector<std::vector<StopOffset>> out(count);
      for (auto& row : out)
        for (std::uint32_t e = u(1, 3); e-- > 0;) row.push_back({StopIdx(u(0, c.net.stop_count - 1)), u(0, 900)});
      return out;
    };
    // Six origins walk to their access stops; five destinations are each reached by their own
    // egress row.
    const auto access_rows = rows(6), egress_rows = rows(5);
    std::vector<Request> requests;
    for (const auto& row : egress_rows) {
      Request rq = c.prototype;
      rq.egress = row;
      requests.push_back(std::move(rq));
    }
    using Column = std::vector<std::optional<folds::AccessWinner>>;
    // The same fold serves both runs, so any difference comes from the floors alone.
    const auto column = [&](std::size_t d, const StateLists& states) {
      return folds::access_column(states, access_rows, egress_rows[d], requests[d].exclusions.get(),
                                  requests[d].departure);
    };
    std::vector<Column> expected(requests.size()), got(requests.size());
    search::reverse_one_to_all_best_each_with_progress(
        c.net.timetable, c.reversed, requests, [&](std::size_t d, const StateLists& s) { expected[d] = column(d, s); },
        {});
    // Floors for destination d are computed from its request, deadline and all access rows in the
    // supplied workspace before its run, and its states are folded into got.
    floors::reverse_one_to_all_floored_each_with_progress(
        c.net.timetable, c.reversed, requests,
        [&](std::size_t d, floors::FloorWorkspace& work) {
          return floors::departure_floors(c.net.timetable, c.transfers, c.reversed, requests[d], requests[d].departure,
                                          access_rows, work);
        },
        [&](std::size_t d, const StateLists& s) { got[d] = column(d, s); }, {});
    for (std::size_t d = 0; d < got.size(); ++d)
      for (std::size_t o = 0; o < access_rows.size(); ++o) {
        // Prints a winner as departure/rounds/arrival/access stop, or none, for the failure
        // message.
        const auto show = [](const std::optional<folds::AccessWinner>& w) {
          return w ? std::to_string(w->departure) + "/" + std::to_string(w->rounds) + "/" + std::to_string(w->arrival) +
                         "/" + std::to_string(w->access_stop)
                   : std::string("none");
        };
        ASSERT_EQ(got[d][o], expected[d][o]) << "seed " << seed << " origin " << o << " destination " << d << ": "
                                             << show(got[d][o]) << " want " << show(expected[d][o]);
      }
    // Only winners that ride at least once count toward the coverage floor.
    for (const auto& col : expected)
      reached += std::count_if(col.begin(), col.end(), [](const auto& w) { return w && w->rounds > 0; });
  }
  EXPECT_GT(reached, 200u);
}

}  // namespace
