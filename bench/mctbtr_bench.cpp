// McTBTR against McRAPTOR on a real feed (default: the MTA subway feed of the
// shared data with the station transfers of transfers.txt as footpaths and
// per-trip emission factors by route type over geodesic stop distances), all
// figures measured in this one run.
//
//   mctbtr_bench [feed.zip] [--date YYYY-MM-DD] [--queries N] [--matrix N]
//
// Prints: the multi-criteria transfer set's seconds on all cores against the
// time-only TBTR set's; one-to-all at one thread over the same random
// queries (µs per query for McTBTR and McRAPTOR with reused workspaces, best
// of three alternating passes, and the ratio); an N x N frontier matrix over
// a one-hour window on all cores, McTBTR against McRAPTOR, with the journeys
// each returns.
#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "bench_emissions.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "pelmor_core/routers/mc/search.hpp"
#include "pelmor_core/routers/mctbtr/engine.hpp"
#include "pelmor_core/routers/mctbtr/matrices.hpp"
#include "pelmor_core/routers/tbtr/set.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"

namespace {

using pelmor_bench::Clock;
using pelmor_bench::seconds_since;
using pelmor_core::routers::router::Request;
using pelmor_core::routers::tbtr::view::DayView;
using pelmor_core::timetable::StopIdx;
using pelmor_core::timetable::Timetable;
using pelmor_core::transfers::Transfers;
namespace mc = pelmor_core::routers::mc;
namespace mctbtr = pelmor_core::routers::mctbtr;

std::size_t journey_count(const std::vector<std::vector<std::vector<pelmor_core::journey::Journey>>>& m) {
  std::size_t n = 0;
  for (const auto& lists : m)
    for (const auto& list : lists) n += list.size();
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  auto run = pelmor_bench::mc_run(argc, argv);
  if (!run) return 1;
  const Timetable& tt = run->timetable();
  const auto& [path, date, queries, matrix, loaded, day, transfers, factors, distances, view, origins, requests,
               rng] = *run;

  // 1. Transfer sets on all cores.
  auto t0 = Clock::now();
  const auto time_only = pelmor_core::routers::tbtr::set::TransferSet::for_view(tt, view, transfers);
  const double t_tbtr = seconds_since(t0);
  t0 = Clock::now();
  const auto set = mctbtr::set::transfer_set(view, tt, distances, factors);
  const double t_set = seconds_since(t0);
  fmt::print("transfer sets, all cores: multi-criteria {:.2f} s ({} transfers), time-only {:.2f} s ({} transfers); "
             "ratio {:.2f}x\n",
             t_set, set.transfers.size(), t_tbtr, time_only.transfers.size(), t_set / t_tbtr);
  const auto engine = mctbtr::engine::McTbtrEngine::with_set(tt, transfers, distances, factors, day.services,
                                                             day.previous_services, set);

  // 2. One-to-all at one thread, best of three alternating passes.
  const mc::search::Context context = mc::search::Context::build(view, tt, transfers, distances, factors);
  mc::search::Search mcs;
  mctbtr::engine::PassWorkspace workspace;
  double t_mc = 1e300, t_tb = 1e300;
  std::size_t segments = 0;
  for (int pass = 0; pass < 3; ++pass) {
    t0 = Clock::now();
    for (const Request& rq : requests) {
      mcs.start(context, mc::search::Settings{25.0, 0, {}, nullptr});
      mcs.pass(rq, rq.departure);
    }
    t_mc = std::min(t_mc, seconds_since(t0));
    t0 = Clock::now();
    segments = 0;
    for (const Request& rq : requests) {
      mctbtr::stats::SearchStats stats;
      segments += engine.passes(rq, std::span(&rq.departure, 1), {}, 25.0, nullptr, nullptr, stats, workspace)
                      .segments.size();
    }
    t_tb = std::min(t_tb, seconds_since(t0));
  }
  const auto us = [&](double seconds) { return seconds * 1e6 / double(queries); };
  fmt::print("one-to-all, 1 thread, max_transfers 7, {} queries: McTBTR {:.1f} us/query ({:.0f} segments), "
             "McRAPTOR {:.1f} us/query; ratio {:.2f}x (goal <= 0.5x)\n",
             queries, us(t_tb), double(segments) / double(queries), us(t_mc), t_tb / t_mc);

  // 3. Frontier matrix on all cores.
  if (matrix > 0) {
    const auto [rows, targets] = run->matrix_batch();
    const mc::products::Inputs in{view, tt, transfers, distances, factors, 25.0};
    const mc::products::Destinations dest{targets, {}, false, targets.size()};
    t0 = Clock::now();
    const auto by_mc = mc::products::frontier_matrix_with_progress(in, rows, dest, 3600, std::nullopt, {});
    const double s_mc = seconds_since(t0);
    t0 = Clock::now();
    const auto by_tb = mctbtr::matrices::frontier_matrix_with_progress(engine, rows, targets, 25.0, {}, false,
                                                                       targets.size(), 3600, std::nullopt, {});
    const double s_tb = seconds_since(t0);
    if (!by_mc || !by_tb) return 1;
    fmt::print("{} x {} frontier matrix, 60-minute window, all cores: McTBTR {:.2f} s ({} journeys), McRAPTOR {:.2f} "
               "s ({} journeys); ratio {:.2f}x (goal <= 0.5x)\n",
               rows.size(), targets.size(), s_tb, journey_count(*by_tb), s_mc, journey_count(*by_mc), s_tb / s_mc);
  }
  return 0;
}
