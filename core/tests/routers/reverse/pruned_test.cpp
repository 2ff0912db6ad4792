// Reverse runs pruned by earlier rounds (tagged runs within each tag): the
// state entries they report and those of the plain search match both ways (every plain entry of a stop is
// matched there by a reported one that departs no earlier, rides no more and
// arrives no later, and every reported entry by a plain one), so the best
// entry of a stop under any arrival and departure bounds is the same.  The
// plain side comes from the plain reference search.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pelmor_core/routers/reverse/products.hpp"
#include "pelmor_gtfs/model.hpp"
#include "pelmor_gtfs/service.hpp"
#include "pelmor_gtfs/timetable.hpp"
#include "platform_footpaths.hpp"
#include "routers/reverse/reference.hpp"
#include "test_data.hpp"
#include "test_timetables.hpp"

namespace {

using namespace pelmor_test;
using namespace pelmor_core::routers::reverse::search;
using pelmor_core::transfers::ReversedTransfers;

// An entry a covers b when it departs no earlier, uses no more rounds and arrives no later. For
// example, (round 1, departs 100, arrives 500) covers (round 2, departs 90, arrives 500), but not
// the other way round. Equal entries cover each other.
bool covers(const StateEntry& a, const StateEntry& b) {
  return a.departure >= b.departure && a.round <= b.round && a.arrival <= b.arrival;
}

// The complete-journey order of the arrive-by folds.
bool better(const StateEntry& x, const StateEntry& y) {
  // Ranks by latest departure first, then fewest rounds, then earliest arrival. The order is
  // strict on all three fields, so only identical entries tie.
  if (x.departure != y.departure) return x.departure > y.departure;
  if (x.round != y.round) return x.round < y.round;
  return x.arrival < y.arrival;
}

// Scans the whole list and keeps the best entry that arrives by `by` and departs at or after
// `from`. It returns nullopt when no entry passes both bounds, so an empty list gives nullopt.
std::optional<StateEntry> best(const std::vector<StateEntry>& list, std::uint32_t by, std::uint32_t from) {
  std::optional<StateEntry> b;
  for (const StateEntry& e : list)
    if (e.arrival <= by && e.departure >= from && (!b || better(e, *b))) b = e;
  return b;
}

// Flattens the reference rounds into per-stop state lists, using the round index k as the entry's
// round. It keeps only labels that were reached (arrival not NO) and that boarded a trip, since
// walking or unreached labels are no state entries.
StateLists reference_states(const reverse_ref::Result& ref, std::uint32_t stops) {
  StateLists out(stops);
  for (std::size_t k = 0; k < ref.rounds.size(); ++k)
    for (std::uint32_t s = 0; s < stops; ++s)
      for (const auto& l : ref.rounds[k][s])
        if (l.arrival != reverse_ref::NO && l.boarded)
          out[s].push_back(StateEntry{std::uint16_t(k), l.departure, l.arrival});
  return out;
}

// Matching both ways implies equal bests under any bounds; `bounds` checks
// that directly too (cubic in the list lengths: short lists only).
void expect_matched(const StateLists& plain, const StateLists& pruned, const std::string& what, bool bounds) {
  // Both sides must cover the same stop count; otherwise the per-stop loops below would index past
  // one of them.
  ASSERT_EQ(plain.size(), pruned.size()) << what;
  for (std::size_t s = 0; s < plain.size(); ++s) {
    for (const StateEntry& e : plain[s])
      ASSERT_TRUE(std::any_of(pruned[s].begin(), pruned[s].end(), [&](const StateEntry& p) { return covers(p, e); }))
          << what << ": plain entry (" << e.round << ", " << e.departure << ", " << e.arrival << ") at stop " << s
          << " unmatched";
    for (const StateEntry& p : pruned[s])
      ASSERT_TRUE(std::any_of(plain[s].begin(), plain[s].end(), [&](const StateEntry& e) { return covers(e, p); }))
          << what << ": pruned entry (" << p.round << ", " << p.departure << ", " << p.arrival << ") at stop " << s
          << " is no journey of the plain search";
    // The two-way covering checks above always run. The bound sweep runs only when asked and when
    // the two lists hold at most 60 entries together, because it costs (n+1)² bound pairs times a
    // scan of n entries.
    if (!bounds || plain[s].size() + pruned[s].size() > 60) continue;
    // What the folds read: the best entry under every pair of bounds that
    // tells the entries apart.
    std::vector<std::uint32_t> bys = {INF}, froms = {0};
    // Each arrival and each departure of either list is a bound where some entry enters or leaves
    // the filter. Together with INF and 0, these pairs reach every distinct answer `best` can
    // give.
    for (const auto* list : {&plain[s], &pruned[s]})
      for (const StateEntry& e : *list) {
        bys.push_back(e.arrival);
        froms.push_back(e.departure);
      }
    // Comparing whole optionals also requires both sides to agree on whether any entry passes a
    // pair of bounds at all.
    for (const std::uint32_t by : bys)
      for (const std::uint32_t from : froms)
        ASSERT_EQ(best(plain[s], by, from), best(pruned[s], by, from)) << what << " stop " << s;
  }
}

// Counts entries over all stops. The tests sum these counts to show the pruned runs report fewer
// entries than the plain ones.
std::size_t entry_count(const StateLists& lists) {
  std::size_t n = 0;
  for (const auto& l : lists) n += l.size();
  return n;
}

// Running totals across many runs of a test, read by the final EXPECT_LT of each test.
struct EntryCounts {
  std::size_t plain = 0, pruned = 0;
};

// Runs `rq` pruned by earlier rounds and checks its state lists against the
// plain reference search; adds both entry counts to `counts`.
void expect_pruned_matches_reference(ReverseState& state, const RandomNetwork& net, const ReversedTransfers& rev,
                                     const Request& rq, const std::string& what, EntryCounts& counts) {
  // The pruned run fills the caller's reused state. It has to be read back with collect_states
  // before the same state serves the next run.
  ReverseSearch{.timetable = net.timetable, .reversed = rev, .request = rq, .prune_by_earlier_rounds = true}.run(state);
  const StateLists pruned = collect_states(net.timetable, state);
  // The reference runs untagged (no tags, tagged false), matching the untagged pruned run above.
  const StateLists plain =
      reference_states(reverse_ref::run(net.timetable, rev, rq, std::nullopt, false), net.timetable.stop_count);
  // The bound sweep is always requested here; the 60-entry cap in expect_matched still limits it
  // per stop.
  expect_matched(plain, pruned, what, true);
  counts.plain += entry_count(plain);
  counts.pruned += entry_count(pruned);
}

// Covers 400 random networks: 200 seeds with no restricted positions and 200 with 20 percent.
TEST(ReversePruned, MatchesPlainReferenceOnRandomTimetables) {
  // Reusing one state across networks of different sizes checks that a run does not rely on a
  // freshly built state.
  ReverseState state;  // reused across runs of different shapes
  EntryCounts counts;
  // Without and with positions that forbid boarding or alighting.
  for (const int pct : {0, 20})
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
      RandomOptions o;
      o.restricted_percent = pct;
      // The network shape varies with the seed: 10 to 26 stops, 5 to 15 patterns and 4 to 26 trips
      // per pattern. No-chain networks come on even seeds, and zero-second entries on multiples of
      // 7.
      o.stops = 10 + std::uint32_t(seed % 17);
      o.patterns = 5 + std::uint32_t(seed % 11);
      o.trips_per_pattern = 4 + std::uint32_t(seed % 23);
      o.no_chains = seed % 2 == 0;
      o.zero_seconds_allowed = seed % 7 == 0;
      o.footpaths = 35;
      RandomNetwork net = random_network(seed, o);
      // The request draws use their own generator, seeded from the seed, so a failing seed
      // reproduces the same request.
      std::mt19937_64 rng(seed * 97 + 3);
      auto u = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
      const Transfers tr = footpaths(o.stops, net.edges);
      const ReversedTransfers rev = ReversedTransfers::build(tr);
      // The deadline is u(4,34)·3600 + u(0,3599), for example 4·3600 + 0 = 14400 up to 34·3600 +
      // 3599 = 125999. Rounds range from 0 to 5, and every third seed passes an empty second mask.
      Request rq = request({}, u(4, 34) * 3600 + u(0, 3599), std::uint8_t(u(0, 5)), random_mask(rng, o.services, 75),
                           seed % 3 != 0 ? random_mask(rng, o.services, 60) : std::vector<bool>{});
      add_random_egress(rq, rng, o.stops, 3, 300);
      // Every fourth seed also adds random exclusions.
      if (seed % 4 == 0)
        rq.exclusions = random_exclusions(rng, o.stops, net.timetable.trip_count(), o.routes, {8, 10, 15});
      expect_pruned_matches_reference(state, net, rev, rq,
                                      "restricted " + std::to_string(pct) + " seed " + std::to_string(seed), counts);
      // An ASSERT inside the helper only leaves the helper, so the loop stops here to avoid
      // running on after the first fatal failure.
      if (HasFatalFailure()) return;
    }
  // The pruning has something to do on these timetables.
  EXPECT_LT(counts.pruned, counts.plain);
}

// Few stops shared by many patterns (some visiting a stop twice), many trips
// and deep rounds: many labels at a stop share the arrival of one last trip,
// trips are offered again and again by the labels of parallel patterns, and
// deadlines early in the day lean on previous-day trips.  These are the
// cases where the pruned scan retires bag trips covered by earlier rounds
// and skips trips offered by their own boarding of the round before.
TEST(ReversePruned, MatchesPlainReferenceOnDenseSharedTimetables) {
  // Seeds the network with seed·7919 + 11 and the request generator with seed·31 + 7, so these
  // networks and requests differ from those of the first test.
  ReverseState state;
  EntryCounts counts;
  for (const int pct : {0, 20})
    for (std::uint64_t seed = 1; seed <= 150; ++seed) {
      RandomOptions o;
      o.restricted_percent = pct;
      // With 5 to 10 stops against 8 to 20 patterns of 15 to 40 trips, and only 2 services and 3
      // routes, many patterns meet at each stop.
      o.stops = 5 + std::uint32_t(seed % 6);
      o.patterns = 8 + std::uint32_t(seed % 13);
      o.trips_per_pattern = 15 + std::uint32_t(seed % 26);
      o.services = 2;
      o.routes = 3;
      o.no_chains = seed % 3 == 0;
      o.zero_seconds_allowed = seed % 5 == 0;
      o.footpaths = 12;
      RandomNetwork net = random_network(seed * 7919 + 11, o);
      std::mt19937_64 rng(seed * 31 + 7);
      auto u = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
      const Transfers tr = footpaths(o.stops, net.edges);
      const ReversedTransfers rev = ReversedTransfers::build(tr);
      // Every fourth seed takes an early deadline between 3600 and 5·3600 + 3599, where
      // previous-day trips matter. Other seeds take deadlines from 8·3600 up to 32·3600 + 3599.
      const std::uint32_t deadline = seed % 4 == 0 ? u(1, 5) * 3600 + u(0, 3599) : u(8, 32) * 3600 + u(0, 3599);
      // Uses 3 to 7 rounds, deeper than the first test. Every fifth seed passes an empty second
      // mask.
      Request rq = request({}, deadline, std::uint8_t(u(3, 7)), random_mask(rng, o.services, 80),
                           seed % 5 != 0 ? random_mask(rng, o.services, 80) : std::vector<bool>{});
      add_random_egress(rq, rng, o.stops, 2, 120);
      if (seed % 6 == 0)
        rq.exclusions = random_exclusions(rng, o.stops, net.timetable.trip_count(), o.routes, {5, 8, 10});
      expect_pruned_matches_reference(
          state, net, rev, rq, "restricted " + std::to_string(pct) + " dense seed " + std::to_string(seed), counts);
      if (HasFatalFailure()) return;
    }
  // Summed over all 300 runs, the pruned lists must be strictly shorter than the plain ones.
  EXPECT_LT(counts.pruned, counts.plain);
}

// Per tag, the state entries of one tagged run: its riding boarding labels.
std::vector<StateLists> states_by_tag(const ReverseState& state, std::uint32_t stops, std::uint32_t tags) {
  // Every label's tag must be below `tags`, since it indexes `out` directly. Tags with no labels
  // keep empty lists for every stop.
  std::vector<StateLists> out(tags, StateLists(stops));
  // Like collect_states but bucketed by tag: walking labels are skipped, and only boarded ones
  // become entries.
  for (std::size_t k = 0; k < state.round_count(); ++k)
    for (std::uint32_t s = 0; s < stops; ++s)
      for (const RLabel& l : state.labels(k, StopIdx(s)))
        if (!l.walking() && l.boarded) out[l.tag][s].push_back(StateEntry{std::uint16_t(k), l.departure, l.arrival});
  return out;
}

// The reference counterpart: reached and boarded labels, bucketed by their tag.
std::vector<StateLists> reference_states_by_tag(const reverse_ref::Result& ref, std::uint32_t stops,
                                                std::uint32_t tags) {
  std::vector<StateLists> out(tags, StateLists(stops));
  for (std::size_t k = 0; k < ref.rounds.size(); ++k)
    for (std::uint32_t s = 0; s < stops; ++s)
      for (const auto& l : ref.rounds[k][s])
        if (l.arrival != reverse_ref::NO && l.boarded)
          out[l.tag][s].push_back(StateEntry{std::uint16_t(k), l.departure, l.arrival});
  return out;
}

// Checks that pruning by earlier rounds never compares labels across tags: each tag's pruned lists
// must match that tag's plain reference lists.
TEST(ReversePruned, TaggedRunsPruneWithinEachTag) {
  ReverseState state;
  EntryCounts counts;
  for (std::uint64_t seed = 1; seed <= 150; ++seed) {
    RandomOptions o;
    // Every third seed uses 20 percent restricted positions; the others use none.
    o.restricted_percent = seed % 3 == 0 ? 20 : 0;
    o.stops = 8 + std::uint32_t(seed % 13);
    o.patterns = 6 + std::uint32_t(seed % 11);
    o.trips_per_pattern = 6 + std::uint32_t(seed % 19);
    o.no_chains = seed % 2 == 0;
    o.footpaths = 25;
    RandomNetwork net = random_network(seed * 4099 + 17, o);
    std::mt19937_64 rng(seed * 53 + 1);
    auto u = [&](std::uint32_t lo, std::uint32_t hi) {
      return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    const Transfers tr = footpaths(o.stops, net.edges);
    const ReversedTransfers rev = ReversedTransfers::build(tr);
    const std::uint32_t deadline = seed % 4 == 0 ? u(1, 5) * 3600 + u(0, 3599) : u(6, 32) * 3600 + u(0, 3599);
    Request rq = request({}, deadline, std::uint8_t(u(0, 5)), random_mask(rng, o.services, 75),
                         seed % 3 != 0 ? random_mask(rng, o.services, 60) : std::vector<bool>{});
    add_random_egress(rq, rng, o.stops, 6, 300);
    // Several entries share a tag, some tags have none.
    const std::uint32_t tag_count = u(1, 4);
    // Each egress entry gets a tag in [0, tag_count); with tag_count between 1 and 4, several
    // entries can share one tag and some tags may get none.
    std::vector<std::uint32_t> tags;
    for (std::size_t j = 0; j < rq.egress.size(); ++j) tags.push_back(u(0, tag_count - 1));
    if (seed % 5 == 0)
      rq.exclusions = random_exclusions(rng, o.stops, net.timetable.trip_count(), o.routes, {8, 10, 15});
    // The same `tags` vector goes to the reference run below, so both sides group the egress
    // entries alike.
    ReverseSearch{.timetable = net.timetable,
                  .reversed = rev,
                  .request = rq,
                  .tags = tags,
                  .tagged = true,
                  .prune_by_earlier_rounds = true}
        .run(state);
    const auto pruned = states_by_tag(state, o.stops, tag_count);
    const auto plain =
        reference_states_by_tag(reverse_ref::run(net.timetable, rev, rq, tags, true), o.stops, tag_count);
    // Tags without egress entries compare empty lists on both sides, which match trivially.
    for (std::uint32_t t = 0; t < tag_count; ++t) {
      expect_matched(plain[t], pruned[t], "seed " + std::to_string(seed) + " tag " + std::to_string(t), true);
      if (HasFatalFailure()) return;
      counts.plain += entry_count(plain[t]);
      counts.pruned += entry_count(pruned[t]);
    }
  }
  // Pruning must still drop entries overall, even though it works only within each tag.
  EXPECT_LT(counts.pruned, counts.plain);
}

// Compares the plain and pruned searches label for label, untagged and tagged, for two very large
// deadlines, one of them INF. Pruning must leave every round and every stop's labels exactly as
// the plain search gives them.
TEST(ReversePruned, HugeDeadlinesAreNotPruned) {
  RandomOptions o;
  o.stops = 20;
  o.patterns = 12;
  o.trips_per_pattern = 15;
  RandomNetwork net = random_network(11, o);
  const Transfers tr = footpaths(o.stops, net.edges);
  const ReversedTransfers rev = ReversedTransfers::build(tr);
  for (const std::uint32_t deadline : {4294880896u, INF}) {
    Request rq = request({}, deadline, 4, std::vector<bool>(o.services, true), std::vector<bool>(o.services, true));
    rq.egress = {{StopIdx(1), 30}, {StopIdx(2), 0}};
    const std::vector<std::uint32_t> tags = {5, 6};
    for (const bool tagged : {false, true}) {
      ReverseState plain, pruned;
      ReverseSearch{.timetable = net.timetable, .reversed = rev, .request = rq, .tags = tags, .tagged = tagged}.run(
          plain);
      ReverseSearch{.timetable = net.timetable,
                    .reversed = rev,
                    .request = rq,
                    .tags = tags,
                    .tagged = tagged,
                    .prune_by_earlier_rounds = true}
          .run(pruned);
      // The round counts must agree before the per-round label comparison can index both states.
      ASSERT_EQ(plain.round_count(), pruned.round_count());
      for (std::size_t k = 0; k < plain.round_count(); ++k)
        for (std::uint32_t s = 0; s < o.stops; ++s) {
          const auto a = plain.labels(k, StopIdx(s)), b = pruned.labels(k, StopIdx(s));
          // std::equal over both ranges also fails when the label counts at a stop differ.
          EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()))
              << "deadline " << deadline << (tagged ? " tagged" : "") << " round " << k << " stop " << s;
        }
    }
  }
}

// Runs one request per stop, each with that stop as its only egress at zero seconds, a 20·3600
// deadline and 5 rounds. The plain fan-out and the best fan-out must then fold to identical
// columns.
TEST(ReversePruned, BestFanOutGivesThePlainFanOutsWinners) {
  RandomOptions o;
  o.stops = 25;
  o.patterns = 14;
  o.trips_per_pattern = 20;
  o.no_chains = false;
  RandomNetwork net = random_network(5, o);
  const Transfers tr = footpaths(o.stops, net.edges);
  const ReversedTransfers rev = ReversedTransfers::build(tr);
  std::vector<Request> requests;
  for (std::uint32_t d = 0; d < o.stops; ++d) {
    Request rq = request({}, 20 * 3600, 5, std::vector<bool>(o.services, true), std::vector<bool>(o.services, true));
    rq.egress = {{StopIdx(d), 0}};
    requests.push_back(std::move(rq));
  }
  // The fold ignores its first argument and reads, for each stop, the best entry arriving by
  // 15·3600, 18·3600 and 20·3600. A column therefore holds 3 cells per stop (75 here).
  auto fold = [&](std::size_t, const StateLists& states) {
    std::vector<std::optional<StateEntry>> column;
    for (const auto& list : states)
      for (const std::uint32_t by : {15u * 3600, 18u * 3600, 20u * 3600}) column.push_back(best(list, by, 0));
    return column;
  };
  std::vector<std::vector<std::optional<StateEntry>>> plain, pruned;
  // Both fan-outs run inside one four-thread arena, so each is run with more than one worker
  // thread.
  tbb::task_arena(4).execute([&] {
    plain = reverse_one_to_all_fold_with_progress(net.timetable, rev, std::span<const Request>(requests), fold, {});
    pruned =
        reverse_one_to_all_best_fold_with_progress(net.timetable, rev, std::span<const Request>(requests), fold, {});
  });
  EXPECT_EQ(plain, pruned);
}

// Runs on a real feed when it is present and compares what the arrive-by folds read from the plain
// and pruned searches.
TEST(ReversePruned, MatchesPlainSearchOnSubwayFeed) {
  const auto path = pelmor_test_data::feed("mta-subway.zip");
  // The test is skipped, not failed, when the feed file is absent.
  if (!path) GTEST_SKIP() << pelmor_test_data::absent("mta-subway.zip");
  const std::vector<std::string> paths = {path->string()};
  auto model = pelmor_gtfs::model::Feed::from_paths(paths);
  ASSERT_TRUE(model.has_value());
  auto built = pelmor_gtfs::timetable::build_timetable(*model);
  ASSERT_TRUE(built.has_value());
  const auto date = pelmor_gtfs::service::parse_date("2026-06-02");
  ASSERT_TRUE(date.has_value());
  const std::vector<bool> services = built->calendar.active_on(*date);
  std::vector<bool> previous;
  // When the date has no previous day, the previous-day mask stays empty.
  if (auto prev = pelmor_gtfs::service::previous_day(*date)) previous = built->calendar.active_on(*prev);
  const Timetable& tt = built->timetable;
  const Transfers tr = footpaths(tt.stop_count, pelmor_test_data::platform_footpaths(*model, tt.stop_count));
  const ReversedTransfers rev = ReversedTransfers::build(tr);
  // Egress stops are drawn only from stops that some pattern serves.
  std::vector<std::uint32_t> served;
  for (std::uint32_t s = 0; s < tt.stop_count; ++s)
    if (!tt.patterns_of(StopIdx(s)).empty()) served.push_back(s);
  ReverseState plain_state, pruned_state;
  // What the arrive-by folds read: per stop the best entry arriving by each
  // of several marks (and departing at or after 0); no cell may differ.
  std::size_t cells = 0, differing = 0;
  for (std::size_t q = 0; q < 16; ++q) {
    // Since q < 16, q % 14 gives hours 7 to 20 and then 7 and 8 again. For example, q = 15 gives
    // 8·3600 + 900.
    const std::uint32_t deadline = (7 + std::uint32_t(q % 14)) * 3600 + 900;
    Request rq = request({}, deadline, 7, services, previous);
    // The multiplier spreads the 16 queries over the served stops; the modulo keeps the index in
    // range.
    rq.egress = {{StopIdx(served[(q * 211 + 5) % served.size()]), 0}};
    ReverseSearch{.timetable = tt, .reversed = rev, .request = rq}.run(plain_state);
    ReverseSearch{.timetable = tt, .reversed = rev, .request = rq, .prune_by_earlier_rounds = true}.run(pruned_state);
    const StateLists plain = collect_states(tt, plain_state), pruned = collect_states(tt, pruned_state);
    for (std::size_t s = 0; s < plain.size(); ++s)
      for (const std::uint32_t back : {0u, 300u, 1800u, 3600u, 4u * 3600}) {
        ++cells;
        // Deadlines start at 7·3600 + 900, so subtracting at most 4·3600 leaves 3·3600 + 900 and
        // never wraps. The comparison adds 1 per differing cell.
        differing += best(plain[s], deadline - back, 0) != best(pruned[s], deadline - back, 0);
      }
  }
  EXPECT_EQ(differing, 0u) << "of " << cells << " cells";
  // Full two-way matching without the bound sweep, because stop lists on a real feed can be long.
  // The deadlines are 8, 12, 16 and 20 hours plus 600 seconds.
  for (std::size_t q = 0; q < 4; ++q) {
    Request rq = request({}, (8 + 4 * std::uint32_t(q)) * 3600 + 600, 7, services, previous);
    rq.egress = {{StopIdx(served[(q * 389 + 17) % served.size()]), 0}};
    ReverseSearch{.timetable = tt, .reversed = rev, .request = rq}.run(plain_state);
    ReverseSearch{.timetable = tt, .reversed = rev, .request = rq, .prune_by_earlier_rounds = true}.run(pruned_state);
    // The states are collected right after both runs, since the next query overwrites the reused
    // states.
    expect_matched(collect_states(tt, plain_state), collect_states(tt, pruned_state),
                   "subway query " + std::to_string(q), false);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
