// Directed street benchmark (car and bicycle): the travel-time matrix on all
// cores, 8 threads and 1, and one-to-one A* against one-to-all Dijkstra.
//
// Prints "key value" lines.  With --dump DIR it also writes, per profile, the
// permitted slots as (source, target, ms) arrays, the origin vertices and the
// matrix in whole seconds, for bench/directed_bench.py to run SciPy's Dijkstra
// on identical edge weights.
//
// Usage: directed_bench ARRAYS [--points N] [--pairs N] [--dump DIR]
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include "bench_common.hpp"
#include "pelmor_core/streets/directed.hpp"
#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/streets/products.hpp"
#include "pelmor_core/streets/profile.hpp"
#include "pelmor_core/streets/profile_snap.hpp"
#include "street_arrays.hpp"

namespace {

using namespace pelmor_core::streets;
using pelmor_bench::Clock;
using pelmor_bench::seconds_since;

// Prints one "key value" line, the value with at most six significant digits.
void report(const std::string& key, double value) { fmt::print("{} {:.6g}\n", key, value); }

// Car speeds (km/h) by highway class where the extract carries none.
float car_speed(std::uint8_t highway) {
  static constexpr float kSpeeds[27] = {20, 60, 100, 50, 80, 40, 60, 35, 50, 30, 40, 30, 25, 15,
                                        15, 10, 15, 25, 10, 10, 10, 10, 10, 10, 30, 10, 10};
  // The table is indexed by highway class; a class of 27 or more takes the speed of class 0.
  return kSpeeds[highway < 27 ? highway : 0];
}

// Builds on profile::flat and overrides only the connector speed and the maximum speed.
profile::StreetProfileDefinition car_definition() {
  auto d = profile::flat("car", profile::kCarMode, "bench", 13.9);
  d.connector_speed = 1.3;
  d.max_speed = 30.0;
  return d;
}

profile::StreetProfileDefinition bicycle_definition() {
  auto d = profile::flat("bicycle", 1, "bench", 4.5);
  d.connector_speed = 1.3;
  d.flagged_speed = 4.5;
  d.highway_multipliers[12] = 1.1;  // residential
  d.highway_multipliers[23] = 1.2;  // cycleway
  d.surface_multipliers[11] = 0.7;  // gravel
  // The maximum speed is the flat speed times the largest multiplier set above: 4.5 × 1.2 = 5.4.
  d.max_speed = 4.5 * 1.2;
  return d;
}

// Writes the raw element bytes in host byte order with no header, so the file length is count ×
// sizeof(T); for example, 1000 uint32 values make 4000 bytes.
template <class T>
void write_array(const std::string& path, const std::vector<T>& values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
}

// The best of three runs of the matrix in an arena of the given thread count.
double time_matrix(const graph::StreetNetwork& g, const std::vector<directed::LatLon>& points,
                   const profile::CompiledStreetProfile& p, int threads, directed::DirectedMatrix* out) {
  // Work run through arena.execute uses at most `threads` threads, so the same call can be timed
  // on all cores, on 8 and on 1.
  tbb::task_arena arena(threads);
  double best = 1e300;
  // The minimum of the three wall times is reported, so one slow run does not raise the result.
  for (int run = 0; run < 3; ++run) {
    const auto t0 = Clock::now();
    arena.execute([&] {
      auto m = directed::directed_matrix_with_progress(g, points, points, 7200.0, 200.0, p, {});
      // Only a caller that passes `out` keeps a matrix; it receives the last run's result, and the
      // other runs discard theirs.
      if (out) *out = std::move(m);
    });
    best = std::min(best, seconds_since(t0));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: directed_bench ARRAYS [--points N] [--pairs N] [--dump DIR]\n");
    return 2;
  }
  std::size_t point_count = 1000, pairs = 300;
  std::string dump;
  // Flags are read in flag–value pairs starting at argv[2]. An unrecognised flag is skipped
  // together with its value, and a last flag with no value is ignored.
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--points") point_count = std::stoul(argv[i + 1]);
    if (flag == "--pairs") pairs = std::stoul(argv[i + 1]);
    if (flag == "--dump") dump = argv[i + 1];
  }
  const auto arrays = pelmor_bench::read_street_arrays(argv[1]);
  if (!arrays) {
    fmt::print(stderr, "cannot read {}\n", argv[1]);
    return 1;
  }
  const pelmor_bench::GraphArrays graph_arrays = pelmor_bench::graph_arrays(*arrays);
  const std::size_t n_edges = graph_arrays.edges.size();
  const auto highway = arrays->get<std::uint8_t>("highway"), surface = arrays->get<std::uint8_t>("surface");
  const auto access_fw = arrays->get<std::uint8_t>("access_forward"),
             access_rv = arrays->get<std::uint8_t>("access_reverse");
  const std::vector<std::uint8_t> zeros(n_edges, 0);
  const std::vector<std::uint16_t> flags(n_edges, 0);
  std::vector<float> speeds(n_edges);
  // Each edge gets a car speed from its highway class. The same vector is passed for both
  // directions, and the attributes not read from the arrays are filled with zeros.
  for (std::size_t i = 0; i < n_edges; ++i) speeds[i] = car_speed(highway[i]);
  graph::MultimodalInput input{highway, surface, zeros, flags, access_fw, access_rv, zeros, zeros,
                               graph::CarInput{speeds, speeds, zeros, zeros}};
  auto built = graph::new_multimodal(graph_arrays.payload(&input));
  if (!built) {
    fmt::print(stderr, "build failed: {}\n", built.error().message());
    return 1;
  }
  const graph::StreetNetwork g = std::move(*built);
  report("vertices", g.vertex_count());
  report("edges", g.edge_count());
  // The thread count of the current arena; the first matrix timing uses this many threads.
  const int cores = tbb::this_task_arena::max_concurrency();
  report("cores", cores);

  for (const auto& def : {car_definition(), bicycle_definition()}) {
    const std::string name = def.name;
    auto compiled = profile::compile_profile(g, def);
    if (!compiled) {
      fmt::print(stderr, "{}: {}\n", name, profile::message(compiled.error()));
      return 1;
    }
    const profile::CompiledStreetProfile& p = *compiled;
    // Points at the coordinates of random vertices the profile can leave and enter.
    std::mt19937_64 rng(7);
    std::vector<directed::LatLon> points;
    std::vector<std::uint32_t> vertices;
    const auto coords = g.vertex_coordinates();
    // Vertices are drawn with repetition allowed. A vertex is kept only if it has at least one
    // permitted outgoing slot and one permitted incoming slot, so it can serve as both an origin
    // and a destination.
    while (points.size() < point_count) {
      const std::uint32_t v = static_cast<std::uint32_t>(rng() % g.vertex_count());
      bool out = false, in = false;
      for (std::uint32_t s = g.first_slot(v); s < g.end_slot(v); ++s) out = out || p.permitted(s);
      const auto& r = g.reverse_adjacency();
      for (std::uint32_t i = r.offsets[v]; i < r.offsets[v + 1]; ++i) in = in || p.permitted(r.slots[i]);
      if (!out || !in) continue;
      // The vertex coordinate pair is swapped when it is stored as a LatLon.
      points.emplace_back(coords[v].second, coords[v].first);
      vertices.push_back(v);
    }
    (void)directed::speed_bound(g, p);
    directed::DirectedMatrix all;
    // Only the all-cores run keeps its matrix, which the reached share and the dump read.
    const double t_all = time_matrix(g, points, p, cores, &all);
    const double t_8 = time_matrix(g, points, p, 8, nullptr);
    const double t_1 = time_matrix(g, points, p, 1, nullptr);
    report(name + "_matrix_all_cores_s", t_all);
    report(name + "_matrix_8_threads_s", t_8);
    report(name + "_matrix_1_thread_s", t_1);
    // For example, 4.0 s on one thread and 0.5 s on eight gives 8.
    report(name + "_speedup_8_over_1", t_1 / t_8);
    std::size_t reached = 0;
    for (const std::uint32_t cell : all.cells.span()) reached += cell != directed::kUnreachedSeconds;
    // The denominator is every origin–destination cell: 1000 points give 1,000,000 cells.
    report(name + "_matrix_reached_share", static_cast<double>(reached) / (points.size() * points.size()));

    // One-to-one A* against a one-to-all Dijkstra on random pairs, one hour budget.
    std::vector<std::pair<Snap, Snap>> qs;
    // Pairs are drawn from the chosen points until `pairs` of them snap on both ends; a pair where
    // either snap fails is drawn again.
    while (qs.size() < pairs) {
      const auto& a = points[rng() % points.size()];
      const auto& b = points[rng() % points.size()];
      auto sa = snap_for_profile(g, p, a.first, a.second, 200.0), sb = snap_for_profile(g, p, b.first, b.second, 200.0);
      if (sa && sb) qs.emplace_back(*sa, *sb);
    }
    auto t0 = Clock::now();
    std::size_t agree = 0;
    std::vector<std::optional<std::uint32_t>> astar(qs.size());
    for (std::size_t i = 0; i < qs.size(); ++i) astar[i] = directed::directed_travel_time(g, qs[i].first, qs[i].second, p, 3600.0);
    // The total time for all A* queries divided by the query count gives seconds per query,
    // reported below in milliseconds.
    const double t_astar = seconds_since(t0) / qs.size();
    t0 = Clock::now();
    for (std::size_t i = 0; i < qs.size(); ++i) {
      const std::optional<Snap> dest[] = {qs[i].second};
      // The one-to-all search is given a single destination, and its result is compared with the
      // A* result as an optional. A pair that both searches leave unreached within the hour
      // therefore counts as agreeing.
      agree += directed::directed_times_to_snaps(g, qs[i].first, dest, p, 3600.0)[0] == astar[i];
    }
    const double t_dijkstra = seconds_since(t0) / qs.size();
    report(name + "_astar_ms_per_query", t_astar * 1e3);
    report(name + "_dijkstra_ms_per_query", t_dijkstra * 1e3);
    report(name + "_dijkstra_over_astar", t_dijkstra / t_astar);
    report(name + "_astar_agrees_share", static_cast<double>(agree) / qs.size());

    if (!dump.empty()) {
      // The three vectors are parallel, one entry per permitted slot: its source vertex, its
      // target vertex and its profile cost.
      std::vector<std::uint32_t> src, dst, ms;
      for (std::uint32_t v = 0; v < g.vertex_count(); ++v)
        for (std::uint32_t s = g.first_slot(v); s < g.end_slot(v); ++s)
          if (p.permitted(s)) {
            src.push_back(v);
            dst.push_back(g.arrays.slot_targets[s]);
            ms.push_back(p.costs[s]);
          }
      // The cells are copied out of the matrix span so that write_array can write them in span
      // order.
      const std::vector<std::uint32_t> cells(all.cells.span().begin(), all.cells.span().end());
      const std::string prefix = dump + "/" + name;
      write_array(prefix + "_src.u4", src);
      write_array(prefix + "_dst.u4", dst);
      write_array(prefix + "_ms.u4", ms);
      write_array(prefix + "_vertices.u4", vertices);
      write_array(prefix + "_matrix.u4", cells);
      // The vertex count is reported so that the dumped edge arrays can be sized as a graph.
      report(name + "_vertex_count", g.vertex_count());
    }
  }
  // Reaching this line means both profiles compiled and were measured.
  return 0;
}
