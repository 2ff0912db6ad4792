// The engine side of the StreetNetwork binding benchmark: builds the graph
// from an array file written by bench/street_binding_bench.py (street arrays,
// car speeds and the query points), compiles the mode's profile through the
// same cache the binding uses, and times the travel-time matrix directly.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "pelmor_core/streets/modes.hpp"
#include "pelmor_core/streets/multimodal.hpp"
#include "pelmor_core/streets/products.hpp"
#include "street_arrays.hpp"

namespace {

namespace streets = pelmor_core::streets;
namespace directed = pelmor_core::streets::directed;
using pelmor_bench::Clock;
using pelmor_bench::seconds_since;

// Assembles the engine's multimodal input from the array file: edges zipped from edge_from,
// edge_to and edge_length, the polylines, the highway and surface codes, and access codes per
// direction. Smoothness, facility codes and flags are zero for every edge.
streets::MultimodalArrays multimodal_arrays(const pelmor_bench::StreetArrays& a) {
  streets::MultimodalArrays m;
  m.vertex_count = a.get<std::uint32_t>("vertex_count").at(0);
  const auto from = a.get<std::uint32_t>("edge_from"), to = a.get<std::uint32_t>("edge_to");
  const auto lengths = a.get<double>("edge_length");
  for (std::size_t i = 0; i < from.size(); ++i) m.edges.push_back({from[i], to[i], lengths[i]});
  m.coordinate_offsets = a.get<std::uint32_t>("coordinate_offsets");
  m.longitudes = a.get<double>("longitudes");
  m.latitudes = a.get<double>("latitudes");
  m.edge_highway = a.get<std::uint8_t>("highway");
  m.edge_surface = a.get<std::uint8_t>("surface");
  m.access_forward = a.get<std::uint8_t>("access_forward");
  m.access_reverse = a.get<std::uint8_t>("access_reverse");
  const std::vector<std::uint8_t> zeros(from.size(), 0);
  m.edge_smoothness = m.facility_forward = m.facility_reverse = zeros;
  m.edge_flags.assign(from.size(), 0);
  // car_speeds is read as doubles and narrowed to float, and the same speeds fill both speed
  // fields of CarArrays, with zero codes in the other two.
  const auto kmh = a.get<double>("car_speeds");
  const std::vector<float> speeds(kmh.begin(), kmh.end());
  m.car = streets::CarArrays{speeds, speeds, zeros, zeros};
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    fmt::print(stderr, "usage: street_binding_bench ARRAYS MODE MAX_SECONDS RUNS\n");
    return 2;
  }
  const auto arrays = pelmor_bench::read_street_arrays(argv[1]);
  if (!arrays) {
    fmt::print(stderr, "cannot read {}\n", argv[1]);
    return 1;
  }
  auto built = streets::build_multimodal_core(multimodal_arrays(*arrays));
  if (!built) {
    fmt::print(stderr, "build failed: {}\n", built.error().message());
    return 1;
  }
  const auto& g = built->graph;
  streets::modes::ProfileCache cache;
  // Compiles the profile for the MODE argument through the same ProfileCache; each run then
  // fetches the compiled profile by this index.
  const auto index = cache.compiled(g, argv[2], std::nullopt);
  if (!index) {
    fmt::print(stderr, "{}\n", index.error().message());
    return 1;
  }
  const auto flat = arrays->get<double>("points");
  std::vector<directed::LatLon> points;
  // points is a flat array of coordinate pairs; a trailing odd value is dropped, so 5 values give
  // 2 points.
  for (std::size_t i = 0; i + 1 < flat.size(); i += 2) points.emplace_back(flat[i], flat[i + 1]);
  const double max_seconds = std::stod(argv[3]);
  const int runs = std::stoi(argv[4]);
  double best = 1e300;
  std::uint64_t checksum = 0;
  // Times `runs` full matrices from every point to every point and keeps the fastest; with zero
  // runs the output is 1e300 seconds and checksum 0.
  for (int run = 0; run < runs; ++run) {
    const auto t0 = Clock::now();
    const auto m = directed::directed_matrix_with_progress(g, points, points, max_seconds, 200.0,
                                                           cache.profile(*index), {});
    best = std::min(best, seconds_since(t0));
    // The checksum is reset each run, so the printed value sums the last run's cells, wrapping
    // modulo 2^64.
    checksum = 0;
    for (const std::uint32_t cell : m.cells.span()) checksum += cell;
  }
  fmt::print("engine_seconds {:.6f}\nchecksum {}\n", best, checksum);
  return 0;
}
