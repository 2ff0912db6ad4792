#pragma once
// Shared by the multi-criteria benchmarks: per-trip emission factors by
// route type, cumulative trip distances over geodesic stop distances, and
// the feed, date, footpaths and random one-to-all queries of a run.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_common.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_gtfs/model.hpp"

namespace pelmor_bench {

using pelmor_core::geometry::TripDistances;
using pelmor_core::geometry::TripGeometry;
using pelmor_core::timetable::Timetable;
using Kind = pelmor_gtfs::model::RouteCategory::Kind;

// Grams CO2e per passenger-kilometre by route type.
inline double factor_of(Kind kind) {
  switch (kind) {
    case Kind::Subway: return 30.0;
    case Kind::Rail: return 35.0;
    case Kind::Tram: return 40.0;
    case Kind::Bus: return 80.0;
    case Kind::Ferry: return 120.0;
    default: return 60.0;
  }
}

inline double haversine(double lat1, double lon1, double lat2, double lon2) {
  constexpr double r = 6371008.8, rad = 3.14159265358979323846 / 180.0;
  const double dlat = (lat2 - lat1) * rad, dlon = (lon2 - lon1) * rad;
  const double a = std::pow(std::sin(dlat / 2), 2) +
                   std::cos(lat1 * rad) * std::cos(lat2 * rad) * std::pow(std::sin(dlon / 2), 2);
  return 2 * r * std::asin(std::min(1.0, std::sqrt(a)));
}

inline TripGeometry stop_distances(const Timetable& tt, const pelmor_gtfs::model::Feed& feed) {
  std::vector<TripDistances> rows;
  for (const auto p : tt.patterns()) {
    std::vector<float> cumulative{0.0f};
    const auto stops = tt.stops_of(p);
    for (std::size_t i = 1; i < stops.size(); ++i) {
      const auto& a = feed.stops[stops[i - 1].value];
      const auto& b = feed.stops[stops[i].value];
      const double d = a.latitude && a.longitude && b.latitude && b.longitude
                           ? haversine(*a.latitude, *a.longitude, *b.latitude, *b.longitude)
                           : 0.0;
      cumulative.push_back(cumulative.back() + float(d));
    }
    for (const auto t : tt.trips_of(p)) rows.push_back(TripDistances{t, cumulative});
  }
  return std::move(*TripGeometry::from_trips(tt, std::move(rows)));
}


// Per timetable trip the factor of its route's type.
inline std::vector<double> route_type_factors(const Timetable& tt, const pelmor_gtfs::model::Feed& feed) {
  std::vector<double> factors(tt.trip_count());
  for (const auto t : tt.trips())
    factors[t.value] = factor_of(feed.routes[tt.pattern_tag[tt.trip_pattern[t]].value].route_type.kind);
  return factors;
}

// Everything a multi-criteria benchmark run reads, from its command line
// `[feed.zip] [--date YYYY-MM-DD] [--queries N] [--matrix N]`.
struct McRun {
  std::string path = default_feed_path();
  std::string date = "2026-06-02";
  std::size_t queries = 1000, matrix = 200;
  std::unique_ptr<LoadedFeed> loaded;
  DayServices day;
  pelmor_core::transfers::Transfers transfers;
  std::vector<double> factors;
  TripGeometry distances;
  pelmor_core::routers::tbtr::view::DayView view;
  std::vector<pelmor_core::timetable::StopIdx> origins;  // stops with a pattern
  std::vector<pelmor_core::routers::router::Request> requests;  // one-to-all, 06:00 to 22:00, 7 transfers
  std::mt19937_64 rng{7};

  const Timetable& timetable() const { return loaded->built.timetable; }

  // The rows and the distinct targets of an N x N frontier matrix at 08:00.
  std::pair<std::vector<pelmor_core::routers::router::Request>, std::vector<pelmor_core::timetable::StopIdx>>
  matrix_batch() {
    std::vector<pelmor_core::routers::router::Request> rows;
    std::vector<pelmor_core::timetable::StopIdx> targets;
    for (std::size_t i = 0; i < matrix; ++i) {
      rows.push_back(origin_request(day, origins[rng() % origins.size()], 8 * 3600, 7));
      targets.push_back(origins[rng() % origins.size()]);
    }
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    return {std::move(rows), std::move(targets)};
  }
};

// Reads the command line and the feed and prints the feed line; nullopt
// (after saying why) when the feed or the date cannot be used.
inline std::optional<McRun> mc_run(int argc, char** argv) {
  McRun run;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--date" && i + 1 < argc)
      run.date = argv[++i];
    else if (a == "--queries" && i + 1 < argc)
      run.queries = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--matrix" && i + 1 < argc)
      run.matrix = std::strtoul(argv[++i], nullptr, 10);
    else
      run.path = a;
  }
  auto loaded = load_feed(run.path);
  if (!loaded) return std::nullopt;
  run.loaded = std::make_unique<LoadedFeed>(std::move(*loaded));
  const auto& feed = run.loaded->feed;
  auto day = services_on(run.loaded->built.calendar, run.date);
  if (!day) return std::nullopt;
  run.day = std::move(*day);
  const Timetable& tt = run.timetable();
  auto made = pelmor_core::transfers::Transfers::from_edges(tt.stop_count, station_footpaths(run.path, feed));
  run.transfers = made ? std::move(*made) : pelmor_core::transfers::Transfers::empty(tt.stop_count);
  run.factors = route_type_factors(tt, feed);
  run.distances = stop_distances(tt, feed);
  run.view = pelmor_core::routers::tbtr::view::DayView::for_date(tt, run.day.services, run.day.previous_services);
  fmt::print("feed {}: {} stops, {} trips, {} footpaths, date {}: {} view trips on {} lines\n", run.path,
             tt.stop_count, tt.trip_count(), run.transfers.size(), run.date, run.view.trip_count(),
             run.view.line_count());
  for (const auto s : tt.stops())
    if (!tt.patterns_of(s).empty()) run.origins.push_back(s);
  for (std::size_t i = 0; i < run.queries; ++i)
    run.requests.push_back(origin_request(run.day, run.origins[run.rng() % run.origins.size()],
                                          6 * 3600 + std::uint32_t(run.rng() % (16 * 3600)), 7));
  return run;
}

}  // namespace pelmor_bench
