// McRAPTOR against RAPTOR on a real feed (default: the MTA subway feed of the
// shared data with the station transfers of transfers.txt as footpaths and
// per-trip emission factors by route type over geodesic stop distances), all
// figures measured in this one run.
//
//   mcraptor_bench [feed.zip] [--date YYYY-MM-DD] [--queries N] [--matrix N] [--digest]
//
// Prints: one-to-all at one thread over the same random queries (µs per
// query for McRAPTOR and RAPTOR with reused workspaces, best of three
// alternating passes, and the ratio; beside them RAPTOR with a fresh
// workspace per query and McRAPTOR with a single emissions bucket), with a
// check that no McRAPTOR bag's earliest arrival is later than RAPTOR's; the
// search workspace per worker at max_transfers 7 and 255; an N x N frontier
// matrix over a one-hour window at 8 threads against 1 thread.
//
// --digest prints instead one hash per search variant (bucket sizes, egress
// with target pruning over several passes, slack, penalties, exclusions,
// operation counting, transfer limits) over the label store, the bags, the
// destination bag and the counters, and hashes of frontier matrices and
// profiles, so that two builds of the engine can be compared result for result.
#include <fmt/format.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "bench_digest.hpp"
#include "bench_emissions.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "pelmor_core/routers/mc/search.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/raptor/search.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"

namespace {

using pelmor_bench::Clock;
using pelmor_bench::seconds_since;
using pelmor_core::geometry::TripDistances;
using pelmor_core::geometry::TripGeometry;
using pelmor_core::routers::router::Request;
using pelmor_core::routers::tbtr::view::DayView;
using pelmor_core::timetable::StopIdx;
using pelmor_core::timetable::Timetable;
using pelmor_core::transfers::Transfers;
namespace mc = pelmor_core::routers::mc;
namespace raptor = pelmor_core::routers::raptor;
using pelmor_bench::Digest;
using pelmor_bench::stop_distances;

// Everything a search leaves: its labels in store order, each bag as a set,
// the destination bag in order, and the counters without the phase timers.
void add_search(Digest& d, const mc::search::Search& s, const Timetable& tt) {
  d.add(std::uint32_t(s.labels().size()));
  for (const mc::search::Label& l : s.labels()) {
    d.add_double(l.grams);
    d.add(l.arrival); d.add(l.stop); d.add(l.departure); d.add(l.added); d.add(l.parent);
    d.add(l.trip_or_seconds); d.add(l.board); d.add(l.alight); d.add(std::uint32_t(l.link));
  }
  std::vector<mc::bag::Entry> entries;
  for (const StopIdx stop : tt.stops()) {
    const auto bag = s.bag(stop);
    entries.assign(bag.begin(), bag.end());
    std::sort(entries.begin(), entries.end(), [](const mc::bag::Entry& a, const mc::bag::Entry& b) {
      if (a.arrival != b.arrival) return a.arrival < b.arrival;
      if (a.bucket != b.bucket) return a.bucket < b.bucket;
      if (a.round != b.round) return a.round < b.round;
      if (a.added != b.added) return a.added < b.added;
      return std::strong_order(a.grams, b.grams) < 0;
    });
    d.add(std::uint32_t(entries.size()));
    for (const mc::bag::Entry& e : entries) {
      d.add64(std::uint64_t(e.bucket)); d.add_double(e.grams);
      d.add(e.arrival); d.add(e.added); d.add(e.round); d.add(e.kind);
    }
  }
  for (const mc::destinations::Arrived& a : s.destination().entries()) {
    d.add64(std::uint64_t(a.bucket)); d.add_double(a.grams);
    d.add(a.departure); d.add(a.arrival); d.add(a.added); d.add(a.label);
  }
  mc::stats::McRaptorStats counts = s.stats();
  counts.access = counts.queue_collect = counts.route_scan = counts.footpath = counts.sink = 0;
  for (const char c : counts.line("digest")) d.add(std::uint32_t(c));
}

void digest(pelmor_bench::McRun& run) {
  const Timetable& tt = run.timetable();
  const mc::search::Context context = mc::search::Context::build(run.view, tt, run.transfers, run.distances,
                                                                 run.factors);
  std::mt19937_64 rng(11);
  const auto pick = [&] { return run.origins[rng() % run.origins.size()]; };
  const std::size_t n = std::min<std::size_t>(run.requests.size(), 200);
  std::vector<Request> with_egress;
  for (std::size_t i = 0; i < n; ++i) {
    Request r = run.requests[i];
    for (int e = 0; e < 4; ++e) r.egress.push_back({pick(), std::uint32_t(rng() % 3) * 120});
    with_egress.push_back(std::move(r));
  }
  std::uint32_t max_route = 0;
  for (const auto r : tt.pattern_tag) max_route = std::max(max_route, r.value);
  std::vector<std::uint32_t> penalties(std::size_t(max_route) + 1, 0);
  for (std::uint32_t r = 0; r <= max_route; r += 3) penalties[r] = 240;
  for (std::uint32_t r = 1; r <= max_route; r += 13) penalties[r] = 4294967295u;
  auto ex = std::make_shared<pelmor_core::routers::router::Exclusions>();
  ex->stops.assign(tt.stop_count, false);
  ex->trips.assign(tt.trip_count(), false);
  ex->routes.assign(std::size_t(max_route) + 1, false);
  for (std::uint32_t s = 0; s < tt.stop_count; s += 29) ex->stops[s] = true;
  for (std::uint32_t t = 0; t < tt.trip_count(); t += 7) ex->trips[t] = true;
  for (std::uint32_t r = 2; r <= max_route; r += 11) ex->routes[r] = true;

  struct Variant {
    const char* name;
    double bucket;
    std::uint32_t slack;
    bool penalties, exclusions, egress, counting;
    int passes;
    std::uint8_t max_transfers;
  };
  const Variant variants[] = {
      {"plain 25 g", 25.0, 0, false, false, false, false, 1, 7},
      {"plain one bucket", 1e12, 0, false, false, false, false, 1, 7},
      {"plain 1 g", 1.0, 0, false, false, false, false, 1, 7},
      {"plain, counting", 25.0, 0, false, false, false, true, 1, 7},
      {"plain, egress, 3 passes", 25.0, 0, false, false, true, false, 3, 7},
      {"plain, exclusions, egress", 25.0, 0, false, true, true, false, 2, 7},
      {"plain, max_transfers 2", 25.0, 0, false, false, false, false, 1, 2},
      {"penalties", 25.0, 0, true, false, false, false, 1, 7},
      {"slack 120, penalties, egress", 25.0, 120, true, false, true, false, 2, 7},
      {"slack 300, exclusions, count.", 10.0, 300, false, true, true, true, 2, 7},
  };
  Digest all;
  mc::search::Search search;
  for (const Variant& v : variants) {
    if (v.counting) setenv("PELMOR_MCRAPTOR_PROF_OPS", "1", 1);
    Digest d;
    for (std::size_t i = 0; i < n; ++i) {
      const Request& rq = v.egress ? with_egress[i] : run.requests[i];
      Request copy = rq;
      copy.max_transfers = v.max_transfers;
      search.start(context, mc::search::Settings{v.bucket, v.slack,
                                                 v.penalties ? std::span<const std::uint32_t>(penalties)
                                                             : std::span<const std::uint32_t>{},
                                                 v.exclusions ? ex.get() : nullptr});
      for (int p = v.passes; p-- > 0;) search.pass(copy, copy.departure + 300 * std::uint32_t(p));
      add_search(d, search, tt);
    }
    if (v.counting) unsetenv("PELMOR_MCRAPTOR_PROF_OPS");
    fmt::print("digest {:<32} {:016x}\n", v.name, d.h);
    all.add64(d.h);
  }

  // Frontier matrices, with and without max_slower, and profiles with options.
  std::vector<Request> rows;
  std::vector<StopIdx> targets;
  for (std::size_t i = 0; i < 40; ++i) {
    rows.push_back(pelmor_bench::origin_request(run.day, pick(), 7 * 3600 + std::uint32_t(rng() % (10 * 3600)), 7));
    targets.push_back(pick());
  }
  const mc::products::Inputs in{run.view, tt, run.transfers, run.distances, run.factors, 25.0};
  const mc::products::Destinations dest{targets, {}, false, targets.size()};
  for (const std::optional<std::uint32_t> slower : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{600}}) {
    Digest d;
    const auto r = mc::products::frontier_matrix_with_progress(in, rows, dest, 1800, slower, {});
    if (r)
      for (const auto& lists : *r)
        for (const auto& list : lists) pelmor_bench::add_journeys(d, list);
    fmt::print("digest frontier matrix 40 x 40{:<10} {:016x}\n", slower ? ", slower" : "", d.h);
    all.add64(d.h);
  }
  Digest profiles;
  for (std::size_t i = 0; i < 40; ++i) {
    Request rq = rows[i];
    rq.egress = {{targets[i], 0}, {targets[(i + 1) % targets.size()], 180}};
    if (i % 2) rq.exclusions = ex;
    std::vector<std::uint32_t> deps;
    for (std::uint32_t m = 6; m-- > 0;) deps.push_back(rq.departure + 300 * m);
    mc::products::ProfileOptions options;
    options.slack = i % 3 == 0 ? 0 : 180;
    if (i % 4 == 1) options.max_options = 3;
    if (i % 5 < 2) options.route_penalties = penalties;
    if (i % 6 == 2) options.max_slower = 900;
    const auto r = mc::products::profile(in, rq, deps, options);
    if (r) pelmor_bench::add_journeys(profiles, *r);
  }
  fmt::print("digest {:<32} {:016x}\n", "profiles", profiles.h);
  all.add64(profiles.h);
  fmt::print("digest (all variants) {:016x}\n", all.h);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  bool want_digest = false;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--digest") want_digest = true;
    else args.push_back(argv[i]);
  }
  auto run = pelmor_bench::mc_run(int(args.size()), args.data());
  if (!run) return 1;
  if (want_digest) {
    digest(*run);
    return 0;
  }
  const Timetable& tt = run->timetable();
  const auto& [path, date, queries, matrix, loaded, day, transfers, factors, distances, view, origins, requests,
               rng] = *run;

  // 1. One-to-all at one thread, reused workspaces, best of three alternating passes.
  const mc::search::Context context = mc::search::Context::build(view, tt, transfers, distances, factors);
  mc::search::Search mcs;
  std::optional<raptor::search::Search> slot;
  double t_mc = 1e300, t_raptor = 1e300, t_fresh = 1e300, t_coarse = 1e300;
  std::size_t labels = 0, coarse_labels = 0, later = 0, earlier = 0;
  for (int pass = 0; pass < 3; ++pass) {
    auto t0 = Clock::now();
    for (const Request& rq : requests) {
      raptor::search::prepare_search(slot, tt, transfers, rq);
      slot->run(rq.departure);
    }
    t_raptor = std::min(t_raptor, seconds_since(t0));
    t0 = Clock::now();
    labels = 0;
    for (const Request& rq : requests) {
      mcs.start(context, mc::search::Settings{25.0, 0, {}, nullptr});
      mcs.pass(rq, rq.departure);
      labels += mcs.labels().size();
    }
    t_mc = std::min(t_mc, seconds_since(t0));
    t0 = Clock::now();
    for (const Request& rq : requests) (void)raptor::Raptor{}.one_to_all(tt, transfers, rq);
    t_fresh = std::min(t_fresh, seconds_since(t0));
    t0 = Clock::now();
    coarse_labels = 0;
    for (const Request& rq : requests) {  // one bucket for all grams: arrival and rides only
      mcs.start(context, mc::search::Settings{1e12, 0, {}, nullptr});
      mcs.pass(rq, rq.departure);
      coarse_labels += mcs.labels().size();
    }
    t_coarse = std::min(t_coarse, seconds_since(t0));
  }
  for (std::size_t i = 0; i < std::min<std::size_t>(requests.size(), 100); ++i) {
    const Request& rq = requests[i];
    raptor::search::prepare_search(slot, tt, transfers, rq);
    slot->run(rq.departure);
    mcs.start(context, mc::search::Settings{25.0, 0, {}, nullptr});
    mcs.pass(rq, rq.departure);
    const auto best = slot->best_arrivals();
    for (const StopIdx s : tt.stops()) {
      std::uint32_t earliest = 4294967295u;
      for (const auto& e : mcs.bag(s)) earliest = std::min(earliest, e.arrival);
      later += earliest > best[s.value];
      earlier += earliest < best[s.value];
    }
  }
  const auto us = [&](double seconds) { return seconds * 1e6 / double(queries); };
  fmt::print("one-to-all, 1 thread, max_transfers 7, {} queries: McRAPTOR (25 g buckets) {:.1f} us/query ({:.0f} "
             "labels), RAPTOR {:.1f} us/query; ratio {:.2f}x (goal <= 7.5x)\n",
             queries, us(t_mc), double(labels) / double(queries), us(t_raptor), t_mc / t_raptor);
  fmt::print("  RAPTOR with a fresh workspace per query (Raptor::one_to_all) {:.1f} us/query: McRAPTOR ratio {:.2f}x\n",
             us(t_fresh), t_mc / t_fresh);
  fmt::print("  McRAPTOR with one bucket for all grams (arrival and rides only) {:.1f} us/query ({:.0f} labels): "
             "{:.2f}x RAPTOR\n",
             us(t_coarse), double(coarse_labels) / double(queries), t_coarse / t_raptor);
  // A ride arrival that is no earliest arrival is still walked on from when its
  // bag keeps it (fewer grams or rides), so on footpaths that are not
  // transitive McRAPTOR may reach a stop earlier than RAPTOR, never later.
  fmt::print("  earliest arrivals over 100 queries x {} stops: {} later than RAPTOR (must be 0), {} earlier\n",
             tt.stop_count, later, earlier);

  // 2. Workspace per worker.
  for (const std::uint8_t limit : {std::uint8_t(7), std::uint8_t(255)}) {
    mc::search::Search fresh;
    std::size_t most = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(requests.size(), 200); ++i) {
      Request rq = requests[i];
      rq.max_transfers = limit;
      fresh.start(context, mc::search::Settings{25.0, 0, {}, nullptr});
      fresh.pass(rq, rq.departure);
      most = std::max(most, fresh.workspace_bytes());
    }
    fmt::print("McRAPTOR workspace per worker at max_transfers {}: {:.2f} MiB after 200 queries\n", limit,
               double(most) / (1 << 20));
  }

  // 3. Frontier matrix, 8 threads against 1.
  if (matrix > 0) {
    const auto [rows, targets] = run->matrix_batch();
    const mc::products::Inputs in{view, tt, transfers, distances, factors, 25.0};
    const mc::products::Destinations dest{targets, {}, false, targets.size()};
    double seconds[2] = {0, 0};
    std::size_t journeys = 0;
    for (int k = 0; k < 2; ++k) {
      tbb::task_arena arena(k == 0 ? 1 : 8);
      const auto t0 = Clock::now();
      arena.execute([&] {
        auto r = mc::products::frontier_matrix_with_progress(in, rows, dest, 3600, std::nullopt, {});
        journeys = 0;
        if (r)
          for (const auto& lists : *r)
            for (const auto& list : lists) journeys += list.size();
      });
      seconds[k] = seconds_since(t0);
    }
    fmt::print("{} x {} frontier matrix, 60-minute window: 1 thread {:.2f} s, 8 threads {:.2f} s, speed-up {:.2f}x "
               "(goal >= 6.5x), {} journeys\n",
               rows.size(), targets.size(), seconds[0], seconds[1], seconds[0] / seconds[1], journeys);
  }
  return 0;
}
