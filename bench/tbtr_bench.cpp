// Trip-based routing (TBTR) against RAPTOR on a real feed (default: the MTA
// subway feed of the shared data with the station transfers of
// transfers.txt, closed, as footpaths), all figures measured in this one run,
// for both kinds of transfer set: transfers at the alighting stop only
// (searches board after walks themselves) and, when the footpaths are closed,
// transfers generated over the footpaths (searches board after walks
// through the set).
//
//   tbtr_bench [feed.zip] [--date YYYY-MM-DD] [--queries N] [--no-footpaths]
//
// --no-footpaths runs both engines without footpaths (one kind of set only).
//
// Every time is the best of three passes that alternate the engines.
// Prints: transfer-set generation on all cores against one all-stops x
// all-stops RAPTOR matrix on all cores (seconds, transfers kept, ratio), per
// kind; one-to-all at one thread over the same random queries (µs per query,
// ratio); the all x all matrix on all cores (ratio); a 60-minute percentile
// window for a sample of origins on all cores (ratio); each set's memory in
// bytes per transfer and in total.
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

  using pelmor_core::routers::tbtr::set::SetKind;
  using pelmor_core::routers::tbtr::set::TransferSet;
  using pelmor_core::routers::tbtr::view::DayView;
  std::vector<SetKind> kinds = {SetKind::AtStops};
  if (TbtrEngine::sets_over(transfers)) kinds.push_back(SetKind::OverFootpaths);
  const auto kind_name = [](SetKind k) { return k == SetKind::AtStops ? "at stops" : "over footpaths"; };
  const Transfers none = Transfers::empty(tt.stop_count);

  // 1. Transfer-set generation vs one all x all RAPTOR matrix, all cores.
  std::vector<Request> all;
  for (const StopIdx s : tt.stops()) all.push_back(make_request(*day, s, kMatrixDeparture));
  double raptor_matrix = 1e300;
  std::vector<double> generation(kinds.size(), 1e300);
  std::vector<TransferSet> sets(kinds.size());
  auto t0 = Clock::now();
  for (int pass = 0; pass < 3; ++pass) {
    t0 = Clock::now();
    const auto raptor_rows = Raptor{}.one_to_all_many_with_progress(tt, transfers, all, {});
    raptor_matrix = std::min(raptor_matrix, seconds_since(t0));
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      t0 = Clock::now();
      auto set = TbtrEngine::transfers_for_date(tt, kinds[k] == SetKind::AtStops ? none : transfers, day->services,
                                                day->previous_services);
      generation[k] = std::min(generation[k], seconds_since(t0));
      if (!set) {
        fmt::print(stderr, "{}\n", set.error().message());
        return 1;
      }
      sets[k] = std::move(*set);
    }
  }
  std::vector<TbtrEngine> engines;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    fmt::print("transfer set {}: {:.3f} s, {} transfers kept, {} bytes ({:.2f} per transfer); RAPTOR all x all matrix "
               "{:.3f} s; ratio {:.2f} (goal <= 6)\n",
               kind_name(kinds[k]), generation[k], sets[k].transfers.size(), sets[k].memory_bytes(),
               sets[k].transfers.empty() ? 0.0 : double(sets[k].memory_bytes()) / double(sets[k].transfers.size()),
               raptor_matrix, generation[k] / raptor_matrix);
    engines.push_back(TbtrEngine::build_engine(tt, transfers,
                                               DayView::for_date(tt, day->services, day->previous_services),
                                               std::move(sets[k])));
  }

  // 2. One-to-all, one thread, the same random queries.
  std::mt19937_64 rng(7);
  std::vector<Request> sample;
  for (std::size_t q = 0; q < queries; ++q)
    sample.push_back(make_request(*day, StopIdx(std::uniform_int_distribution<std::uint32_t>(0, tt.stop_count - 1)(rng)),
                                  std::uniform_int_distribution<std::uint32_t>(6 * 3600, 22 * 3600)(rng)));
  // Best of three alternating passes, so that load from elsewhere on the
  // machine weighs on every engine alike; the digests compare the answers.
  std::size_t digest_r = 0;
  std::vector<std::size_t> digest_t(kinds.size(), 0);
  double raptor_one = 1e300;
  std::vector<double> tbtr_one(kinds.size(), 1e300);
  std::optional<Search> slot;
  Workspace ws;
  for (int pass = 0; pass < 3; ++pass) {
    digest_r = 0;
    t0 = Clock::now();
    for (const Request& rq : sample) {
      prepare_search(slot, tt, transfers, rq);
      slot->run(rq.departure);
      for (std::uint32_t b : slot->best_arrivals()) digest_r = digest_r * 1000003u + b;
    }
    raptor_one = std::min(raptor_one, seconds_since(t0) / double(queries) * 1e6);
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      digest_t[k] = 0;
      t0 = Clock::now();
      for (const Request& rq : sample) {
        ws.prepare(engines[k], std::size_t(kMaxTransfers) + 1, false);
        ws.run(rq.departure, rq.access);
        for (const StopIdx s : tt.stops()) digest_t[k] = digest_t[k] * 1000003u + ws.best(s);
      }
      tbtr_one[k] = std::min(tbtr_one[k], seconds_since(t0) / double(queries) * 1e6);
    }
  }
  for (std::size_t k = 0; k < kinds.size(); ++k)
    fmt::print("one-to-all, one thread, {} queries, set {}: TBTR {:.1f} µs, RAPTOR {:.1f} µs per query; ratio {:.2f} "
               "(goal <= 0.6); {}\n",
               queries, kind_name(kinds[k]), tbtr_one[k], raptor_one, tbtr_one[k] / raptor_one,
               digest_r == digest_t[k] ? "identical" : "DIFFERENT");

  // 3. All x all matrix, all cores (best of three alternating passes).
  std::vector<std::vector<StopOffset>> seeds;
  for (const Request& rq : all) seeds.push_back(rq.access);
  double raptor_matrix2 = 1e300;
  std::vector<double> tbtr_matrix(kinds.size(), 1e300);
  std::vector<bool> same(kinds.size(), true);
  for (int pass = 0; pass < 3; ++pass) {
    t0 = Clock::now();
    const auto raptor_rows2 = Raptor{}.one_to_all_many_with_progress(tt, transfers, all, {});
    raptor_matrix2 = std::min(raptor_matrix2, seconds_since(t0));
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      t0 = Clock::now();
      const auto tbtr_rows = engines[k].one_to_all_many_with_progress(kMatrixDeparture, seeds, kMaxTransfers, {});
      tbtr_matrix[k] = std::min(tbtr_matrix[k], seconds_since(t0));
      same[k] = same[k] && tbtr_rows && *tbtr_rows == raptor_rows2;
    }
  }
  for (std::size_t k = 0; k < kinds.size(); ++k)
    fmt::print("all x all matrix, all cores, set {}: TBTR {:.3f} s, RAPTOR {:.3f} s; ratio {:.2f} (goal <= 0.6); {}\n",
               kind_name(kinds[k]), tbtr_matrix[k], raptor_matrix2, tbtr_matrix[k] / raptor_matrix2,
               same[k] ? "identical" : "DIFFERENT");

  // 4. 60-minute percentile window for every 8th stop, all cores.
  std::vector<Request> origins;
  for (std::uint32_t s = 0; s < tt.stop_count; s += 8) origins.push_back(make_request(*day, StopIdx(s), kMatrixDeparture));
  const std::vector<double> percentiles = {10, 50, 90};
  double raptor_window = 1e300;
  std::vector<double> tbtr_window(kinds.size(), 1e300);
  std::vector<bool> same_p(kinds.size(), true);
  for (int pass = 0; pass < 3; ++pass) {
    t0 = Clock::now();
    const auto raptor_p =
        Raptor{}.percentile_matrix_with_progress(tt, transfers, origins, 3600, tt.stop_count, percentiles, {});
    raptor_window = std::min(raptor_window, seconds_since(t0));
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      t0 = Clock::now();
      const auto tbtr_p = engines[k].percentile_matrix_with_progress(origins, 3600, tt.stop_count, percentiles, {});
      tbtr_window[k] = std::min(tbtr_window[k], seconds_since(t0));
      same_p[k] = same_p[k] && tbtr_p && *tbtr_p == raptor_p;
    }
  }
  for (std::size_t k = 0; k < kinds.size(); ++k)
    fmt::print("60-minute percentiles, {} origins, all cores, set {}: TBTR {:.3f} s, RAPTOR {:.3f} s; ratio {:.2f}; {}\n",
               origins.size(), kind_name(kinds[k]), tbtr_window[k], raptor_window, tbtr_window[k] / raptor_window,
               same_p[k] ? "identical" : "DIFFERENT");
  return 0;
}
