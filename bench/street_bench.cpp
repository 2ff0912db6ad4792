// Street engine benchmark on one street array file: graph build and memory,
// snapping against a brute-force scan, hierarchy build, 15-minute walking
// one-to-many (hierarchy vs bounded Dijkstra) and, with a feed, street
// footpaths between the stops inside the graph.  Prints "key value" lines;
// bench/street_bench.py runs it beside pandana and prints the ratios.
//
// Usage: street_bench ARRAYS [--feed GTFS.zip] [--points N]
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "bench_common.hpp"
#include "pelmor_core/ch/hierarchy.hpp"
#include "pelmor_core/streets/footpaths.hpp"
#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/streets/parts.hpp"
#include "pelmor_core/streets/reach.hpp"
#include "pelmor_core/streets/snap.hpp"
#include "street_arrays.hpp"

namespace {

using namespace pelmor_core::streets;
using pelmor_bench::Clock;
using pelmor_bench::seconds_since;

// Bytes held by a flat array's elements, used to total the built graph's memory.
template <class T>
std::size_t bytes_of(const FlatArray<T>& a) {
  return a.size() * sizeof(T);
}

// Each figure is one "key value" line with six significant digits, so 1234567 prints as
// 1.23457e+06.
void report(const char* key, double value) { fmt::print("{} {:.6g}\n", key, value); }

// Graph with `links` replacing its stored links (internal edge numbers).
graph::StreetNetwork with_links(const graph::StreetNetwork& g, std::vector<graph::StoredLink> links) {
  // Round-trips the graph through its parts so that the new link list is rebuilt by from_parts;
  // value() unwraps the result without a separate error check here.
  auto parts = graph::to_parts(g);
  parts.links = std::move(links);
  return graph::from_parts(std::move(parts)).value();
}

graph::StoredLink stored(const graph::StreetNetwork& g, std::uint32_t stop, const Snap& s) {
  // Keeps the stop index, the snapped edge, the position along it, the snap distance and the
  // edge's two end vertices.
  return {stop, s.edge, s.fraction, s.distance, g.edge_from(s.edge), g.edge_to(s.edge)};
}

pelmor_core::ch::ContractionHierarchy build_hierarchy(const graph::StreetNetwork& g) {
  // The hierarchy is contracted over the network's adjacency arrays (offsets, slot targets, slot
  // lengths) rather than over the input edge list.
  return pelmor_core::ch::ContractionHierarchy::build(g.vertex_count(), g.arrays.adjacency_offsets.span(),
                                                      g.arrays.slot_targets.span(), g.arrays.slot_lengths.span());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: street_bench ARRAYS [--feed GTFS.zip] [--points N]\n");
    return 2;
  }
  std::string feed_path;
  std::size_t points = 1000;
  // Flags are read in pairs after ARRAYS, so an unknown flag is skipped together with its value
  // and a trailing flag with no value is ignored; stoul throws on a non-numeric --points.
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--feed") feed_path = argv[i + 1];
    if (flag == "--points") points = std::stoul(argv[i + 1]);
  }
  const auto arrays = pelmor_bench::read_street_arrays(argv[1]);
  if (!arrays) {
    fmt::print(stderr, "cannot read {}\n", argv[1]);
    return 1;
  }
  const pelmor_bench::GraphArrays graph_arrays = pelmor_bench::graph_arrays(*arrays);

  auto t0 = Clock::now();
  auto built = graph::build_network(graph_arrays.payload());
  if (!built) {
    fmt::print(stderr, "build failed: {}\n", built.error().message());
    return 1;
  }
  const graph::StreetNetwork base = std::move(*built);
  report("build_s", seconds_since(t0));
  report("vertices", base.vertex_count());
  report("edges", base.edge_count());
  report("coordinates", static_cast<double>(base.arrays.longitudes.size()));

  // Memory: the arrays as built against the floor of required arrays and index leaves.
  const auto& a = base.arrays;
  // Totals every array the built network holds, plus 4 bytes per level start and the stored stop
  // links.
  const double built_bytes = static_cast<double>(
      bytes_of(a.adjacency_offsets) + bytes_of(a.slot_targets) + bytes_of(a.slot_lengths) + bytes_of(a.slot_edges) +
      bytes_of(a.edge_endpoints) + bytes_of(a.edge_lengths) + bytes_of(a.coordinate_offsets) +
      bytes_of(a.longitudes) + bytes_of(a.latitudes) + bytes_of(a.coordinate_measures) + bytes_of(a.index_boxes) +
      bytes_of(a.index_ids) + base.level_starts.size() * 4 + base.stop_links.links.size() * sizeof(graph::StoredLink));
  const double leaves = a.index_ids.size() / 2.0;
  // The floor counts 4 bytes per vertex offset plus one, 52 bytes per edge, 4 more bytes, 12 per
  // coordinate and 24 per index leaf (one leaf per two index ids): 10 vertices, 20 edges, 100
  // coordinates and 5 leaves give 44 + 1040 + 4 + 1200 + 120 = 2408 bytes.
  const double floor_bytes = 4.0 * (base.vertex_count() + 1) + base.edge_count() * (8 + 16 + 8 + 8 + 8 + 4) + 4.0 +
                             a.longitudes.size() * (4 + 4 + 4) + leaves * (16 + 8);
  report("graph_bytes", built_bytes);
  report("floor_bytes", floor_bytes);
  report("graph_over_floor", built_bytes / floor_bytes);
  report("bytes_per_vertex", built_bytes / base.vertex_count());
  report("bytes_per_edge", built_bytes / base.edge_count());

  // Snapping random points in the bounding box, and a brute-force scan per point.
  const auto& lons = graph_arrays.longitudes;
  const auto& lats = graph_arrays.latitudes;
  // The bounds come from every polyline coordinate, so random points fill the graph's bounding box
  // and can fall far from any street.
  const auto [min_lon, max_lon] = std::minmax_element(lons.begin(), lons.end());
  const auto [min_lat, max_lat] = std::minmax_element(lats.begin(), lats.end());
  // A fixed seed makes every run snap the same points and pick the same random targets and
  // origins.
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> rlon(*min_lon, *max_lon), rlat(*min_lat, *max_lat);
  std::vector<std::pair<double, double>> snap_points(100000);
  // Pairs are stored as (latitude, longitude), the order in which snap takes them.
  for (auto& p : snap_points) p = {rlat(rng), rlon(rng)};
  t0 = Clock::now();
  std::size_t snapped = 0;
  for (const auto& [la, lo] : snap_points) snapped += snap(base, la, lo, 1600.0).has_value();
  const double snap_per_point = seconds_since(t0) / snap_points.size();
  // Only the first 200 points get the brute-force scan, since each scan visits every segment of
  // every edge.
  const std::size_t brute_n = 200;
  t0 = Clock::now();
  double sink = 0.0;
  for (std::size_t i = 0; i < brute_n; ++i) {
    double best = INFINITY;
    // Edge e's segments join consecutive coordinates between coordinate_offsets[e] and
    // coordinate_offsets[e + 1]; an edge whose offsets are 10 and 14 has segments k = 10, 11, 12.
    for (std::uint32_t e = 0; e < base.edge_count(); ++e)
      for (std::uint32_t k = a.coordinate_offsets[e]; k + 1 < a.coordinate_offsets[e + 1]; ++k)
        best = std::min(best, foot_on_segment(base, e, k, snap_points[i].first, snap_points[i].second).first);
    // Accumulating the nearest distances into sink, which decides main's exit code, keeps the
    // scan's results in use.
    sink += best;
  }
  const double brute_per_point = seconds_since(t0) / brute_n;
  report("snapped_share", static_cast<double>(snapped) / snap_points.size());
  report("snap_us_per_point", snap_per_point * 1e6);
  report("brute_snap_us_per_point", brute_per_point * 1e6);
  report("brute_over_snap", brute_per_point / snap_per_point);

  // Targets of the one-to-many: the feed's stops inside the graph when a feed is
  // given (the reachable-stop question the hierarchy serves), else random points
  // of interest, one per 100 vertices.
  std::vector<graph::StoredLink> stop_links;
  std::size_t inside = 0;
  if (!feed_path.empty()) {
    auto feed = pelmor_gtfs::model::Feed::from_paths(std::vector<std::string>{feed_path});
    if (!feed) {
      fmt::print(stderr, "cannot read {}\n", feed_path);
      return 1;
    }
    for (std::uint32_t i = 0; i < feed->stops.size(); ++i) {
      const auto& s = feed->stops[i];
      // Stops without both coordinates are skipped, and stops outside the coordinate bounding box
      // are not counted in feed_stops_inside.
      if (!s.latitude || !s.longitude) continue;
      if (*s.longitude < *min_lon || *s.longitude > *max_lon || *s.latitude < *min_lat || *s.latitude > *max_lat)
        continue;
      ++inside;
      // Only stops that snap within 200.0 become links, each keeping its index into feed->stops.
      if (auto sn = snap(base, *s.latitude, *s.longitude, 200.0)) stop_links.push_back(stored(base, i, *sn));
    }
    report("feed_stops_inside", static_cast<double>(inside));
    report("feed_stops_linked", static_cast<double>(stop_links.size()));
  } else {
    // Without a feed, each target sits at a random fraction along a random edge with zero snap
    // distance.
    std::uniform_int_distribution<std::uint32_t> pick(0, base.edge_count() - 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // One target per 100 vertices and never fewer than one, so 2500 vertices give 25 targets and
    // 50 vertices give 1.
    const std::size_t pois = std::max<std::size_t>(1, base.vertex_count() / 100);
    for (std::uint32_t i = 0; i < pois; ++i) stop_links.push_back(stored(base, i, Snap{pick(rng), unit(rng), 0.0}));
  }
  report("targets", static_cast<double>(stop_links.size()));
  // g is the graph that the one-to-many timings run on; it carries the targets as its stop links.
  graph::StreetNetwork g = with_links(base, stop_links);
  std::vector<Snap> origins;
  // The loop keeps drawing random points until `points` of them snap within 1600.0 on g.
  while (origins.size() < points) {
    if (auto s = snap(g, rlat(rng), rlon(rng), 1600.0)) origins.push_back(*s);
  }

  t0 = Clock::now();
  auto hierarchy = build_hierarchy(g);
  const double ch_build = seconds_since(t0);
  report("ch_build_s", ch_build);
  report("ch_up_edges", static_cast<double>(hierarchy.up_heads.size()));
  // Estimates hierarchy memory at 4 bytes per rank and offset entry and 16 bytes per upward edge,
  // divided over g's vertices.
  report("ch_bytes_per_vertex", (hierarchy.rank.size() * 4.0 + hierarchy.up_offsets.size() * 4.0 +
                                 hierarchy.up_heads.size() * 16.0) / g.vertex_count());

  const double speed = 1.0, max_seconds = 900.0;  // 3.6 km/h for 15 minutes
  std::size_t reached_plain = 0, reached_ch = 0;
  t0 = Clock::now();
  // This pass runs before any hierarchy is installed into g; the count sums the stops reached over
  // all origins.
  for (const Snap& o : origins) reached_plain += reachable_from_snaps(g, std::span(&o, 1), speed, max_seconds).size();
  const double dijkstra_s = seconds_since(t0);
  t0 = Clock::now();
  // Moves the hierarchy into g, so the second pass over the same origins runs with it, and
  // stops_found_ch can be compared with stops_found_plain.
  graph::install_hierarchy_from(g, std::move(hierarchy));
  report("ch_buckets_s", seconds_since(t0));
  t0 = Clock::now();
  for (const Snap& o : origins) reached_ch += reachable_from_snaps(g, std::span(&o, 1), speed, max_seconds).size();
  const double ch_s = seconds_since(t0);
  report("one_to_many_points", static_cast<double>(origins.size()));
  report("dijkstra_one_to_many_ms_per_point", dijkstra_s / origins.size() * 1e3);
  report("ch_one_to_many_ms_per_point", ch_s / origins.size() * 1e3);
  report("dijkstra_over_ch", dijkstra_s / ch_s);
  report("stops_found_plain", static_cast<double>(reached_plain));
  report("stops_found_ch", static_cast<double>(reached_ch));

  if (!feed_path.empty()) {
    // This graph is rebuilt from base rather than taken from g, so it does not carry the hierarchy
    // installed into g.
    graph::StreetNetwork stops_graph = with_links(base, stop_links);
    t0 = Clock::now();
    // Footpaths between linked stops within 600.0 seconds at the same walking speed.
    const auto rows = stop_transfers(stops_graph, speed, 600.0);
    report("footpaths_dijkstra_s", seconds_since(t0));
    report("footpath_rows", static_cast<double>(rows.size()));
    t0 = Clock::now();
    const auto fast = stop_transfers(g, speed, 600.0);  // g carries the installed hierarchy
    report("footpaths_ch_s", seconds_since(t0));
    report("footpath_rows_ch", static_cast<double>(fast.size()));
  }
  // The exit code depends on sink, so the brute-force scan cannot be left out; it returns 0 unless
  // sink is negative.
  return sink < 0 ? 1 : 0;
}
