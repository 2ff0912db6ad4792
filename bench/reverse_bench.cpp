// Arrive-by (reverse) search throughput on a real feed (default: the MTA
// subway feed of the shared data).
//
//   reverse_bench [feed.zip] [--date YYYY-MM-DD] [--threads N] [--window-dests N]
//                 [--sections 12345] [--single-dests N]
//
// Prints, in one run:
//  1. the arrive-by matrix over all stops (one reverse search per destination,
//     folded into a column) against the forward matrix over all stops (one
//     forward search per origin): time per destination / time per origin,
//     for plain runs and for runs pruned by earlier rounds (the cells must
//     agree);
//  2. a 60-minute arrive-by percentile window (one reverse search per
//     destination at the final mark, every mark read off its state lists)
//     against 60 separate arrive-by matrices, one per mark, on a subset of
//     destinations (both over pruned runs);
//  3. label statistics of the reverse searches;
//  4. single-thread time per reverse search alone and per search plus
//     collect_states (best of three passes), and a fingerprint of every
//     label list (round, stop, order and all fields) of those searches, to
//     compare builds;
//  5. single-thread time per reverse search pruned by earlier rounds;
//  6. single-thread time per destination of the matrix runs bounded by
//     departure floors over all stops as origins, by phase.
// Footpaths: 120 s between the platforms of one parent station.
#include <fmt/format.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "arrive_by_winner.hpp"
#include "bench_common.hpp"
#include "platform_footpaths.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/reverse/floors.hpp"
#include "pelmor_core/routers/reverse/latest.hpp"
#include "pelmor_core/routers/reverse/products.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace {

using pelmor_core::routers::raptor::Raptor;
using pelmor_core::routers::raptor::matrices::percentile_rank;
using pelmor_core::routers::router::Request;
using pelmor_core::timetable::StopIdx;
using pelmor_core::timetable::Timetable;
using pelmor_core::transfers::ReversedTransfers;
using pelmor_core::transfers::Transfers;
namespace rev = pelmor_core::routers::reverse::search;
namespace floors = pelmor_core::routers::reverse::floors;
using pelmor_bench::Clock;
using pelmor_bench::seconds_since;
using pelmor_test_data::ArriveByWinner;

// The unreached value, the largest std::uint32_t. Columns start at it, and the reached counts
// treat any other value as reached.
constexpr std::uint32_t INF = 4294967295u;

// The timetable, platform footpaths and the two day masks that request_at copies into every
// request.
struct Network {
  Timetable timetable;
  Transfers transfers;
  std::vector<bool> services;
  std::vector<bool> previous_services;
};

// Loads the feed and the services of date_text and the day before through the bench helpers. It
// returns nullopt when either step fails, and main then exits with status 1. If from_edges rejects
// the platform footpaths, the network is given none.
std::optional<Network> load(const std::string& path, const std::string& date_text) {
  auto loaded = pelmor_bench::load_feed(path);
  if (!loaded) return std::nullopt;
  auto day = pelmor_bench::services_on(loaded->built.calendar, date_text);
  if (!day) return std::nullopt;
  Network n;
  n.services = std::move(day->services);
  n.previous_services = std::move(day->previous_services);
  n.timetable = std::move(loaded->built.timetable);
  auto tr = Transfers::from_edges(n.timetable.stop_count,
                                 pelmor_test_data::platform_footpaths(loaded->feed, n.timetable.stop_count));
  n.transfers = tr ? std::move(*tr) : Transfers::empty(n.timetable.stop_count);
  fmt::print("feed {}: {} stops, {} patterns, {} trips, {} footpaths, date {}\n",
             std::filesystem::path(path).filename().string(), n.timetable.stop_count, n.timetable.pattern_count(),
             n.timetable.trip_count(), n.transfers.size(), date_text);
  return n;
}


// The best duration to `destination` at `deadline` from each stop, out of
// the reverse search's state lists (the destination itself takes none).
std::vector<std::uint32_t> best_column(const rev::StateLists& states, std::uint32_t stops, std::uint32_t destination,
                                       std::uint32_t deadline) {
  // Every origin starts at INF and gets the duration chosen by an ArriveByWinner from all its
  // state-list entries. The destination is also offered a state that departs and arrives at the
  // deadline in round 0, so its own cell is never left without a candidate.
  std::vector<std::uint32_t> column(stops, INF);
  for (std::uint32_t o = 0; o < stops; ++o) {
    ArriveByWinner w;
    for (const auto& e : states[o]) w.offer(e.departure, e.round, e.arrival);
    if (o == destination) w.offer(deadline, 0, deadline);
    column[o] = w.duration();
  }
  return column;
}

// A request on the bench's date at `time`; the caller adds its access or egress.
Request request_at(const Network& n, std::uint32_t time, std::uint8_t max_transfers) {
  // departure carries the deadline in the arrive-by requests and the departure time in the forward
  // ones. Access and egress are left empty here.
  Request r;
  r.services = n.services;
  r.previous_services = n.previous_services;
  r.departure = time;
  r.max_transfers = max_transfers;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // threads 0 means the arena takes TBB's default concurrency.
  std::string path = pelmor_bench::default_feed_path();
  std::string date = "2026-06-02";
  std::size_t threads = 0;
  std::size_t window_dests = 64;
  std::size_t single_dests = 200;
  std::string sections = "12345";
  // As in the forward bench, any argument that is not a known flag becomes the feed path.
  // --sections lists the digits of the sections to run, so "24" runs only sections 2 and 4.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--date" && i + 1 < argc) date = argv[++i];
    else if (a == "--threads" && i + 1 < argc) threads = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--window-dests" && i + 1 < argc) window_dests = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--single-dests" && i + 1 < argc) single_dests = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--sections" && i + 1 < argc) sections = argv[++i];
    else path = a;
  }
  // A missing feed is not treated as an error: the program prints a note and exits 0.
  if (!std::filesystem::exists(path)) {
    fmt::print("feed {} not found; nothing to measure\n", path);
    return 0;
  }
  auto loaded = load(path, date);
  if (!loaded) return 1;
  const Network& n = *loaded;
  const std::uint32_t stops = n.timetable.stop_count;
  const std::uint8_t max_transfers = 7;
  // The arrive-by matrices use a 09:00 deadline and the forward matrix departs at 08:00. The
  // forward matrix only sets the time per unit to compare against, and its cells are not checked
  // against the reverse ones.
  const std::uint32_t nine = 9 * 3600;
  tbb::task_arena arena(threads ? int(threads) : tbb::info::default_concurrency());
  fmt::print("threads: {}, max_transfers {}\n", arena.max_concurrency(), max_transfers);

  // --- 1. forward matrix vs arrive-by matrix, all stops -------------------
  std::vector<Request> forward;
  // One forward request per stop, origin o at index o, with access only.
  for (std::uint32_t o = 0; o < stops; ++o) {
    Request r = request_at(n, 8 * 3600, max_transfers);
    r.access = {{StopIdx(o), 0}};
    forward.push_back(std::move(r));
  }
  std::vector<Request> backward;
  // One reverse request per stop, destination d at index d, with egress only. fold relies on this
  // by passing the request index to best_column as the destination.
  for (std::uint32_t d = 0; d < stops; ++d) {
    Request r = request_at(n, nine, max_transfers);
    r.egress = {{StopIdx(d), 0}};
    backward.push_back(std::move(r));
  }

  // Section c runs when its digit appears anywhere in sections.
  auto section = [&](char c) { return sections.find(c) != std::string::npos; };
  double forward_s = 0, plain_s = 0, best_s = 0;
  std::size_t forward_reached = 0, backward_reached = 0, matrix_mismatches = 0;
  // All of section 1 runs inside the arena, so both fan-outs use its worker count.
  if (section('1')) arena.execute([&] {
    auto t0 = Clock::now();
    const auto rows = Raptor{}.one_to_all_many_with_progress(n.timetable, n.transfers, forward, {});
    forward_s = seconds_since(t0);
    // Counts the forward cells that hold a value, over all origins.
    for (const auto& row : rows) forward_reached += std::size_t(std::count_if(row.begin(), row.end(), [](auto v) { return v.has_value(); }));

    auto fold = [&](std::size_t j, const rev::StateLists& states) {
      return best_column(states, stops, std::uint32_t(j), nine);
    };
    // Turns per-destination columns into an origin-major stops x stops matrix with cell (o, j) at
    // o * stops + j. With 1,000 stops, origin 2's cell for destination 5 is at index 2,005.
    auto matrix_of = [&](const std::vector<std::vector<std::uint32_t>>& columns) {
      std::vector<std::uint32_t> matrix(std::size_t(stops) * stops, INF);
      for (std::size_t j = 0; j < columns.size(); ++j)
        for (std::uint32_t o = 0; o < stops; ++o) matrix[std::size_t(o) * stops + j] = columns[j][o];
      return matrix;
    };
    // The plain fan-out, which any fold may use, and the fan-out
    // over runs pruned by earlier rounds that the matrix methods use.
    t0 = Clock::now();
    // Each reverse timing includes building its own ReversedTransfers, so the plain and pruned
    // figures carry the same setup cost.
    const ReversedTransfers reversed = ReversedTransfers::build(n.transfers);
    const auto plain = matrix_of(rev::reverse_one_to_all_fold_with_progress(
        n.timetable, reversed, std::span<const Request>(backward), fold, {}));
    plain_s = seconds_since(t0);
    t0 = Clock::now();
    const ReversedTransfers reversed2 = ReversedTransfers::build(n.transfers);
    const auto best = matrix_of(rev::reverse_one_to_all_best_fold_with_progress(
        n.timetable, reversed2, std::span<const Request>(backward), fold, {}));
    best_s = seconds_since(t0);
    // The reached count comes from the pruned matrix, and the mismatch count compares it with the
    // plain matrix cell by cell.
    backward_reached = std::size_t(std::count_if(best.begin(), best.end(), [](auto v) { return v != INF; }));
    for (std::size_t c = 0; c < best.size(); ++c) matrix_mismatches += best[c] != plain[c];
  });
  if (section('1')) {
    // Seconds per unit are converted to milliseconds: total / stops * 1e3.
    const double fwd_per = forward_s / stops * 1e3, plain_per = plain_s / stops * 1e3, best_per = best_s / stops * 1e3;
    fmt::print("forward matrix   {:>5} origins      {:8.3f} s  {:8.3f} ms/origin       ({} cells reached)\n", stops,
               forward_s, fwd_per, forward_reached);
    fmt::print("arrive-by matrix {:>5} destinations {:8.3f} s  {:8.3f} ms/destination  (plain runs)\n", stops, plain_s,
               plain_per);
    fmt::print("arrive-by matrix {:>5} destinations {:8.3f} s  {:8.3f} ms/destination  (pruned runs, {} cells reached, "
               "{} differing from plain)\n",
               stops, best_s, best_per, backward_reached, matrix_mismatches);
    fmt::print("ratio arrive-by / forward per unit: {:.2f}x plain, {:.2f}x pruned (goal <= 1.3x)\n", plain_per / fwd_per,
               best_per / fwd_per);
  }

  // --- 2. 60-minute arrive-by percentile window vs 60 matrices -------------
  std::vector<std::uint32_t> dests;
  {
    // Up to window_dests destinations are drawn evenly from the served stops. With 400 served
    // stops and k = 64, the picks are served[0], served[6], served[12], served[18], served[25] and
    // so on. dests is filled even when section 2 is skipped, because section 3 uses it.
    std::vector<std::uint32_t> served;
    for (std::uint32_t s = 0; s < stops; ++s)
      if (!n.timetable.patterns_of(StopIdx(s)).empty()) served.push_back(s);
    const std::size_t k = std::min(window_dests, served.size());
    for (std::size_t i = 0; i < k; ++i) dests.push_back(served[i * served.size() / k]);
  }
  std::vector<std::uint32_t> marks;
  // Sixty marks, one a minute from 09:00 through 09:59. The window searches once at marks.back()
  // and reads the earlier marks from the state lists.
  for (std::uint32_t m = 0; m < 60; ++m) marks.push_back(nine + 60 * m);
  // For each of these percentiles, percentile_rank picks an index into a sorted list of 60
  // durations.
  const std::vector<double> percentiles = {10, 50, 90};
  // Builds one egress-only request per destination at deadline, so request j belongs to dests[j].
  auto requests_at = [&](std::uint32_t deadline) {
    std::vector<Request> out;
    for (std::uint32_t d : dests) {
      Request r = request_at(n, deadline, max_transfers);
      r.egress = {{StopIdx(d), 0}};
      out.push_back(std::move(r));
    }
    return out;
  };
  double window_s = 0, separate_s = 0;
  std::size_t mismatches = 0;
  if (section('2')) arena.execute([&] {
    const ReversedTransfers reversed = ReversedTransfers::build(n.transfers);
    // One reverse search per destination at the final mark.
    auto t0 = Clock::now();
    // Only one pruned reverse search per destination is made, at the last mark, which is the
    // latest deadline.
    const std::vector<Request> final_requests = requests_at(marks.back());
    const auto rows = rev::reverse_one_to_all_best_fold_with_progress(
        n.timetable, reversed, std::span<const Request>(final_requests),
        [&](std::size_t j, const rev::StateLists& states) {
          // For each origin, reverse_profile_states splits its states into one list per mark, and
          // each mark gets its winning duration. As in best_column, the destination also gets its
          // own state at that mark. The 60 durations are sorted and the three percentiles
          // appended, so row holds stops * 3 values, origin after origin.
          std::vector<std::uint32_t> row;
          row.reserve(std::size_t(stops) * percentiles.size());
          // durations keeps marks.size() entries and is overwritten for every origin, so no value
          // carries over from one origin to the next.
          std::vector<std::uint32_t> durations(marks.size());
          for (std::uint32_t o = 0; o < stops; ++o) {
            const auto per_mark = rev::reverse_profile_states(states[o], marks);
            for (std::size_t m = 0; m < marks.size(); ++m) {
              ArriveByWinner w;
              for (const auto& e : per_mark[m]) w.offer(e.departure, e.round, e.arrival);
              if (o == dests[j]) w.offer(marks[m], 0, marks[m]);
              durations[m] = w.duration();
            }
            std::sort(durations.begin(), durations.end());
            for (double p : percentiles) row.push_back(durations[percentile_rank(p, durations.size())]);
          }
          return row;
        },
        {});
    window_s = seconds_since(t0);

    // 60 separate arrive-by matrices, one per mark.
    t0 = Clock::now();
    // per_mark_cells[j] keeps origin o's 60 durations at o * 60 through o * 60 + 59, filled one
    // mark per fan-out.
    std::vector<std::vector<std::uint32_t>> per_mark_cells(dests.size(),
                                                           std::vector<std::uint32_t>(std::size_t(stops) * 60));
    // Sixty complete pruned fan-outs run, each with its own deadline, and best_column adds the
    // destination's state at that mark.
    for (std::size_t m = 0; m < marks.size(); ++m) {
      const std::vector<Request> requests = requests_at(marks[m]);
      const auto columns = rev::reverse_one_to_all_best_fold_with_progress(
          n.timetable, reversed, std::span<const Request>(requests),
          [&](std::size_t j, const rev::StateLists& states) { return best_column(states, stops, dests[j], marks[m]); },
          {});
      for (std::size_t j = 0; j < dests.size(); ++j)
        for (std::uint32_t o = 0; o < stops; ++o) per_mark_cells[j][std::size_t(o) * 60 + m] = columns[j][o];
    }
    // The same sort and percentile picks as the window fold, in the same order, so rows[j] and
    // separate_rows[j] line up value for value.
    std::vector<std::vector<std::uint32_t>> separate_rows(dests.size());
    for (std::size_t j = 0; j < dests.size(); ++j)
      for (std::uint32_t o = 0; o < stops; ++o) {
        std::vector<std::uint32_t> d(per_mark_cells[j].begin() + std::ptrdiff_t(o) * 60,
                                     per_mark_cells[j].begin() + std::ptrdiff_t(o) * 60 + 60);
        std::sort(d.begin(), d.end());
        for (double p : percentiles) separate_rows[j].push_back(d[percentile_rank(p, d.size())]);
      }
    separate_s = seconds_since(t0);
    // Counts the percentile values where the window and the 60 separate matrices disagree.
    for (std::size_t j = 0; j < dests.size(); ++j)
      for (std::size_t c = 0; c < rows[j].size(); ++c) mismatches += rows[j][c] != separate_rows[j][c];
  });
  if (section('2')) {
  fmt::print("arrive-by percentile window (60 marks, {} destinations): {:8.3f} s  {:8.3f} ms/destination\n",
             dests.size(), window_s, window_s / double(dests.size()) * 1e3);
  fmt::print("60 separate arrive-by matrices   ({} destinations): {:8.3f} s  {:8.3f} ms/destination\n", dests.size(),
             separate_s, separate_s / double(dests.size()) * 1e3);
  fmt::print("ratio window / 60 matrices: {:.3f}x (goal <= 0.4x); cells differing: {}\n", window_s / separate_s,
             mismatches);
  }

  // --- 3. label statistics --------------------------------------------------
  if (section('3')) {
    // Label statistics cover the same destinations as section 2, at the 09:00 deadline, with plain
    // (unpruned) runs.
    const ReversedTransfers reversed = ReversedTransfers::build(n.transfers);
    // One ReverseState is reused by every search, and each search's counts are read right after
    // its own run.
    rev::ReverseState st;
    std::size_t labels = 0, max_list = 0;
    const auto t0 = Clock::now();
    for (std::uint32_t d : dests) {
      Request r = request_at(n, nine, max_transfers);
      r.egress = {{StopIdx(d), 0}};
      rev::ReverseSearch{.timetable = n.timetable, .reversed = reversed, .request = r}.run(st);
      labels += st.label_count();
      // The longest list is taken over every stop listed in any round of any of these searches.
      for (std::size_t k = 0; k < st.round_count(); ++k)
        for (StopIdx s : st.stops_of_round(k)) max_list = std::max(max_list, st.labels(k, s).size());
    }
    const double s = seconds_since(t0);
    fmt::print("single thread: {:.3f} ms per reverse search, {:.0f} labels per search, longest list {}\n",
               s / double(dests.size()) * 1e3, double(labels) / double(dests.size()), max_list);
  }

  // --- 4. single-thread search time and fingerprint --------------------------
  const ReversedTransfers reversed = ReversedTransfers::build(n.transfers);
  std::vector<Request> requests;
  // Up to single_dests served stops are chosen by the same even spacing as dests, at 09:00.
  // requests stays empty when none of sections 4 to 6 is selected.
  if (section('4') || section('5') || section('6')) {
      // Destinations spread over the stops that trips serve.
      std::vector<std::uint32_t> served;
      for (std::uint32_t s = 0; s < stops; ++s)
        if (!n.timetable.patterns_of(StopIdx(s)).empty()) served.push_back(s);
      const std::size_t k = std::min(single_dests, served.size());
      for (std::size_t i = 0; i < k; ++i) {
        Request r = request_at(n, nine, max_transfers);
        r.egress = {{StopIdx(served[i * served.size() / k]), 0}};
        requests.push_back(std::move(r));
      }
  }
  if (section('4')) {
    rev::ReverseState st;
    // Best of three passes: the machine may be shared.
    double search_s = 1e300, collect_s = 1e300;
    std::size_t entries = 0;
    // Each pass first times the searches alone and then the searches followed by collect_states.
    // Each time keeps its own minimum, and entries comes from the last pass.
    for (int pass = 0; pass < 3; ++pass) {
      auto t0 = Clock::now();
      for (const Request& r : requests)
        rev::ReverseSearch{.timetable = n.timetable, .reversed = reversed, .request = r}.run(st);
      search_s = std::min(search_s, seconds_since(t0));
      entries = 0;
      t0 = Clock::now();
      for (const Request& r : requests) {
        rev::ReverseSearch{.timetable = n.timetable, .reversed = reversed, .request = r}.run(st);
        const rev::StateLists states = rev::collect_states(n.timetable, st);
        for (const auto& l : states) entries += l.size();
      }
      collect_s = std::min(collect_s, seconds_since(t0));
    }
    // FNV-1a over every list of every round of every search.
    std::uint64_t h = 1469598103934665603ull;
    // Feeds the eight bytes of v into the hash, low byte first.
    auto mix = [&](std::uint64_t v) {
      for (int b = 0; b < 8; ++b) {
        h ^= (v >> (8 * b)) & 0xff;
        h *= 1099511628211ull;
      }
    };
    std::size_t labels = 0;
    // Each request gets one more untimed run before hashing. The hash takes the round count, then
    // for each non-empty list its round and stop, its size and every label's fields packed in
    // pairs. It ends with each round's stop list, the marked stops and the fresh entries, so their
    // order changes the fingerprint as well.
    for (const Request& r : requests) {
      rev::ReverseSearch{.timetable = n.timetable, .reversed = reversed, .request = r}.run(st);
      mix(st.round_count());
      for (std::size_t k = 0; k < st.round_count(); ++k)
        for (std::uint32_t s = 0; s < stops; ++s) {
          const auto list = st.labels(k, StopIdx(s));
          if (list.empty()) continue;
          // The round goes in the high 32 bits and the stop in the low 32 bits, so equal lists at
          // different places hash differently.
          mix((std::uint64_t(k) << 32) | s);
          mix(list.size());
          labels += list.size();
          for (const auto& l : list) {
            mix((std::uint64_t(l.stop.value) << 32) | l.departure);
            mix((std::uint64_t(l.arrival) << 32) | l.walk);
            mix((std::uint64_t(l.tag) << 8) | l.boarded);
          }
        }
      for (std::size_t k = 0; k < st.round_count(); ++k)
        for (StopIdx s : st.stops_of_round(k)) mix(s.value);
      for (StopIdx s : st.marked_stops()) mix(s.value);
      for (const auto& f : st.fresh()) {
        mix((std::uint64_t(f.stop.value) << 32) | f.departure);
        mix((std::uint64_t(f.arrival) << 32) | f.tag);
      }
    }
    // Times and counts are divided by the number of destinations to give per-search figures.
    const double per = double(requests.size());
    fmt::print("single thread, {} destinations: {:.3f} ms per search, {:.3f} ms with collect_states; "
               "{:.0f} labels, {:.0f} state entries per search; fingerprint {:016x}\n",
               requests.size(), search_s / per * 1e3, collect_s / per * 1e3, double(labels) / per,
               double(entries) / per, h);
  }

  // --- 5. single-thread time of runs pruned by earlier rounds ---------------
  if (section('5')) {
    rev::ReverseState st;
    double pruned_s = 1e300;
    std::size_t pruned_labels = 0;
    // Best of three passes of runs pruned by earlier rounds; the label count comes from the last
    // pass.
    for (int pass = 0; pass < 3; ++pass) {
      pruned_labels = 0;
      const auto t0 = Clock::now();
      for (const Request& r : requests) {
        rev::ReverseSearch{.timetable = n.timetable, .reversed = reversed, .request = r, .prune_by_earlier_rounds = true}
            .run(st);
        pruned_labels += st.label_count();
      }
      pruned_s = std::min(pruned_s, seconds_since(t0));
    }
    fmt::print("single thread, {} destinations, pruned by earlier rounds: {:.3f} ms per search, {:.0f} labels\n",
               requests.size(), pruned_s / double(requests.size()) * 1e3, double(pruned_labels) / double(requests.size()));
  }
  if (section('6')) {
    // The matrix runs bounded by departure floors over all stops as origins:
    // per destination the latest-departure search, the earliest arrivals
    // from the origins (together: the floors) and the floored run.
    std::vector<StopIdx> origins;
    // Every stop is an origin here, including stops that no pattern serves.
    for (std::uint32_t s = 0; s < stops; ++s) origins.push_back(StopIdx(s));
    // One workspace serves every destination, and the latest search below writes its result into
    // work.latest.
    floors::FloorWorkspace work;
    rev::ReverseState st;
    double latest_s = 0, floors_s = 0, run_s = 0;
    std::size_t labels = 0;
    for (const Request& r : requests) {
      // The three phases are timed separately and summed over destinations. The latest search is
      // timed on its own, and departure_floors is timed as a whole.
      auto t0 = Clock::now();
      pelmor_core::routers::reverse::latest::LatestSearch{.timetable = n.timetable, .reversed = reversed, .request = r}
          .run(work.latest);
      latest_s += seconds_since(t0);
      t0 = Clock::now();
      // Floors for the request's deadline over all origins. They bound the run below, which also
      // prunes by earlier rounds and sets keeps_running_trips.
      const auto f = floors::departure_floors(n.timetable, n.transfers, reversed, r, r.departure, origins, work);
      floors_s += seconds_since(t0);
      t0 = Clock::now();
      rev::ReverseSearch{.timetable = n.timetable,
                         .reversed = reversed,
                         .request = r,
                         .prune_by_earlier_rounds = true,
                         .departure_floors = f,
                         .keeps_running_trips = true}
          .run(st);
      run_s += seconds_since(t0);
      labels += st.label_count();
    }
    // Turns the summed seconds into milliseconds per destination.
    const double per = 1e3 / double(requests.size());
    fmt::print("single thread, {} destinations, floored over all origins: latest search {:.3f} ms, floors (latest "
               "search and earliest arrivals) {:.3f} ms, floored run {:.3f} ms per destination, {:.0f} labels\n",
               requests.size(), latest_s * per, floors_s * per, run_s * per, double(labels) / double(requests.size()));
  }
  return 0;
}
