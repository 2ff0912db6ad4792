// The all x all travel-time matrix through the engine API alone: the baseline
// of bench/matrix_bench.py, which runs the same work through
// TransportNetwork.travel_time_matrix.
//
//   matrix_bench [feed.zip] [--date YYYY-MM-DD] [--departure HH:MM:SS] [--repeats N]
//
// Loads the feed with pelmor_gtfs, installs the station transfers of
// transfers.txt (a station expands to its platforms) as footpaths stored the
// way the network's footpath installer stores them, and runs
// Raptor::one_to_all_many_with_progress over one request per stop.  Prints
// the best wall time on all cores and on one thread, and a checksum of the
// travel times (arrival - departure, unreached cells left out).
#include <fmt/format.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench_common.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/transfers.hpp"

namespace {

using pelmor_bench::Clock;
using pelmor_core::routers::raptor::Raptor;
using pelmor_core::routers::router::Request;
using pelmor_core::timetable::StopIdx;
using pelmor_core::transfers::Transfers;

}  // namespace

int main(int argc, char** argv) {
  std::string path = pelmor_bench::default_feed_path();
  std::string date_text = "2026-06-02";
  std::string departure_text = "08:00:00";
  int repeats = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--date" && i + 1 < argc) date_text = argv[++i];
    else if (arg == "--departure" && i + 1 < argc) departure_text = argv[++i];
    else if (arg == "--repeats" && i + 1 < argc) repeats = std::max(1, std::atoi(argv[++i]));
    else path = std::string(arg);
  }
  if (!std::filesystem::exists(path)) {
    fmt::print("{} is absent; nothing to measure\n", path);
    return 0;
  }
  const auto loaded = pelmor_bench::load_feed(path);
  if (!loaded) return 1;
  const auto day = pelmor_bench::services_on(loaded->built.calendar, date_text);
  if (!day) return 1;
  unsigned h = 0, m = 0, s = 0;
  if (std::sscanf(departure_text.c_str(), "%u:%u:%u", &h, &m, &s) != 3)
    return fmt::print(stderr, "bad departure {}\n", departure_text), 1;
  const std::uint32_t departure = h * 3600 + m * 60 + s;

  const auto& timetable = loaded->built.timetable;
  auto footpaths = Transfers::from_edges(timetable.stop_count, pelmor_bench::station_footpaths(path, loaded->feed));
  if (!footpaths) return fmt::print(stderr, "bad footpaths: {}\n", footpaths.error().message()), 1;
  Transfers transfers = std::move(*footpaths);
  transfers.pristine = false;  // as TransportNetwork.set_transfers stores an installed set

  std::vector<Request> requests(timetable.stop_count);
  for (std::uint32_t o = 0; o < timetable.stop_count; ++o) {
    Request& r = requests[o];
    r.access = {{StopIdx(o), 0}};
    r.services = day->services;
    r.previous_services = day->previous_services;
    r.departure = departure;
    r.max_transfers = 7;
  }

  std::uint64_t checksum = 0;
  auto best_of = [&] {
    double best = 1e300;
    for (int k = 0; k < repeats; ++k) {
      const auto t0 = Clock::now();
      const auto rows = Raptor{}.one_to_all_many_with_progress(timetable, transfers, requests, {});
      best = std::min(best, pelmor_bench::seconds_since(t0));
      checksum = 0;
      for (const auto& row : rows)
        for (const auto& cell : row)
          if (cell) checksum += *cell - departure;
    }
    return best;
  };
  const double all = best_of();
  tbb::task_arena one(1);
  const double single = one.execute(best_of);
  fmt::print("feed {}: {} stops, {} footpaths, date {} {}\n", std::filesystem::path(path).filename().string(),
             timetable.stop_count, transfers.size(), date_text, departure_text);
  fmt::print("engine all cores ({} threads) {:.4f} s\n", tbb::info::default_concurrency(), all);
  fmt::print("engine 1 thread {:.4f} s\n", single);
  fmt::print("checksum {}\n", checksum);
  return 0;
}
