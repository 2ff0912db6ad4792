#pragma once
// Shared by the C++ benchmarks: the default feed, reading a feed into a
// timetable, the services of a date, and the station transfers of
// transfers.txt as footpaths.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"
#include "pelmor_gtfs/error.hpp"
#include "pelmor_gtfs/model.hpp"
#include "pelmor_gtfs/read/source.hpp"
#include "pelmor_gtfs/service.hpp"
#include "pelmor_gtfs/timetable.hpp"

namespace pelmor_bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The MTA subway feed of the shared data.
inline std::string default_feed_path() { return std::string(PELMOR_SHARED_DATA) + "/gtfs/mta-subway.zip"; }

struct LoadedFeed {
  pelmor_gtfs::model::Feed feed;
  pelmor_gtfs::timetable::TimetableBuild built;
};

// Reads the feed at `path` and builds its timetable; prints why and gives
// nullopt when either fails.
inline std::optional<LoadedFeed> load_feed(const std::string& path) {
  auto feed = pelmor_gtfs::model::Feed::from_paths(std::vector<std::string>{path});
  if (!feed) {
    fmt::print(stderr, "cannot read {}: {}\n", path, feed.error().message());
    return std::nullopt;
  }
  auto built = pelmor_gtfs::timetable::build_timetable(*feed);
  if (!built) {
    fmt::print(stderr, "cannot build the timetable of {}: {}\n", path, built.error().message());
    return std::nullopt;
  }
  return LoadedFeed{std::move(*feed), std::move(*built)};
}

struct DayServices {
  std::vector<bool> services;           // running on the date
  std::vector<bool> previous_services;  // running the day before; empty when there is none
};

// The services of the date "YYYY-MM-DD"; prints why and gives nullopt for an
// invalid date.
inline std::optional<DayServices> services_on(const pelmor_gtfs::service::ServiceCalendar& calendar,
                                              const std::string& date_text) {
  const auto date = pelmor_gtfs::service::parse_date(date_text);
  if (!date) {
    fmt::print(stderr, "invalid date {}\n", date_text);
    return std::nullopt;
  }
  DayServices out;
  out.services = calendar.active_on(*date);
  if (auto prev = pelmor_gtfs::service::previous_day(*date)) out.previous_services = calendar.active_on(*prev);
  return out;
}

// A request on the date of `day` boarding at `origin` (no access walk) at `departure`.
inline pelmor_core::routers::router::Request origin_request(const DayServices& day,
                                                            pelmor_core::timetable::StopIdx origin,
                                                            std::uint32_t departure, std::uint8_t max_transfers) {
  pelmor_core::routers::router::Request r;
  r.access = {{origin, 0}};
  r.services = day.services;
  r.previous_services = day.previous_services;
  r.departure = departure;
  r.max_transfers = max_transfers;
  return r;
}

inline std::vector<std::string_view> split_csv_line(std::string_view line) {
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
// None when the file is absent.
inline std::vector<pelmor_core::transfers::Edge> station_footpaths(const std::string& path,
                                                                   const pelmor_gtfs::model::Feed& feed) {
  using pelmor_core::timetable::StopIdx;
  using pelmor_core::transfers::Edge;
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
    const auto cells = split_csv_line(line);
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

// The routers walk one footpath after a ride, so they expect every shortest
// walk as one edge: the station transfers closed by a search from every stop.
inline std::vector<pelmor_core::transfers::Edge> close_footpaths(std::uint32_t stop_count,
                                                          const std::vector<pelmor_core::transfers::Edge>& edges) {
  using pelmor_core::transfers::Edge;
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> out(stop_count);
  for (const Edge& e : edges) out[e.from.value].push_back({e.to.value, e.seconds});
  std::vector<Edge> closed;
  std::vector<std::uint64_t> dist(stop_count, ~std::uint64_t{0});
  std::vector<std::uint32_t> touched;
  for (std::uint32_t s = 0; s < stop_count; ++s) {
    if (out[s].empty()) continue;
    using Item = std::pair<std::uint64_t, std::uint32_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> heap;
    dist[s] = 0;
    touched.push_back(s);
    heap.push({0, s});
    while (!heap.empty()) {
      const auto [d, u] = heap.top();
      heap.pop();
      if (d != dist[u]) continue;
      for (const auto& [v, w] : out[u])
        if (d + w < dist[v]) {
          if (dist[v] == ~std::uint64_t{0}) touched.push_back(v);
          dist[v] = d + w;
          heap.push({dist[v], v});
        }
    }
    for (std::uint32_t v : touched) {
      if (v != s) closed.push_back(Edge{pelmor_core::timetable::StopIdx(s), pelmor_core::timetable::StopIdx(v), static_cast<std::uint32_t>(dist[v]), 0.0});
      dist[v] = ~std::uint64_t{0};
    }
    touched.clear();
  }
  return closed;
}

}  // namespace pelmor_bench
