// Street accessibility to points: the directed matrix reduced row by row to
// opportunity sums.
#include "pelmor_core/streets/accessibility.hpp"

#include <tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "pelmor_core/access/opportunity_sums.hpp"
#include "pelmor_core/invariant.hpp"

namespace pelmor_core::streets::directed {

// Reduces the directed street matrix to opportunity sums without keeping the matrix. Each origin's
// row of seconds arrives through the second callback, is turned into costs and summed straight
// into that origin's block of the output. Each block holds budgets × fields values.
PointAccessibility accessibility_to_points(const graph::StreetNetwork& g, std::span<const LatLon> origins,
                                           std::span<const LatLon> destinations, double max_seconds,
                                           double max_snap_distance, const CompiledStreetProfile& p,
                                           const OpportunityTable& table, const std::function<void()>& progress) {
  std::size_t width = 0, cells = 0, amounts = 0;
  // Every product is checked for overflow before any buffer is sized. For example, 3 budgets and 2
  // fields give a width of 6, and 1000 origins then give 6000 cells. The table must carry exactly
  // one amount per destination and field.
  check_invariant(table.fields > 0 && !__builtin_mul_overflow(table.budgets.size(), table.fields, &width) &&
                      !__builtin_mul_overflow(origins.size(), width, &cells) &&
                      !__builtin_mul_overflow(destinations.size(), table.fields, &amounts) &&
                      amounts == table.opportunities.size(),
                  "street accessibility sizes unchecked");
  PointAccessibility out;
  // Left uninitialised because the row callback zero-fills each origin's block before adding sums
  // into it.
  out.values = memory::ResultBuffer<double>::uninitialised(cells);
  const std::span<double> values = out.values.span();
  // Per worker thread: its row of seconds and the row as costs (+inf absent).
  struct Scratch {
    std::vector<std::uint32_t> seconds;
    std::vector<double> costs;
  };
  // Per-thread scratch, so rows handled on different threads never share buffers, while rows on
  // the same thread reuse the same vectors.
  tbb::enumerable_thread_specific<Scratch> scratch;
  auto unsnapped = directed_matrix_rows(
      g, origins, destinations, max_seconds, max_snap_distance, p,
      [&](std::size_t) {
        // Supplies the buffer that the search writes one origin's seconds into, one entry per
        // destination.
        auto& mine = scratch.local().seconds;
        mine.resize(destinations.size());
        return std::span<std::uint32_t>(mine);
      },
      [&](std::size_t o, std::span<const std::uint32_t> row) {
        auto& costs = scratch.local().costs;
        costs.resize(row.size());
        for (std::size_t d = 0; d < row.size(); ++d)
          costs[d] = row[d] == kUnreachedSeconds ? std::numeric_limits<double>::infinity() : double(row[d]);
        // Origin o owns the cells from o × width up to (o + 1) × width.
        const std::span<double> sums = values.subspan(o * width, width);
        std::fill(sums.begin(), sums.end(), 0.0);
        access::add_opportunity_sums(access::CostRow(costs), table.opportunities, table.fields, table.budgets,
                                     table.decay, sums);
        // Progress is reported once per reduced row.
        if (progress) progress();
      });
  // Points the matrix could not snap are passed through unchanged in the result.
  out.unsnapped_origins = std::move(unsnapped.origins);
  out.unsnapped_destinations = std::move(unsnapped.destinations);
  return out;
}

}  // namespace pelmor_core::streets::directed
