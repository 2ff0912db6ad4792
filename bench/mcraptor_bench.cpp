// McRAPTOR against RAPTOR on a real feed (default: the MTA subway feed of the
// shared data with the station transfers of transfers.txt as footpaths and
// per-trip emission factors by route type over geodesic stop distances), all
// figures measured in this one run.
//
//   mcraptor_bench [feed.zip] [--date YYYY-MM-DD] [--queries N] [--matrix N]
//
// Prints: one-to-all at one thread over the same random queries (µs per
// query for McRAPTOR and RAPTOR with reused workspaces, best of three
// alternating passes, and the ratio; beside them RAPTOR with a fresh
// workspace per query and McRAPTOR with a single emissions bucket), with a
// check that no McRAPTOR bag's earliest arrival is later than RAPTOR's; the
// search workspace per worker at max_transfers 7 and 255; an N x N frontier
// matrix over a one-hour window at 8 threads against 1 thread.
#include <fmt/format.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_common.hpp"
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
using pelmor_bench::stop_distances;

}  // namespace

int main(int argc, char** argv) {
  auto run = pelmor_bench::mc_run(argc, argv);
  if (!run) return 1;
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
