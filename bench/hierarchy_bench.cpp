// Walking hierarchy build at scale on one street array file: CPU seconds and
// peak memory of the build, upward edges per vertex, the largest upward
// degree, and the 15-minute one-to-many from random points with the
// hierarchy against plain bounded Dijkstra (the same stops found).  Prints
// "key value" lines; bench/hierarchy_scaling_bench.py runs it over graphs of
// growing size and fits the growth exponents.
//
// Usage: hierarchy_bench ARRAYS [--points N]
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>

#include "bench_common.hpp"
#include "pelmor_core/ch/hierarchy.hpp"
#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/streets/parts.hpp"
#include "pelmor_core/streets/reach.hpp"
#include "pelmor_core/streets/snap.hpp"
#include "street_arrays.hpp"

namespace {

using namespace pelmor_core::streets;
using pelmor_bench::Clock;
using pelmor_bench::seconds_since;

void report(const char* key, double value) { fmt::print("{} {:.6g}\n", key, value); }

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// A line of /proc/self/status in bytes ("VmRSS", "VmHWM"), 0 when unreadable.
double status_bytes(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return 1024.0 * std::stod(line.substr(key.size() + 1));
  return 0.0;
}

// Lets the next VmHWM read report the peak from now on.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: hierarchy_bench ARRAYS [--points N]\n");
    return 2;
  }
  std::size_t points = 1000;
  for (int i = 2; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--points") points = std::stoul(argv[i + 1]);
  const auto arrays = pelmor_bench::read_street_arrays(argv[1]);
  if (!arrays) {
    fmt::print(stderr, "cannot read {}\n", argv[1]);
    return 1;
  }
  const pelmor_bench::GraphArrays graph_arrays = pelmor_bench::graph_arrays(*arrays);
  auto built = graph::build_network(graph_arrays.payload());
  if (!built) {
    fmt::print(stderr, "build failed: {}\n", built.error().message());
    return 1;
  }
  // Random points of interest, one per 100 vertices, as the stop links the buckets serve.
  graph::StreetNetwork g = std::move(*built);
  std::mt19937_64 rng(42);
  {
    auto parts = graph::to_parts(g);
    std::uniform_int_distribution<std::uint32_t> pick(0, g.edge_count() - 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const std::size_t pois = std::max<std::size_t>(1, g.vertex_count() / 100);
    for (std::uint32_t i = 0; i < pois; ++i) {
      const std::uint32_t e = pick(rng);
      parts.links.push_back({i, e, unit(rng), 0.0, g.edge_from(e), g.edge_to(e)});
    }
    g = graph::from_parts(std::move(parts)).value();
  }
  report("vertices", g.vertex_count());
  report("edges", g.edge_count());
  report("targets", static_cast<double>(g.stop_links.links.size()));

  const double rss_before = status_bytes("VmRSS");
  reset_peak();
  const double cpu0 = cpu_seconds();
  auto t0 = Clock::now();
  auto hierarchy = pelmor_core::ch::ContractionHierarchy::build(
      g.vertex_count(), g.arrays.adjacency_offsets.span(), g.arrays.slot_targets.span(), g.arrays.slot_lengths.span());
  report("ch_build_cpu_s", cpu_seconds() - cpu0);
  report("ch_build_wall_s", seconds_since(t0));
  report("ch_build_peak_bytes", status_bytes("VmHWM") - rss_before);
  std::size_t shortcuts = 0, max_up = 0;
  for (std::uint32_t v : hierarchy.up_via) shortcuts += v != pelmor_core::ch::kNoVia;
  for (std::uint32_t u = 0; u < hierarchy.vertex_count(); ++u)
    max_up = std::max<std::size_t>(max_up, hierarchy.up_offsets[u + 1] - hierarchy.up_offsets[u]);
  report("up_edges_per_vertex", double(hierarchy.up_heads.size()) / g.vertex_count());
  report("shortcuts_per_vertex", double(shortcuts) / g.vertex_count());
  report("max_up_degree", double(max_up));

  const auto& lons = graph_arrays.longitudes;
  const auto& lats = graph_arrays.latitudes;
  const auto [min_lon, max_lon] = std::minmax_element(lons.begin(), lons.end());
  const auto [min_lat, max_lat] = std::minmax_element(lats.begin(), lats.end());
  std::uniform_real_distribution<double> rlon(*min_lon, *max_lon), rlat(*min_lat, *max_lat);
  std::vector<Snap> origins;
  while (origins.size() < points)
    if (auto s = snap(g, rlat(rng), rlon(rng), 1600.0)) origins.push_back(*s);
  const double speed = 1.0, max_seconds = 900.0;  // 3.6 km/h for 15 minutes
  std::size_t reached_plain = 0, reached_ch = 0;
  t0 = Clock::now();
  for (const Snap& o : origins) reached_plain += reachable_from_snaps(g, std::span(&o, 1), speed, max_seconds).size();
  const double dijkstra_s = seconds_since(t0);
  t0 = Clock::now();
  graph::install_hierarchy_from(g, std::move(hierarchy));
  report("ch_buckets_s", seconds_since(t0));
  t0 = Clock::now();
  for (const Snap& o : origins) reached_ch += reachable_from_snaps(g, std::span(&o, 1), speed, max_seconds).size();
  const double ch_s = seconds_since(t0);
  report("dijkstra_one_to_many_ms_per_point", dijkstra_s / origins.size() * 1e3);
  report("ch_one_to_many_ms_per_point", ch_s / origins.size() * 1e3);
  report("dijkstra_over_ch", dijkstra_s / ch_s);
  report("stops_found_plain", static_cast<double>(reached_plain));
  report("stops_found_ch", static_cast<double>(reached_ch));
  return reached_plain == reached_ch ? 0 : 3;
}
