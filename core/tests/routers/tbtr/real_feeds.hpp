#pragma once
// The real feeds the trip-based tests also run on (skipped when absent): a
// timetable, the services of one date and the day before, and footpaths of
// 120 s between the platforms of each station (a closed set).
#include <map>
#include <string>
#include <vector>

#include "pelmor_gtfs/model.hpp"
#include "pelmor_gtfs/service.hpp"
#include "pelmor_gtfs/timetable.hpp"
#include "support/test_data.hpp"
#include "test_timetables.hpp"

namespace pelmor_test {

struct RealFeed {
  bool ok = false;
  Timetable timetable;
  Transfers transfers;
  std::vector<bool> services;
  std::vector<bool> previous;
};

inline RealFeed load_real_feed(const std::string& name, const std::string& date_text) {
  RealFeed f;
  const auto path = pelmor_test_data::feed(name);
  if (!path) return f;
  auto model = pelmor_gtfs::model::Feed::from_paths(std::vector<std::string>{path->string()});
  if (!model) return f;
  auto built = pelmor_gtfs::timetable::build_timetable(*model);
  if (!built) return f;
  const auto date = pelmor_gtfs::service::parse_date(date_text);
  if (!date) return f;
  f.services = built->calendar.active_on(*date);
  if (auto prev = pelmor_gtfs::service::previous_day(*date)) f.previous = built->calendar.active_on(*prev);
  f.timetable = std::move(built->timetable);
  std::map<std::string, std::vector<std::uint32_t>> stations;
  for (std::uint32_t s = 0; s < model->stops.size() && s < f.timetable.stop_count; ++s)
    if (model->stops[s].parent_station) stations[*model->stops[s].parent_station].push_back(s);
  std::vector<Edge> edges;
  for (const auto& [id, platforms] : stations)
    for (auto a : platforms)
      for (auto b : platforms)
        if (a != b) edges.push_back(Edge{StopIdx(a), StopIdx(b), 120, 100.0});
  f.transfers = footpaths(f.timetable.stop_count, edges);
  f.ok = true;
  return f;
}

inline const RealFeed& subway_feed() {
  static const RealFeed f = load_real_feed("mta-subway.zip", "2026-09-15");
  return f;
}

inline const RealFeed& fortaleza_feed() {
  static const RealFeed f = load_real_feed("fortaleza.zip", "2019-07-01");
  return f;
}

}  // namespace pelmor_test
