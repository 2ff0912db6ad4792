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

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/transfers.hpp"
#include "pelmor_gtfs/model.hpp"
#include "pelmor_gtfs/read/source.hpp"
#include "pelmor_gtfs/service.hpp"
#include "pelmor_gtfs/timetable.hpp"

namespace {

using pelmor_core::routers::raptor::Raptor;
using pelmor_core::routers::router::Request;
using pelmor_core::timetable::StopIdx;
using pelmor_core::transfers::Edge;
using pelmor_core::transfers::Transfers;
using Clock = std::chrono::steady_clock;

std::vector<std::string_view> split(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= line.size(); ++i)
    if (i == line.size() || line[i] == ',') {
      out.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// transfers.txt rows as footpaths between distinct stops; a station id
// stands for each of its platforms.  Seconds: min_transfer_time, else 0.
std::vector<Edge> station_footpaths(const std::string& path, const pelmor_gtfs::model::Feed& feed) {
  std::vector<Edge> edges;
  auto opened = pelmor_gtfs::read::open_source(path);
  if (!opened) return edges;
  const auto bytes = pelmor_gtfs::read::table_bytes(opened->source, "transfers.txt");
  if (!bytes) return edges;
  std::unordered_map<std::string, std::vector<std::uint32_t>> members;
  for (std::uint32_t s = 0; s < feed.stops.size(); ++s) {
    if (feed.stops[s].parent_station) members[*feed.stops[s].parent_station].push_back(s);
  }
  std::unordered_map<std::string, std::uint32_t> index;
  for (std::uint32_t s = 0; s < feed.stops.size(); ++s) index.emplace(feed.stops[s].stop_id, s);
  auto expand = [&](std::string_view id) {
    if (auto m = members.find(std::string(id)); m != members.end()) return m->second;
    if (auto i = index.find(std::string(id)); i != index.end()) return std::vector<std::uint32_t>{i->second};
    return std::vector<std::uint32_t>{};
  };
  std::string_view text = *bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  int from = -1, to = -1, time = -1;
  bool header = true;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const auto cells = split(line);
    if (header) {
      header = false;
      for (std::size_t c = 0; c < cells.size(); ++c) {
        if (cells[c] == "from_stop_id") from = int(c);
        if (cells[c] == "to_stop_id") to = int(c);
        if (cells[c] == "min_transfer_time") time = int(c);
      }
      if (from < 0 || to < 0) return edges;
      continue;
    }
    if (std::size_t(std::max(from, to)) >= cells.size()) continue;
    std::uint32_t seconds = 0;
    if (time >= 0 && std::size_t(time) < cells.size() && !cells[time].empty())
      seconds = std::uint32_t(std::strtoul(std::string(cells[time]).c_str(), nullptr, 10));
    for (std::uint32_t a : expand(cells[from]))
      for (std::uint32_t b : expand(cells[to]))
        if (a != b) edges.push_back(Edge{StopIdx(a), StopIdx(b), seconds, 0.0});
  }
  return edges;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = std::string(PELMOR_SHARED_DATA) + "/gtfs/mta-subway.zip";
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
  auto feed = pelmor_gtfs::model::Feed::from_paths(std::vector<std::string>{path});
  if (!feed) return fmt::print(stderr, "cannot read {}: {}\n", path, feed.error().message()), 1;
  auto built = pelmor_gtfs::timetable::build_timetable(*feed);
  if (!built) return fmt::print(stderr, "cannot build {}: {}\n", path, built.error().message()), 1;
  const auto date = pelmor_gtfs::service::parse_date(date_text);
  const auto previous = date ? pelmor_gtfs::service::previous_day(*date) : std::nullopt;
  if (!date || !previous) return fmt::print(stderr, "bad date {}\n", date_text), 1;
  unsigned h = 0, m = 0, s = 0;
  if (std::sscanf(departure_text.c_str(), "%u:%u:%u", &h, &m, &s) != 3)
    return fmt::print(stderr, "bad departure {}\n", departure_text), 1;
  const std::uint32_t departure = h * 3600 + m * 60 + s;

  const auto& timetable = built->timetable;
  auto footpaths = Transfers::from_edges(timetable.stop_count, station_footpaths(path, *feed));
  if (!footpaths) return fmt::print(stderr, "bad footpaths: {}\n", footpaths.error().message()), 1;
  Transfers transfers = std::move(*footpaths);
  transfers.pristine = false;  // as TransportNetwork.set_transfers stores an installed set

  std::vector<Request> requests(timetable.stop_count);
  const auto services = built->calendar.active_on(*date);
  const auto previous_services = built->calendar.active_on(*previous);
  for (std::uint32_t o = 0; o < timetable.stop_count; ++o) {
    Request& r = requests[o];
    r.access = {{StopIdx(o), 0}};
    r.services = services;
    r.previous_services = previous_services;
    r.departure = departure;
    r.max_transfers = 7;
  }

  std::uint64_t checksum = 0;
  auto best_of = [&] {
    double best = 1e300;
    for (int k = 0; k < repeats; ++k) {
      const auto t0 = Clock::now();
      const auto rows = Raptor{}.one_to_all_many_with_progress(timetable, transfers, requests, {});
      best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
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
