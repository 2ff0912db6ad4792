// RAPTOR throughput on a real feed (default: the MTA subway feed of the shared
// data) or on a synthetic timetable of similar size.
//
//   raptor_bench [feed.zip | --synthetic] [--date YYYY-MM-DD] [--queries N]
//                [--one-to-all-only | --reused-only | --digest]
//
// Prints: one-to-all earliest arrival at one thread (µs per query, averaged
// over random origins and departures 06:00-22:00); the all x all matrix at one
// thread and at all threads with the speed-up; a 60-minute window sampled at
// one-minute marks against 60 independent one-to-all searches; the search
// workspace per worker at max_transfers 7 and 255.  --one-to-all-only stops
// after the first figure, --reused-only prints only its reused-workspace half
// (for profilers).
//
// --digest prints instead one hash per search variant (plain and shortcut
// footpaths, exclusions, no previous day, transfer limits, departures run
// without reset, journey profiles) over every round's arrivals, labels and
// best arrivals, so that two builds of the engine can be compared result for
// result.
#include <fmt/format.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "bench_digest.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/raptor/search.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"
#include "pelmor_gtfs/error.hpp"
#include "pelmor_gtfs/model.hpp"
#include "pelmor_gtfs/read/source.hpp"
#include "pelmor_gtfs/service.hpp"
#include "pelmor_gtfs/timetable.hpp"
#include "bench_common.hpp"

namespace {

using pelmor_core::routers::raptor::Raptor;
using pelmor_core::routers::raptor::search::prepare_search;
using pelmor_core::routers::raptor::search::Search;
using pelmor_core::routers::router::Exclusions;
using pelmor_core::routers::router::Request;
using pelmor_core::timetable::StopIdx;
using pelmor_core::timetable::StopTime;
using pelmor_core::timetable::Timetable;
using pelmor_core::timetable::TimetableBuilder;
using pelmor_core::transfers::Edge;
using pelmor_core::transfers::Transfers;
using Clock = std::chrono::steady_clock;
using pelmor_bench::add_journeys;
using pelmor_bench::Digest;
using pelmor_bench::seconds_since;
using pelmor_bench::station_footpaths;

// Bundles a timetable with its footpaths and the two service masks that make_request copies into
// every request: services for the query day and previous_services for the day before.
// previous_services stays empty when the feed's date has no previous day.
struct Network {
  std::string label;
  Timetable timetable;
  Transfers transfers;
  std::vector<bool> services;
  std::vector<bool> previous_services;
};


// Reads the feed at path, takes the services active on date_text and on the day before, and builds
// footpaths with station_footpaths. It returns nullopt when the feed does not load or the date
// does not parse, and main then falls back to the synthetic network.
std::optional<Network> load_feed(const std::string& path, const std::string& date_text) {
  const auto t0 = Clock::now();
  auto loaded = pelmor_bench::load_feed(path);
  if (!loaded) return std::nullopt;
  auto& [feed, built] = *loaded;
  const auto date = pelmor_gtfs::service::parse_date(date_text);
  if (!date) {
    fmt::print(stderr, "invalid date {}\n", date_text);
    return std::nullopt;
  }
  Network n;
  n.label = std::filesystem::path(path).filename().string();
  // Only the timetable is moved out of built below; the calendar stays in place and is used here
  // for both days.
  n.services = built.calendar.active_on(*date);
  if (auto prev = pelmor_gtfs::service::previous_day(*date)) n.previous_services = built.calendar.active_on(*prev);
  const auto edges = station_footpaths(path, feed);
  n.timetable = std::move(built.timetable);
  // If from_edges rejects the edge list, the network is given no footpaths instead of failing the
  // load.
  auto tr = Transfers::from_edges(n.timetable.stop_count, edges);
  n.transfers = tr ? std::move(*tr) : Transfers::empty(n.timetable.stop_count);
  fmt::print("feed {} read in {:.2f} s: {} stops, {} patterns, {} trips, {} stop times, {} footpaths (transfers.txt), "
             "date {}\n",
             n.label, seconds_since(t0), n.timetable.stop_count, n.timetable.pattern_count(),
             n.timetable.trip_count(), n.timetable.stop_times.size(), n.transfers.size(), date_text);
  return n;
}

// A synthetic city: lines over a grid of stations, every 4-8 minutes from
// 05:00 to 25:00, with short footpaths between neighbouring stations.
Network synthetic() {
  // A fixed seed makes every run build the same grid, so timings and digests of the synthetic
  // network stay comparable between builds.
  std::mt19937_64 rng(42);
  // 38 x 38 gives 1,444 stations, and station (x, y) has index y * side + x.
  const std::uint32_t side = 38, stops = side * side;
  TimetableBuilder b(stops);
  auto uni = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
  std::uint32_t source = 0;
  // There are 60 lines of 30 stops each. Even lines step east and odd lines step north, wrapping
  // at the grid's edge, and on one step in five the other coordinate also moves on by one. For
  // example, a horizontal line at (37, 3) goes to (0, 3) and may then shift to (0, 4).
  for (std::uint32_t line = 0; line < 60; ++line) {
    std::vector<StopIdx> path;
    std::uint32_t x = uni(0, side - 1), y = uni(0, side - 1);
    const bool horizontal = line % 2 == 0;
    for (std::uint32_t i = 0; i < 30; ++i) {
      path.push_back(StopIdx(y * side + x));
      if (horizontal) x = (x + 1) % side; else y = (y + 1) % side;
      if (uni(0, 4) == 0) (horizontal ? y : x) = ((horizontal ? y : x) + 1) % side;
    }
    // Each line runs in both directions, and each direction is its own pattern tagged with the
    // line number. Each direction has its own headway of 240-480 s, and its first departure falls
    // within one headway after 05:00.
    for (int dir = 0; dir < 2; ++dir) {
      std::vector<StopIdx> stops_dir = path;
      if (dir) std::reverse(stops_dir.begin(), stops_dir.end());
      const auto pattern = b.add_pattern(stops_dir, line);
      const std::uint32_t headway = uni(240, 480);
      // Departures continue until just before 25:00 (90,000 s), so late trips carry service-day
      // times past 24:00.
      for (std::uint32_t start = 5 * 3600 + uni(0, headway); start < 25 * 3600; start += headway) {
        std::vector<StopTime> times;
        std::uint32_t t = start;
        for (std::size_t i = 0; i < stops_dir.size(); ++i) {
          if (i) t += 90 + (i * 37 + line) % 60;
          times.push_back(StopTime{t, t + 20});
          t += 20;
        }
        (void)b.add_trip(*pattern, std::move(times), source++, 0);
      }
    }
  }
  // Footpaths join each station to its east and north neighbour in both directions, at 240 s and
  // length 300.0 each. Unlike the lines, they do not wrap around the grid's edge.
  std::vector<Edge> edges;
  for (std::uint32_t s = 0; s < stops; ++s) {
    const std::uint32_t x = s % side, y = s / side;
    if (x + 1 < side) {
      edges.push_back(Edge{StopIdx(s), StopIdx(s + 1), 240, 300.0});
      edges.push_back(Edge{StopIdx(s + 1), StopIdx(s), 240, 300.0});
    }
    if (y + 1 < side) {
      edges.push_back(Edge{StopIdx(s), StopIdx(s + side), 240, 300.0});
      edges.push_back(Edge{StopIdx(s + side), StopIdx(s), 240, 300.0});
    }
  }
  Network n;
  n.label = "synthetic grid";
  n.timetable = std::move(b).finish();
  n.transfers = *Transfers::from_edges(stops, edges);
  // Both masks are one entry long with service 0 active, for the query day and for the previous
  // day.
  n.services = {true};
  n.previous_services = {true};
  fmt::print("synthetic network: {} stops, {} patterns, {} trips, {} footpaths\n", n.timetable.stop_count,
             n.timetable.pattern_count(), n.timetable.trip_count(), n.transfers.size());
  return n;
}

// Builds a request with one access entry at origin with zero access time, no egress, and the
// network's service masks. Callers then add further access or egress entries or change fields per
// variant.
Request make_request(const Network& n, std::uint32_t origin, std::uint32_t departure, std::uint8_t max_transfers) {
  Request r;
  r.access = {{StopIdx(origin), 0}};
  r.services = n.services;
  r.previous_services = n.previous_services;
  r.departure = departure;
  r.max_transfers = max_transfers;
  return r;
}

// Feeds the digest every round's arrival and best value and each stop's full label, so two builds
// agree only if every label matches. Each label kind adds its own fields. RideTransfer adds its
// transfer fields and then falls through to add the ride fields as well.
void add_search(Digest& d, const Search& s) {
  using pelmor_core::routers::raptor::search::Label;
  for (std::size_t k = 0; k < s.round_count(); ++k)
    for (std::uint32_t x = 0; x < s.stop_count(); ++x) {
      const StopIdx stop(x);
      d.add(s.arrival(k, stop));
      d.add(s.best(k, stop));
      const Label& l = s.label(k, stop);
      d.add(std::uint32_t(l.kind()));
      switch (l.kind()) {
        case Label::Kind::Unreached: break;
        case Label::Kind::Access: d.add(l.departure()); d.add(l.offset()); break;
        case Label::Kind::Transfer: d.add(l.from().value); d.add(l.seconds()); break;
        case Label::Kind::RideTransfer: d.add(l.from().value); d.add(l.seconds()); [[fallthrough]];
        case Label::Kind::Ride:
          d.add(l.trip().value); d.add(l.day_offset()); d.add(l.board()); d.add(l.alight());
          break;
      }
    }
}

// Builds queries base requests and runs them under nine variants. For each variant it prints three
// hashes: one over single runs, one over every fourth request rerun at six departures without a
// reset, and one over journey profiles at four departures. A final hash folds all the variant
// hashes together.
void digest(const Network& n, std::size_t queries) {
  const Timetable& tt = n.timetable;
  // Only stops that some pattern serves are picked as origins, extra access stops or egress stops.
  std::vector<std::uint32_t> origins;
  for (std::uint32_t s = 0; s < tt.stop_count; ++s)
    if (!tt.patterns_of(StopIdx(s)).empty()) origins.push_back(s);
  // Seed 11 fixes the base requests and the overtaking shuffle, so the digest of one build can be
  // compared with another's.
  std::mt19937_64 rng(11);
  auto pick = [&] { return StopIdx(origins[rng() % origins.size()]); };
  // Requests with one to three access entries (a repeated stop now and then)
  // and a few egress stops.
  std::vector<Request> base;
  for (std::size_t i = 0; i < queries; ++i) {
    // Departures fall anywhere in the first 26 hours (0 to 93,599 s) with max_transfers 7, and
    // each variant overrides the limit later.
    Request r = make_request(n, pick().value, std::uint32_t(rng() % (26 * 3600)), 7);
    const std::size_t extra = rng() % 3;
    for (std::size_t e = 0; e < extra; ++e)
      r.access.push_back({rng() % 4 == 0 ? r.access[0].first : pick(), std::uint32_t(rng() % 4) * 60});
    // Four egress stops are added with offsets of 0, 120 or 240 s, and the same stop may appear
    // more than once.
    for (int e = 0; e < 4; ++e) r.egress.push_back({pick(), std::uint32_t(rng() % 3) * 120});
    base.push_back(std::move(r));
  }
  // One exclusion set is shared by every request of the exclusion variants. It covers every 29th
  // stop, every 7th trip and every 5th route tag, each counted from 0.
  auto ex = std::make_shared<Exclusions>();
  ex->stops.assign(tt.stop_count, false);
  ex->trips.assign(tt.trip_count(), false);
  for (std::uint32_t s = 0; s < tt.stop_count; s += 29) ex->stops[s] = true;
  for (std::uint32_t t = 0; t < tt.trip_count(); t += 7) ex->trips[t] = true;
  std::uint32_t max_route = 0;
  // routes is sized one past the largest pattern tag, so every tag in the timetable indexes it.
  for (const auto r : tt.pattern_tag) max_route = std::max(max_route, r.value);
  ex->routes.assign(std::size_t(max_route) + 1, false);
  for (std::uint32_t r = 0; r <= max_route; r += 5) ex->routes[r] = true;
  // This copy of the footpaths differs from the plain set only in its shortcuts flag.
  Transfers shortcuts = n.transfers;
  shortcuts.shortcuts = true;
  // The same timetable with the stop times of every pattern's trips
  // shuffled, so that they overtake one another (no builder makes such a
  // timetable).
  Timetable overtaking = tt;
  // Within each pattern, whole rows of stops stop times are shuffled between trip slots,
  // Fisher-Yates style, from the last slot down. Each slot ends up with another trip's complete
  // times, so trips no longer follow their departure order.
  for (const auto pattern : overtaking.patterns()) {
    const std::size_t stops = overtaking.pattern_stop_count(pattern);
    const std::uint32_t trips = overtaking.end_trip(pattern).value - overtaking.first_trip(pattern).value;
    // pattern_stop_time_base indexes the pattern's first stop time, and its rows follow trip after
    // trip, stops entries each.
    StopTime* block = overtaking.stop_times.data() + overtaking.pattern_stop_time_base[pattern];
    for (std::uint32_t a = trips; a > 1; --a) {
      const std::uint32_t b = std::uint32_t(rng() % a);
      std::swap_ranges(block + (a - 1) * stops, block + a * stops, block + b * stops);
    }
  }
  // overtaking defaults to false, so entries that leave it out run on the ordered timetable.
  struct Variant {
    const char* name;
    bool shortcut, exclusions, no_previous_day;
    std::uint8_t max_transfers;
    bool overtaking = false;
  };
  const Variant variants[] = {
      {"plain footpaths", false, false, false, 7},        {"shortcut footpaths", true, false, false, 7},
      {"plain, exclusions", false, true, false, 7},       {"shortcut, exclusions", true, true, false, 7},
      {"plain, no previous day", false, false, true, 7}, {"plain, max_transfers 2", false, false, false, 2},
      {"shortcut, max_transfers 0", true, false, false, 0},
      {"plain, overtaking trips", false, false, false, 7, true},
      {"shortcut, overtaking, excl.", true, true, false, 7, true},
  };
  Digest all;
  for (const Variant& v : variants) {
    const Transfers& tr = v.shortcut ? shortcuts : n.transfers;
    const Timetable& table = v.overtaking ? overtaking : tt;
    // Each variant changes its own copy of the base requests, so its limits, exclusions and
    // cleared masks do not carry into the next variant.
    std::vector<Request> rqs = base;
    for (Request& r : rqs) {
      r.max_transfers = v.max_transfers;
      if (v.exclusions) r.exclusions = ex;
      // Every previous-day service is switched off while the mask keeps its size.
      if (v.no_previous_day) r.previous_services.assign(r.previous_services.size(), false);
    }
    Digest single, runs, journeys;
    std::optional<Search> slot;
    for (std::size_t i = 0; i < rqs.size(); ++i) {
      const Request& rq = rqs[i];
      // prepare_search fills or reuses the search held in slot for this table, footpath set and
      // request, before each run.
      prepare_search(slot, table, tr, rq);
      slot->run(rq.departure);
      add_search(single, *slot);
      // Every fourth request is also prepared once and run at 10, 8, 6, 4, 2 and 0 minutes after
      // its departure, latest first, without a reset in between. The state after each of those
      // runs goes into runs.
      if (i % 4 == 0) {  // departures latest first without reset
        prepare_search(slot, table, tr, rq);
        for (std::uint32_t m = 6; m-- > 0;) {
          slot->run(rq.departure + 120 * m);
          add_search(runs, *slot);
        }
        std::vector<std::uint32_t> deps;
        // Profiles take departures 15, 10, 5 and 0 minutes after the request's, and are computed
        // on a new Search rather than on slot.
        for (std::uint32_t m = 4; m-- > 0;) deps.push_back(rq.departure + 300 * m);
        add_journeys(journeys, Search(table, tr, rq).profile(deps));
      }
    }
    fmt::print("digest {:<28} single {:016x}  runs {:016x}  journeys {:016x}\n", v.name, single.h, runs.h, journeys.h);
    // Only the low 32 bits of each variant hash enter the combined hash.
    all.add(std::uint32_t(single.h)); all.add(std::uint32_t(runs.h)); all.add(std::uint32_t(journeys.h));
  }
  fmt::print("digest (all variants) {:016x}\n", all.h);
}

// Times four sections over at least the random requests built here. only_one_to_all returns after
// section 1, and reused_only returns even earlier, before the fresh-workspace timing.
void run(const Network& n, std::size_t queries, bool only_one_to_all, bool reused_only) {
  const Timetable& tt = n.timetable;
  std::vector<std::uint32_t> origins;  // stops served by some pattern
  for (std::uint32_t s = 0; s < tt.stop_count; ++s)
    if (!tt.patterns_of(StopIdx(s)).empty()) origins.push_back(s);
  // Seed 7 with departures from 06:00 (21,600 s) up to 16 hours later, all at max_transfers 7.
  std::mt19937_64 rng(7);
  std::vector<Request> requests;
  for (std::size_t i = 0; i < queries; ++i)
    requests.push_back(make_request(n, origins[rng() % origins.size()],
                                    6 * 3600 + std::uint32_t(rng() % (16 * 3600)), 7));

  // 1. One-to-all at one thread with a reused workspace.
  {
    std::optional<Search> slot;
    std::size_t reached = 0;
    // The first request is prepared and run once before the timed passes, so building the
    // workspace is not counted.
    prepare_search(slot, tt, n.transfers, requests[0]);
    slot->run(requests[0].departure);  // warm up
    double s = 1e300;  // best of three passes (the machine may be shared)
    for (int pass = 0; pass < 3; ++pass) {
      reached = 0;
      const auto t0 = Clock::now();
      for (const Request& rq : requests) {
        prepare_search(slot, tt, n.transfers, rq);
        slot->run(rq.departure);
        // A stop counts as reached when its best arrival is not 4294967295u, the largest
        // std::uint32_t. reached is reset at the start of each pass, so the printed average comes
        // from the last pass.
        for (std::uint32_t v : slot->best_arrivals()) reached += v != 4294967295u;
      }
      s = std::min(s, seconds_since(t0));
    }
    fmt::print("one-to-all, 1 thread, max_transfers 7: {:.1f} us/query over {} queries, best of 3 passes ({:.0f} "
               "stops reached on average)\n",
               s * 1e6 / double(queries), queries, double(reached) / double(queries));
    if (reused_only) return;
    const auto t1 = Clock::now();
    // The same requests are each run through a new Raptor and one_to_all. The figure therefore
    // includes setting up a workspace per call, and it is timed over a single pass.
    for (const Request& rq : requests) (void)Raptor{}.one_to_all(tt, n.transfers, rq);
    fmt::print("  Raptor::one_to_all (fresh workspace each call): {:.1f} us/query\n",
               seconds_since(t1) * 1e6 / double(queries));
  }

  if (only_one_to_all) return;

  // 2. All x all matrix at 08:00.
  {
    std::vector<Request> all;
    // One request per stop at 08:00, including stops that no pattern serves.
    for (std::uint32_t s = 0; s < tt.stop_count; ++s) all.push_back(make_request(n, s, 8 * 3600, 7));
    // Times the whole matrix inside an arena limited to threads workers. A row count that differs
    // from the request count aborts the program.
    auto matrix = [&](int threads) {
      tbb::task_arena arena(threads);
      double s = 0;
      arena.execute([&] {
        const auto t0 = Clock::now();
        const auto rows = Raptor{}.one_to_all_many_with_progress(tt, n.transfers, all, {});
        s = seconds_since(t0);
        if (rows.size() != all.size()) std::abort();
      });
      return s;
    };
    const int threads = tbb::info::default_concurrency();
    // An untimed run at full concurrency comes first, so neither timed run pays first-use costs.
    matrix(threads);  // warm up
    const double one = matrix(1), many = matrix(threads);
    fmt::print("all x all matrix ({} x {}): 1 thread {:.3f} s, {} threads {:.3f} s, speed-up {:.2f}\n",
               tt.stop_count, tt.stop_count, one, threads, many, one / many);
  }

  // 3. 60-minute window at one-minute marks vs 60 independent searches.
  {
    // At most 200 origins are used, the first of the random requests, each keeping its own
    // departure.
    const std::size_t origins_n = std::min<std::size_t>(200, requests.size());
    std::optional<Search> slot;
    std::vector<std::vector<std::uint32_t>> window_rows;
    window_rows.reserve(origins_n * 60);
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < origins_n; ++i) {
      // window_samples gives per-mark arrival rows for a 3,600 s window from the origin. The check
      // below reads mark m of origin i at window_rows[i * 60 + m].
      auto samples = pelmor_core::routers::raptor::matrices::window_samples(slot, tt, n.transfers, requests[i], 3600);
      for (auto& smp : samples) window_rows.push_back(std::move(smp.arrivals));
    }
    const double window = seconds_since(t0);
    std::size_t differing = 0;
    const auto t1 = Clock::now();
    for (std::size_t i = 0; i < origins_n; ++i)
      for (std::uint32_t m = 0; m < 60; ++m) {
        Request rq = requests[i];
        rq.departure += 60 * m;
        prepare_search(slot, tt, n.transfers, rq);
        slot->run(rq.departure);
        const auto best = slot->best_arrivals();
        const auto& w = window_rows[i * 60 + m];
        // Counts cells where the window's arrival for mark m differs from a fresh search departing
        // 60 * m s after the request's time.
        for (std::size_t s = 0; s < best.size(); ++s) differing += w[s] != best[s];
      }
    const double independent = seconds_since(t1);
    fmt::print("60-minute window, 60 marks: {:.1f} us/origin; 60 independent one-to-all: {:.1f} us/origin; "
               "ratio {:.2f}\n",
               window * 1e6 / double(origins_n), independent * 1e6 / double(origins_n), window / independent);
    // With plain footpaths a stop reached on foot is not walked on from, so an
    // arrival kept from a later mark can differ from a fresh search's.
    fmt::print("  cells where a mark differs from its independent search: {} of {}\n", differing,
               origins_n * 60 * std::size_t(tt.stop_count));
  }

  // 4. Workspace per worker.
  for (std::uint8_t mt : {std::uint8_t(7), std::uint8_t(255)}) {
    // The workspace size is read after one run from the first served stop at 08:00, once for each
    // transfer limit.
    const Request rq = make_request(n, origins[0], 8 * 3600, mt);
    Search s(tt, n.transfers, rq);
    s.run(rq.departure);
    fmt::print("search workspace per worker at max_transfers {}: {} bytes ({:.2f} MiB)\n", int(mt),
               s.workspace_bytes(), double(s.workspace_bytes()) / (1024.0 * 1024.0));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The default feed sits under PELMOR_SHARED_DATA, and its default date can be replaced with
  // --date.
  std::string path = std::string(PELMOR_SHARED_DATA) + "/gtfs/mta-subway.zip";
  std::string date = "2026-06-02";
  std::size_t queries = 2000;
  bool use_synthetic = false;
  bool only_one_to_all = false;
  bool want_digest = false;
  bool reused_only = false;
  // Any argument that is not a known flag becomes the feed path, and the last one wins. A --date
  // or --queries flag with no value after it is also taken as the path. --reused-only implies
  // --one-to-all-only.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--synthetic") use_synthetic = true;
    else if (a == "--one-to-all-only") only_one_to_all = true;
    else if (a == "--digest") want_digest = true;
    else if (a == "--reused-only") only_one_to_all = reused_only = true;
    else if (a == "--date" && i + 1 < argc) date = argv[++i];
    else if (a == "--queries" && i + 1 < argc) queries = std::strtoul(argv[++i], nullptr, 10);
    else path = std::string(a);
  }
  std::optional<Network> n;
  // A missing file or a failed load (feed or date) falls back to the synthetic grid. --synthetic
  // skips the load and the message.
  if (!use_synthetic && std::filesystem::exists(path)) n = load_feed(path, date);
  if (!n) {
    if (!use_synthetic) fmt::print("feed {} not available; using the synthetic network\n", path);
    n = synthetic();
  }
  if (want_digest)
    digest(*n, queries);
  else
    run(*n, std::max<std::size_t>(queries, 1000), only_one_to_all, reused_only);
  return 0;
}
