// Products of the reverse search: state lists, deadline profiles, candidate
// filters, forward replay, the parallel fan-out, and the arrive-by property
// against the forward search (random timetables and the real subway feed).
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/reverse/products.hpp"
#include "pelmor_gtfs/error.hpp"
#include "pelmor_gtfs/model.hpp"
#include "pelmor_gtfs/service.hpp"
#include "pelmor_gtfs/timetable.hpp"
#include "arrive_by_winner.hpp"
#include "platform_footpaths.hpp"
#include "test_data.hpp"
#include "test_timetables.hpp"

namespace {

using namespace pelmor_test;
using namespace pelmor_core::routers::reverse::search;
using pelmor_core::journey::Journey;
using pelmor_core::routers::raptor::Raptor;
using pelmor_core::transfers::ReversedTransfers;
using Entries = std::vector<StateEntry>;

// ---------------------------------------------------------------------------
// Pure list functions

TEST(ReverseProfileStates, CutsTheFrontierAtEachDeadline) {
  const Entries entries = {{1, 100, 650}, {1, 50, 500}};
  const std::vector<std::uint32_t> deadlines = {600, 900};
  const auto out = reverse_profile_states(entries, deadlines);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (Entries{{1, 50, 500}}));
  EXPECT_EQ(out[1], (Entries{{1, 100, 650}}));

  // Equal departures: the earlier arrival; rounds ascend; a round without an
  // entry in time contributes nothing.
  const Entries mixed = {{2, 300, 700}, {1, 300, 800}, {1, 300, 750}, {3, 400, 950}};
  const std::vector<std::uint32_t> marks = {699, 760, 1000};
  const auto cut = reverse_profile_states(mixed, marks);
  EXPECT_EQ(cut[0], Entries{});
  EXPECT_EQ(cut[1], (Entries{{1, 300, 750}, {2, 300, 700}}));
  EXPECT_EQ(cut[2], (Entries{{1, 300, 750}, {2, 300, 700}, {3, 400, 950}}));
  EXPECT_TRUE(reverse_profile_states(mixed, {}).empty());
}

TEST(ReverseCandidates, ParetoFilterAndUnion) {
  auto sorted = [](std::vector<Candidate> c) {
    std::sort(c.begin(), c.end(), candidate_before);
    return c;
  };
  EXPECT_EQ(pareto_candidates(sorted({{800, 2, 900}, {800, 1, 950}})), (std::vector<Candidate>{{800, 1, 950}}));
  EXPECT_EQ(pareto_candidates(sorted({{800, 2, 900}, {790, 1, 950}})),
            (std::vector<Candidate>{{800, 2, 900}, {790, 1, 950}}));
  EXPECT_EQ(pareto_candidates(sorted({{800, 1, 950}, {800, 1, 900}})), (std::vector<Candidate>{{800, 1, 900}}));

  const std::vector<std::uint32_t> deadlines = {600, 900};
  // Access of 120 s: the entry departing at 100 would leave before time 0.
  std::vector<ProfileItem> items = {{120, {{{1, 100, 500}}, {{1, 100, 500}, {2, 700, 880}}}},
                                    {10, {{{1, 300, 590}}, {{1, 300, 590}}}}};
  EXPECT_EQ(profile_union(items, deadlines, std::nullopt),
            (std::vector<Candidate>{{580, 2, 880}, {290, 1, 590}}));
  // A walk of 650 s fits only the second deadline; one of 950 s neither.
  EXPECT_EQ(profile_union(items, deadlines, 650u),
            (std::vector<Candidate>{{580, 2, 880}, {290, 1, 590}, {250, 0, 900}}));
  EXPECT_EQ(profile_union(items, deadlines, 950u), profile_union(items, deadlines, std::nullopt));
  EXPECT_TRUE(profile_union(items, {}, 10u).empty());
  // A walk that leaves later than every ride wins outright at its deadline.
  EXPECT_EQ(profile_union(items, deadlines, 100u),
            (std::vector<Candidate>{{800, 0, 900}, {500, 0, 600}}));
}

// Random state entries of a few access stops around a window of minute marks
// from `first`; now and then a ride count of 0, whose entries compete with a
// walk.
std::vector<Entries> random_entries(std::mt19937_64& rng, std::uint32_t first, std::uint32_t span) {
  auto u = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  std::vector<Entries> out(u(1, 3));
  for (Entries& list : out)
    for (std::uint32_t k = 0, n = u(0, 40); k < n; ++k) {
      const std::uint32_t arrival = first - 600 + u(0, span + 1200);
      list.push_back({std::uint16_t(u(0, 9) == 0 ? 0 : u(1, 4)), arrival - u(0, 3000), arrival});
    }
  return out;
}

TEST(ElectedUnion, ImplicitMarksElectAsEveryMarkDoes) {
  std::mt19937_64 rng(2024);
  auto u = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  std::size_t candidates = 0;
  for (int q = 0; q < 400; ++q) {
    const std::uint32_t first = u(4, 30) * 3600 + u(0, 3599);
    const std::uint32_t window = u(1, 3 * 3600);
    const MarkGrid grid{first, (window + 59) / 60};
    std::vector<std::uint32_t> marks;
    for (std::uint64_t k = 0; k < grid.count; ++k) marks.push_back(grid.at(k));
    const std::vector<Entries> entries = random_entries(rng, first, window);
    std::vector<ProfileItem> per_mark;
    std::vector<EntryItem> items;
    for (const Entries& list : entries) {
      const std::uint32_t access = u(0, 3) == 0 ? 0 : u(1, 400);
      per_mark.push_back({access, reverse_profile_states(list, marks)});
      items.push_back({access, list});
    }
    // No walk, a short one, or one admitted only from some mark on.
    const std::uint32_t kind = u(0, 2);
    const std::optional<std::uint32_t> walk = kind == 0   ? std::nullopt
                                              : kind == 1 ? std::optional(u(0, 5000))
                                                          : std::optional(first + u(0, window));
    const auto expected = profile_union(per_mark, marks, walk);
    EXPECT_EQ(elected_union(items, grid, walk), expected) << "case " << q;
    EXPECT_EQ(elected_union(items, marks, walk), expected) << "case " << q;
    std::vector<Candidate> rides;
    for (const Candidate& c : expected)
      if (c.rides > 0) rides.push_back(c);
    EXPECT_EQ(elected_rides(items, grid, walk), rides) << "case " << q;
    candidates += expected.size();
  }
  EXPECT_GT(candidates, 2000u);
}

// The largest window the clock allows elects what a window ending after the
// last arrival does, from marks it never stores.
TEST(ElectedUnion, LargestWindowElectsAsAWindowPastTheLastArrival) {
  std::mt19937_64 rng(77);
  for (int q = 0; q < 50; ++q) {
    const std::uint32_t first = 8 * 3600;
    const std::vector<Entries> entries = random_entries(rng, first, 30 * 3600);
    std::vector<EntryItem> items;
    for (const Entries& list : entries) items.push_back({0, list});
    const MarkGrid largest{first, (std::uint64_t(4294967295u - first) + 59) / 60};
    const MarkGrid past_last{first, (40 * 3600) / 60};
    EXPECT_EQ(largest.count, 71582309u);
    EXPECT_EQ(elected_union(items, largest, std::nullopt), elected_union(items, past_last, std::nullopt));
    // With a walk competing at each of its 71 million marks, the rides are
    // still elected from the entries alone.
    const std::optional<std::uint32_t> walk = std::uniform_int_distribution<std::uint32_t>(0, 3600)(rng);
    EXPECT_EQ(elected_rides(items, largest, walk), elected_rides(items, past_last, walk));
  }
}

// ---------------------------------------------------------------------------
// Folds of the arrive-by matrices, written out as the callers do

using Winner = pelmor_test_data::ArriveByWinner;

// The stop-matrix cell of origin `o` for destination `dest` at `deadline`.
Winner cell(const StateLists& states, std::uint32_t o, std::uint32_t dest, std::uint32_t deadline,
            bool dest_excluded = false) {
  Winner w;
  for (const StateEntry& e : states[o]) w.offer(e.departure, e.round, e.arrival);
  if (o == dest && !dest_excluded) w.offer(deadline, 0, deadline);
  return w;
}

struct Net {
  Timetable tt;
  Transfers tr;
  ReversedTransfers rev;
  std::vector<bool> services, previous;
  std::uint32_t stops = 0;
  // Stops that are no footpath source (without chains every stop is one).
  std::vector<std::uint32_t> origins;
};

// `restricted`: percent of pattern positions forbidding boarding or alighting.
Net random_net(std::uint64_t seed, bool chains, int restricted = 0) {
  RandomOptions o;
  o.restricted_percent = restricted;
  o.stops = 15 + std::uint32_t(seed % 15);
  o.patterns = 8 + std::uint32_t(seed % 8);
  o.trips_per_pattern = 4 + std::uint32_t(seed % 10);
  o.no_chains = !chains;
  o.footpaths = 35;
  RandomNetwork rn = random_network(seed, o);
  Net n;
  n.tt = std::move(rn.timetable);
  n.tr = footpaths(o.stops, rn.edges);
  n.rev = ReversedTransfers::build(n.tr);
  std::mt19937_64 rng(seed + 99);
  n.services = random_mask(rng, o.services, 75);
  if (seed % 3 == 0) n.previous = random_mask(rng, o.services, 60);
  n.stops = o.stops;
  n.origins = rn.origins;
  return n;
}

Request arrive_by(const Net& n, std::vector<std::pair<StopIdx, std::uint32_t>> egress, std::uint32_t deadline,
                  std::uint8_t max_transfers) {
  Request r = request({}, deadline, max_transfers, n.services, n.previous);
  r.egress = std::move(egress);
  return r;
}

std::uint32_t forward_arrival(const Net& n, std::uint32_t origin, std::uint32_t dest, std::uint32_t departure,
                              std::uint8_t max_transfers) {
  const Request f = request({{StopIdx(origin), 0}}, departure, max_transfers, n.services, n.previous);
  const auto row = Raptor{}.one_to_all(n.tt, n.tr, f);
  return row[dest].value_or(INF);
}

// ---------------------------------------------------------------------------
// The arrive-by property against the forward search

// For every origin: leaving at the arrive-by answer's departure L reaches the
// destination by the deadline; leaving at L + 1 does not (nor, without an
// answer, leaving at 0).  Journeys may not walk before their first ride,
// which the forward search also never does.  Origins are never footpath
// sources: the forward search walks on only from stops a ride improved, so a
// journey passing its own origin again and walking on from there is beyond it.
void check_latest_departure(const Net& n, std::uint32_t dest, std::uint32_t deadline, std::uint8_t max_transfers,
                            std::span<const std::uint32_t> origins, const std::string& what) {
  const Request rq = arrive_by(n, {{StopIdx(dest), 0}}, deadline, max_transfers);
  ReverseState st;
  ReverseSearch{.timetable = n.tt, .reversed = n.rev, .request = rq}.run(st);
  const StateLists states = collect_states(n.tt, st);
  for (const std::uint32_t o : origins) {
    if (o == dest) continue;
    const Winner w = cell(states, o, dest, deadline);
    if (w.some) {
      ASSERT_LE(w.arrival, deadline) << what;
      const std::uint32_t at_l = forward_arrival(n, o, dest, w.departure, max_transfers);
      EXPECT_LE(at_l, w.arrival) << what << " origin " << o << " L " << w.departure;
      const std::uint32_t after = forward_arrival(n, o, dest, w.departure + 1, max_transfers);
      EXPECT_TRUE(after > deadline) << what << " origin " << o << " L " << w.departure << " L+1 arrives " << after;
    } else {
      EXPECT_TRUE(forward_arrival(n, o, dest, 0, max_transfers) > deadline) << what << " origin " << o;
    }
  }
}

TEST(ReverseProperty, LatestDepartureAgreesWithForwardSearchOnRandomTimetables) {
  for (const int pct : {0, 20})
    for (std::uint64_t seed = 1; seed <= 60; ++seed) {
      const Net n = random_net(seed, false, pct);
      std::mt19937_64 rng(seed);
      auto u = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
      for (int q = 0; q < 4; ++q)
        check_latest_departure(n, u(0, n.stops - 1), u(4, 34) * 3600 + u(0, 3599), std::uint8_t(u(0, 3)), n.origins,
                               "restricted " + std::to_string(pct) + " seed " + std::to_string(seed));
    }
}

// One reverse run at the last mark answers every earlier mark exactly as a
// run of its own would.
TEST(ReverseProperty, FinalMarkRunAnswersEveryEarlierMark) {
  for (const int pct : {0, 20})
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
      const Net n = random_net(seed, true, pct);
      std::mt19937_64 rng(seed * 7);
      auto u = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
      const std::uint32_t dest = u(0, n.stops - 1);
      const std::uint32_t start = u(6, 30) * 3600;
      std::vector<std::uint32_t> marks;
      for (std::uint32_t m = 0; m < 30; ++m) marks.push_back(start + 60 * m * 7);
      const std::uint8_t mt = std::uint8_t(u(0, 3));
      const Request final_rq = arrive_by(n, {{StopIdx(dest), u(0, 200)}}, marks.back(), mt);
      ReverseState st;
      ReverseSearch{.timetable = n.tt, .reversed = n.rev, .request = final_rq}.run(st);
      const StateLists states = collect_states(n.tt, st);
      for (std::size_t m = 0; m < marks.size(); ++m) {
        Request own = final_rq;
        own.departure = marks[m];
        ReverseState st2;
        ReverseSearch{.timetable = n.tt, .reversed = n.rev, .request = own}.run(st2);
        const StateLists own_states = collect_states(n.tt, st2);
        for (std::uint32_t o = 0; o < n.stops; ++o) {
          const auto per_mark = reverse_profile_states(states[o], marks);
          Winner from_final;
          for (const StateEntry& e : per_mark[m]) from_final.offer(e.departure, e.round, e.arrival);
          const Winner alone = cell(own_states, o, INF, marks[m]);
          EXPECT_EQ(from_final.duration(), alone.duration())
              << "restricted " << pct << " seed " << seed << " origin " << o << " mark " << m;
          EXPECT_EQ(from_final.departure, alone.departure)
              << "restricted " << pct << " seed " << seed << " origin " << o << " mark " << m;
        }
      }
    }
}

// Every candidate of a reverse run is reproduced by the forward search
// leaving at its departure, and the journeys are that search's own.  With
// one access stop that is no egress stop nothing the reverse run finds can
// be hidden from the forward search by an access arrival.
TEST(ReverseProperty, ReverseJourneysReplayForward) {
  for (const int pct : {0, 20}) {
    std::size_t journeys_seen = 0;
    for (std::uint64_t seed = 1; seed <= 80; ++seed) {
      const Net n = random_net(seed, false, pct);
      std::mt19937_64 rng(seed * 13);
      auto u = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
      for (int q = 0; q < 4; ++q) {
        const StopIdx origin(n.origins[u(0, std::uint32_t(n.origins.size() - 1))]);
        std::vector<std::pair<StopIdx, std::uint32_t>> egress;
        for (int e = 0; e < 2; ++e) {
          const StopIdx s(u(0, n.stops - 1));
          if (s != origin) egress.push_back({s, u(0, 300)});
        }
        Request rq = arrive_by(n, egress, u(5, 34) * 3600, std::uint8_t(u(0, 3)));
        rq.access = {{origin, u(0, 200)}};
        ReverseState st;
        ReverseSearch{.timetable = n.tt, .reversed = n.rev, .request = rq}.run(st);
        const auto candidates = mark_candidates(st, rq);
        const auto journeys = reverse_route(n.tt, n.tr, n.rev, rq);
        ASSERT_EQ(journeys.size(), candidates.size())
            << "restricted " << pct << " seed " << seed << ": a candidate was not reproduced";
        for (std::size_t i = 0; i < journeys.size(); ++i) {
          const Journey& j = journeys[i];
          EXPECT_EQ(j.departure, candidates[i].departure);
          EXPECT_EQ(j.arrival, candidates[i].arrival);
          EXPECT_EQ(pelmor_core::journey::ride_count(j), candidates[i].rides);
          EXPECT_LE(j.arrival, rq.departure);
          if (i > 0) {
            EXPECT_GT(journeys[i - 1].departure, j.departure);
            EXPECT_GT(pelmor_core::journey::ride_count(journeys[i - 1]), candidates[i].rides);
          }
          // The same legs and times from a forward query leaving then.
          Request fwd = rq;
          fwd.departure = j.departure;
          const auto forward = Raptor{}.route(n.tt, n.tr, fwd);
          EXPECT_NE(std::find(forward.begin(), forward.end(), j), forward.end())
              << "restricted " << pct << " seed " << seed;
          // Every ride boards and alights where riders may.
          for (const auto& leg : j.legs)
            if (const auto* ride = std::get_if<pelmor_core::journey::Leg::Transit>(&leg.value)) {
              const auto pattern = n.tt.trip_pattern[ride->trip];
              EXPECT_TRUE(n.tt.may_board(pattern, ride->board) && n.tt.may_alight(pattern, ride->alight))
                  << "restricted " << pct << " seed " << seed;
            }
        }
        journeys_seen += journeys.size();
      }
    }
    EXPECT_GT(journeys_seen, 50u) << "restricted " << pct;
  }
}

TEST(ReverseReplay, UnreproducibleCandidateYieldsNothing) {
  const Timetable tt = build(3, {{{0, 1, 2}, 0, {{at({100, 200, 300})}}}});
  const Transfers tr = footpaths(3, {});
  Request rq = request({{StopIdx(0), 0}}, 0);
  rq.egress = {{StopIdx(2), 0}};
  const std::vector<Candidate> cands = {{100, 1, 300}, {100, 1, 299}, {100, 2, 300}, {101, 1, 300}};
  const auto journeys = replay(tt, tr, rq, cands);
  ASSERT_EQ(journeys.size(), 1u);
  EXPECT_EQ(journeys[0].departure, 100u);
  EXPECT_EQ(journeys[0].arrival, 300u);
}

TEST(ReverseRouteProfile, WalksAndJourneysOverDeadlines) {
  // 0 -> 2 at 100 -> 300 and 400 -> 600; access 0 (30 s), egress 2 (0 s).
  const Timetable tt = build(3, {{{0, 2}, 0, {{at({100, 300})}, {at({400, 600})}}}});
  const Transfers tr = footpaths(3, {});
  const ReversedTransfers rev = ReversedTransfers::build(tr);
  Request rq = request({{StopIdx(0), 30}}, 700);
  rq.egress = {{StopIdx(2), 0}};
  const std::vector<std::uint32_t> deadlines = {500, 700};
  const RouteProfile p = reverse_route_profile(tt, tr, rev, rq, deadlines, 450u);
  // Deadline 500: walk leaves 50, ride leaves 70; deadline 700: walk 250, ride 370.
  ASSERT_EQ(p.journeys.size(), 2u);
  EXPECT_EQ(p.journeys[0].departure, 370u);
  EXPECT_EQ(p.journeys[0].arrival, 600u);
  EXPECT_EQ(p.journeys[1].departure, 70u);
  EXPECT_EQ(p.walks, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{250, 700}, {50, 500}}));
  // The same single-deadline journeys as reverse_route.
  const auto direct = reverse_route(tt, tr, rev, rq);
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(direct[0], p.journeys[0]);
}

TEST(ReverseTagged, EntriesCarryTheirDestinationTag) {
  // Two destinations on one line: stop 2 (tag 7) and stop 3 (tag 9).
  const Timetable tt = build(4, {{{0, 1, 2, 3}, 0, {{at({100, 200, 300, 400})}}}});
  const Transfers tr = footpaths(4, {});
  const ReversedTransfers rev = ReversedTransfers::build(tr);
  Request rq = request({}, 1000, 0);
  rq.egress = {{StopIdx(2), 0}, {StopIdx(3), 0}};
  const std::vector<std::uint32_t> tags = {7, 9};
  const auto out = reverse_one_to_all_tagged(tt, rev, rq, tags);
  EXPECT_EQ(out[0], (std::vector<TaggedEntry>{{1, 100, 400, 9}, {1, 100, 300, 7}}));
  // Untagged, the earlier arrival removes the later one.
  ReverseState st;
  ReverseSearch{.timetable = tt, .reversed = rev, .request = rq}.run(st);
  EXPECT_EQ(collect_states(tt, st)[0], (Entries{{1, 100, 300}}));
}

// ---------------------------------------------------------------------------
// The fan-out

TEST(ReverseFanOut, OrderProgressAndWorkerIndependence) {
  const Net n = random_net(17, true);
  std::vector<Request> requests;
  for (std::uint32_t d = 0; d < n.stops; ++d)
    for (std::uint32_t deadline : {8u * 3600, 20u * 3600})
      requests.push_back(arrive_by(n, {{StopIdx(d), 0}}, deadline, 3));
  auto fold = [&](std::size_t i, const StateLists& states) {
    std::vector<std::uint32_t> column;
    for (std::uint32_t o = 0; o < n.stops; ++o)
      column.push_back(cell(states, o, requests[i].egress[0].first.value, requests[i].departure).duration());
    return column;
  };
  auto run = [&](int threads) {
    std::atomic<int> calls{0};
    tbb::task_arena arena(threads);
    std::vector<std::vector<std::uint32_t>> out;
    arena.execute([&] {
      out = reverse_one_to_all_fold_with_progress(n.tt, n.rev, std::span<const Request>(requests), fold,
                                                  [&] { ++calls; });
    });
    EXPECT_EQ(calls.load(), int(requests.size()));
    return out;
  };
  const auto one = run(1);
  const auto eight = run(8);
  EXPECT_EQ(one, eight);
  ASSERT_EQ(one.size(), requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    ReverseState st;
    ReverseSearch{.timetable = n.tt, .reversed = n.rev, .request = requests[i]}.run(st);
    EXPECT_EQ(one[i], fold(i, collect_states(n.tt, st))) << i;
    EXPECT_EQ(one[i][requests[i].egress[0].first.value], 0u);  // the destination's own cell
  }

  int calls = 0;
  const auto none = reverse_one_to_all_fold_with_progress(n.tt, n.rev, std::span<const Request>(), fold,
                                                          [&] { ++calls; });
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(calls, 0);
}

// ---------------------------------------------------------------------------
// The real subway feed

struct Feed {
  Net net;
  bool ok = false;
};

const Feed& subway() {
  static const Feed feed = [] {
    Feed f;
    const auto path = pelmor_test_data::feed("mta-subway.zip");
    if (!path) return f;
    const std::vector<std::string> paths = {path->string()};
    auto model = pelmor_gtfs::model::Feed::from_paths(paths);
    if (!model) return f;
    auto built = pelmor_gtfs::timetable::build_timetable(*model);
    if (!built) return f;
    const auto date = pelmor_gtfs::service::parse_date("2026-06-02");
    if (!date) return f;
    f.net.services = built->calendar.active_on(*date);
    if (auto prev = pelmor_gtfs::service::previous_day(*date)) f.net.previous = built->calendar.active_on(*prev);
    f.net.tt = std::move(built->timetable);
    f.net.stops = f.net.tt.stop_count;
    f.net.tr = footpaths(f.net.stops, pelmor_test_data::platform_footpaths(*model, f.net.stops));
    f.net.rev = ReversedTransfers::build(f.net.tr);
    f.ok = true;
    return f;
  }();
  return feed;
}

TEST(ReverseProperty, LatestDepartureAgreesWithForwardSearchOnSubwayFeed) {
  const Feed& feed = subway();
  if (!feed.ok) GTEST_SKIP() << pelmor_test_data::absent("mta-subway.zip");
  const Net& n = feed.net;
  std::mt19937_64 rng(2024);
  auto u = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
  // Stops that trips serve.
  std::vector<std::uint32_t> served;
  for (std::uint32_t s = 0; s < n.stops; ++s)
    if (!n.tt.patterns_of(StopIdx(s)).empty()) served.push_back(s);
  ASSERT_FALSE(served.empty());
  for (int q = 0; q < 3; ++q) {
    std::vector<std::uint32_t> origins;
    for (int i = 0; i < 25; ++i) origins.push_back(served[u(0, std::uint32_t(served.size() - 1))]);
    check_latest_departure(n, served[u(0, std::uint32_t(served.size() - 1))], u(7, 23) * 3600 + u(0, 3599), 4,
                           origins, "subway query " + std::to_string(q));
  }
}

TEST(ReverseFanOut, SubwayResultsIndependentOfWorkers) {
  const Feed& feed = subway();
  if (!feed.ok) GTEST_SKIP() << pelmor_test_data::absent("mta-subway.zip");
  const Net& n = feed.net;
  std::vector<Request> requests;
  for (std::uint32_t d = 0; d < n.stops && requests.size() < 24; d += 37)
    requests.push_back(arrive_by(n, {{StopIdx(d), 0}}, 9 * 3600, 7));
  auto fold = [&](std::size_t i, const StateLists& states) {
    std::vector<std::uint32_t> column;
    for (std::uint32_t o = 0; o < n.stops; ++o)
      column.push_back(cell(states, o, requests[i].egress[0].first.value, requests[i].departure).duration());
    return column;
  };
  std::vector<std::vector<std::uint32_t>> one, eight;
  tbb::task_arena(1).execute([&] {
    one = reverse_one_to_all_fold_with_progress(n.tt, n.rev, std::span<const Request>(requests), fold, {});
  });
  tbb::task_arena(8).execute([&] {
    eight = reverse_one_to_all_fold_with_progress(n.tt, n.rev, std::span<const Request>(requests), fold, {});
  });
  EXPECT_EQ(one, eight);
}

}  // namespace
