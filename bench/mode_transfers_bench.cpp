// The rental merge and the carriage search's memory: the merge's time per
// origin over synthetic networks of 1,000 and 20,000 stops (the same
// footpaths and rides per stop, one worker), as a ratio of the large to the
// small (goal: <= 2; a per-origin cost that grows with the stop count
// raises it), and the bytes one carriage search holds at max_transfers 7
// and 255 for both sizes.
//
//   cmake --build build/<dir> --target mode_transfers_bench && ./build/<dir>/mode_transfers_bench
#include <fmt/format.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "pelmor_core/mode_transfers.hpp"
#include "pelmor_core/routers/carriage/search.hpp"

namespace {

namespace mt = pelmor_core::mode_transfers;
using Clock = std::chrono::steady_clock;

// Stops on a ring; each walks to its 8 nearest neighbours and rides to 24
// stops within 60 positions, so every origin reaches about as much.
struct Synthetic {
  pelmor_core::transfers::Transfers walk;
  mt::RideRows rows;
};

Synthetic synthetic(std::uint32_t n) {
  std::mt19937_64 rng(n);
  std::vector<pelmor_core::transfers::Edge> edges;
  for (std::uint32_t s = 0; s < n; ++s)
    for (std::uint32_t d = 1; d <= 4; ++d)
      for (const std::uint32_t t : {(s + d) % n, (s + n - d) % n})
        edges.push_back({pelmor_core::timetable::StopIdx(s), pelmor_core::timetable::StopIdx(t), 60 * d, 80.0 * d});
  Synthetic out{*pelmor_core::transfers::Transfers::from_edges(n, edges), mt::RideRows(n)};
  for (std::uint32_t s = 0; s < n; ++s)
    for (int k = 0; k < 24; ++k) {
      const std::uint32_t d = 1 + rng() % 60;
      const std::uint32_t t = (s + d) % n;
      if (t != s) out.rows[s].push_back({t, 20 * d + std::uint32_t(rng() % 30), 250.0 * d, 250.0 * d + 20.0});
    }
  return out;
}

double per_origin(std::uint32_t n) {
  const Synthetic s = synthetic(n);
  tbb::task_arena one(1);
  double best = 1e30;
  for (int run = 0; run < 3; ++run) {
    const auto t0 = Clock::now();
    const auto merged = one.execute([&] { return mt::merge_mode_transfers(s.walk, s.rows, n, 900); });
    const double t = std::chrono::duration<double>(Clock::now() - t0).count();
    if (merged.edges.empty()) return 0.0;
    best = std::min(best, t / n);
  }
  return best;
}

}  // namespace

int main() {
  const double small = per_origin(1000), large = per_origin(20000);
  fmt::print("merge per origin: 1,000 stops {:.2f} us, 20,000 stops {:.2f} us, ratio {:.2f} (goal <= 2)\n",
             small * 1e6, large * 1e6, large / small);
  for (const std::size_t stops : {1488u, 20000u})  // the subway feed's stops, and the synthetic large
    fmt::print("carriage search bytes at {} stops: max_transfers 7 {}, max_transfers 255 {}\n", stops,
               pelmor_core::routers::carriage::search_bytes(stops, 7),
               pelmor_core::routers::carriage::search_bytes(stops, 255));
}
