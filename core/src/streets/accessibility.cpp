// Street accessibility to points: the directed matrix reduced row by row to
// opportunity sums.
#include "pelmor_core/streets/accessibility.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <limits>
#include <utility>

#include "pelmor_core/access/opportunity_sums.hpp"
#include "pelmor_core/invariant.hpp"

namespace pelmor_core::streets::directed {

PointAccessibility accessibility_to_points(const graph::StreetNetwork& g, std::span<const LatLon> origins,
                                           std::span<const LatLon> destinations, double max_seconds,
                                           double max_snap_distance, const CompiledStreetProfile& p,
                                           const OpportunityTable& table, const std::function<void()>& progress) {
  std::size_t width = 0, cells = 0, amounts = 0;
  check_invariant(table.fields > 0 && !__builtin_mul_overflow(table.budgets.size(), table.fields, &width) &&
                      !__builtin_mul_overflow(origins.size(), width, &cells) &&
                      !__builtin_mul_overflow(destinations.size(), table.fields, &amounts) &&
                      amounts == table.opportunities.size(),
                  "street accessibility sizes unchecked");
  PointAccessibility out;
  out.values.assign(cells, 0.0);
  DirectedMatrix m =
      directed_matrix_with_progress(g, origins, destinations, max_seconds, max_snap_distance, p, progress);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, m.rows.size()), [&](const auto& range) {
    // Whole seconds as costs, +inf for an absent cell; one buffer per task.
    std::vector<double> costs(destinations.size());
    for (std::size_t o = range.begin(); o < range.end(); ++o) {
      auto& row = m.rows[o];
      for (std::size_t d = 0; d < row.size(); ++d)
        costs[d] = row[d] ? double(*row[d]) : std::numeric_limits<double>::infinity();
      access::add_opportunity_sums(access::CostRow(costs), table.opportunities, table.fields, table.budgets,
                                   table.decay, std::span<double>(out.values).subspan(o * width, width));
      std::vector<std::optional<std::uint32_t>>().swap(row);
    }
  });
  out.unsnapped_origins = std::move(m.unsnapped_origins);
  out.unsnapped_destinations = std::move(m.unsnapped_destinations);
  return out;
}

}  // namespace pelmor_core::streets::directed
