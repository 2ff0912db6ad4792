// Trip-based routing (TBTR) against RAPTOR on a real feed (default: the MTA
// subway feed of the shared data with the station transfers of
// transfers.txt, closed, as footpaths), all figures measured in this one run.
//
//   tbtr_bench [feed.zip] [--date YYYY-MM-DD] [--queries N] [--no-footpaths]
//
// --no-footpaths runs both engines without footpaths, which shows what
// boarding after walks (at query time in the trip-based search) costs.
//
// Every time is the best of three passes that alternate the two engines.
// Prints: transfer-set generation on all cores against one all-stops x
// all-stops RAPTOR matrix on all cores (seconds, transfers kept, ratio); what
// an engine around a set builds (ms for the day view and the engine);
// one-to-all at one thread over the same random queries (µs per query,
// ratio); the all x all matrix on all cores (ratio); a 60-minute percentile
// window for a sample of origins on all cores (ratio); the transfer set's
// memory in bytes per transfer and in total.
#include <fmt/format.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/raptor/search.hpp"
#include "pelmor_core/routers/tbtr/engine.hpp"
#include "pelmor_core/routers/tbtr/search.hpp"

namespace {

using pelmor_bench::Clock;
using pelmor_bench::seconds_since;
using pelmor_core::routers::raptor::Raptor;
using pelmor_core::routers::raptor::search::prepare_search;
using pelmor_core::routers::raptor::search::Search;
using pelmor_core::routers::router::Request;
using pelmor_core::routers::router::StopOffset;
using pelmor_core::routers::tbtr::engine::TbtrEngine;
using pelmor_core::routers::tbtr::engine::Workspace;
using pelmor_core::timetable::StopIdx;
using pelmor_core::transfers::Transfers;

constexpr std::uint8_t kMaxTransfers = 7;
constexpr std::uint32_t kMatrixDeparture = 8 * 3600;

Request make_request(const pelmor_bench::DayServices& day, StopIdx origin, std::uint32_t departure) {
  return pelmor_bench::origin_request(day, origin, departure, kMaxTransfers);
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = pelmor_bench::default_feed_path(), date = "2026-09-15";
  std::size_t queries = 1000;
  bool walks = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--date" && i + 1 < argc) date = argv[++i];
    else if (a == "--queries" && i + 1 < argc) queries = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--no-footpaths") walks = false;
    else path = a;
  }
  auto loaded = pelmor_bench::load_feed(path);
  if (!loaded) return 1;
  const auto day = pelmor_bench::services_on(loaded->built.calendar, date);
  if (!day) return 1;
  const auto& tt = loaded->built.timetable;
  const auto edges = walks ? pelmor_bench::close_footpaths(tt.stop_count, pelmor_bench::station_footpaths(path, loaded->feed))
                           : std::vector<pelmor_core::transfers::Edge>{};
  auto built = Transfers::from_edges(tt.stop_count, edges);
  const Transfers transfers = built ? std::move(*built) : Transfers::empty(tt.stop_count);
  const int cores = tbb::info::default_concurrency();
  fmt::print("feed {}: {} stops, {} patterns, {} trips, {} footpaths, date {}, {} cores\n", path, tt.stop_count,
             tt.pattern_count(), tt.trip_count(), transfers.size(), date, cores);

  // 1. Transfer-set generation vs one all x all RAPTOR matrix, all cores.
  std::vector<Request> all;
  for (const StopIdx s : tt.stops()) all.push_back(make_request(*day, s, kMatrixDeparture));
  double raptor_matrix = 1e300, generation = 1e300;
  pelmor_core::routers::tbtr::engine::TbtrResult<pelmor_core::routers::tbtr::set::TransferSet> set;
  auto t0 = Clock::now();
  for (int pass = 0; pass < 3; ++pass) {
    t0 = Clock::now();
    const auto raptor_rows = Raptor{}.one_to_all_many_with_progress(tt, transfers, all, {});
    raptor_matrix = std::min(raptor_matrix, seconds_since(t0));
    t0 = Clock::now();
    set = TbtrEngine::transfers_for_date(tt, day->services, day->previous_services);
    generation = std::min(generation, seconds_since(t0));
  }
  if (!set) {
    fmt::print(stderr, "{}\n", set.error().message());
    return 1;
  }
  const std::size_t kept = set->transfers.size();
  fmt::print("transfer set: {:.3f} s, {} transfers kept; RAPTOR all x all matrix {:.3f} s; ratio {:.2f} (goal <= 6)\n",
             generation, kept, raptor_matrix, generation / raptor_matrix);
  const std::size_t bytes = set->memory_bytes();
  auto view = pelmor_core::routers::tbtr::view::DayView::for_date(tt, day->services, day->previous_services);
  const TbtrEngine engine = TbtrEngine::build_engine(tt, transfers, std::move(view), std::move(*set));
  {
    // What an engine on a date builds besides its set: the day view, then the
    // engine with the view's line table (made once for the network's stored
    // set and shared by its queries), best of 200.
    double view_ms = 1e300, engine_ms = 1e300;
    for (int i = 0; i < 200; ++i) {
      t0 = Clock::now();
      auto v = pelmor_core::routers::tbtr::view::DayView::for_date(tt, day->services, day->previous_services);
      view_ms = std::min(view_ms, seconds_since(t0) * 1e3);
      t0 = Clock::now();
      const TbtrEngine e = TbtrEngine::build_engine(tt, transfers, std::move(v), engine.transfer_set());
      engine_ms = std::min(engine_ms, seconds_since(t0) * 1e3);
    }
    fmt::print("engine around a set: day view {:.3f} ms, then the engine {:.3f} ms (once per stored date)\n",
               view_ms, engine_ms);
  }

  // 2. One-to-all, one thread, the same random queries.
  std::mt19937_64 rng(7);
  std::vector<Request> sample;
  for (std::size_t q = 0; q < queries; ++q)
    sample.push_back(make_request(*day, StopIdx(std::uniform_int_distribution<std::uint32_t>(0, tt.stop_count - 1)(rng)),
                                  std::uniform_int_distribution<std::uint32_t>(6 * 3600, 22 * 3600)(rng)));
  // Best of three alternating passes, so that load from elsewhere on the
  // machine weighs on both engines alike.
  std::size_t checksum_r = 0, checksum_t = 0;
  double raptor_one = 1e300, tbtr_one = 1e300;
  std::optional<Search> slot;
  Workspace ws;
  for (int pass = 0; pass < 3; ++pass) {
    checksum_r = checksum_t = 0;
    t0 = Clock::now();
    for (const Request& rq : sample) {
      prepare_search(slot, tt, transfers, rq);
      slot->run(rq.departure);
      for (std::uint32_t b : slot->best_arrivals()) checksum_r += b != pelmor_core::routers::router::UNREACHED;
    }
    raptor_one = std::min(raptor_one, seconds_since(t0) / double(queries) * 1e6);
    t0 = Clock::now();
    for (const Request& rq : sample) {
      ws.prepare(engine, std::size_t(kMaxTransfers) + 1, false);
      ws.run(rq.departure, rq.access);
      for (const StopIdx s : tt.stops()) checksum_t += ws.best(s) != pelmor_core::routers::router::UNREACHED;
    }
    tbtr_one = std::min(tbtr_one, seconds_since(t0) / double(queries) * 1e6);
  }
  fmt::print("one-to-all, one thread, {} queries: TBTR {:.1f} µs, RAPTOR {:.1f} µs per query; ratio {:.2f} (goal <= "
             "0.6){}\n",
             queries, tbtr_one, raptor_one, tbtr_one / raptor_one,
             checksum_r == checksum_t ? "" : " (reached counts differ!)");

  // 3. All x all matrix, all cores (best of three alternating passes).
  std::vector<std::vector<StopOffset>> seeds;
  for (const Request& rq : all) seeds.push_back(rq.access);
  double tbtr_matrix = 1e300, raptor_matrix2 = 1e300;
  bool same = true;
  for (int pass = 0; pass < 3; ++pass) {
    t0 = Clock::now();
    const auto tbtr_rows = engine.one_to_all_many_with_progress(kMatrixDeparture, seeds, kMaxTransfers, {});
    tbtr_matrix = std::min(tbtr_matrix, seconds_since(t0));
    t0 = Clock::now();
    const auto raptor_rows2 = Raptor{}.one_to_all_many_with_progress(tt, transfers, all, {});
    raptor_matrix2 = std::min(raptor_matrix2, seconds_since(t0));
    same = same && tbtr_rows && *tbtr_rows == raptor_rows2;
  }
  fmt::print("all x all matrix, all cores: TBTR {:.3f} s, RAPTOR {:.3f} s; ratio {:.2f} (goal <= 0.6); {}\n",
             tbtr_matrix, raptor_matrix2, tbtr_matrix / raptor_matrix2, same ? "identical" : "DIFFERENT");

  // 4. 60-minute percentile window for every 8th stop, all cores.
  std::vector<Request> origins;
  for (std::uint32_t s = 0; s < tt.stop_count; s += 8) origins.push_back(make_request(*day, StopIdx(s), kMatrixDeparture));
  const std::vector<double> percentiles = {10, 50, 90};
  double tbtr_window = 1e300, raptor_window = 1e300;
  bool same_p = true;
  for (int pass = 0; pass < 3; ++pass) {
    t0 = Clock::now();
    const auto tbtr_p = engine.percentile_matrix_with_progress(origins, 3600, tt.stop_count, percentiles, {});
    tbtr_window = std::min(tbtr_window, seconds_since(t0));
    t0 = Clock::now();
    const auto raptor_p =
        Raptor{}.percentile_matrix_with_progress(tt, transfers, origins, 3600, tt.stop_count, percentiles, {});
    raptor_window = std::min(raptor_window, seconds_since(t0));
    same_p = same_p && tbtr_p && *tbtr_p == raptor_p;
  }
  fmt::print("60-minute percentiles, {} origins, all cores: TBTR {:.3f} s, RAPTOR {:.3f} s; ratio {:.2f}; {}\n",
             origins.size(), tbtr_window, raptor_window, tbtr_window / raptor_window,
             same_p ? "identical" : "DIFFERENT");

  // 5. Memory.
  fmt::print("transfer set memory: {} bytes in total, {:.2f} bytes per transfer\n", bytes,
             kept ? double(bytes) / double(kept) : 0.0);
  return 0;
}
