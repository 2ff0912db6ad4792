// Opportunity sums and nearest destinations over given cost rows, one row per
// parallel task.
#include "pelmor_network/queries/aggregation.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "pelmor_network/queries/aggregation_checks.hpp"
#include "pelmor_network/queries/holding.hpp"
#include "pelmor_core/access/nearest.hpp"
#include "pelmor_core/access/opportunity_sums.hpp"

namespace pelmor_network::queries {

namespace {

using pelmor_core::memory::ResultBuffer;

// Parses the decay, checks the table sizes and values, then sizes a flat row-major buffer. Each
// origin owns budgets * fields consecutive cells, filled by one parallel task per range of
// origins.
template <class T>
QueryResult<OpportunitySums> sums_of(const CostRows<T>& rows, const SumsQuery& query, const WorkerPool& pool) {
  PELMOR_TRY(const auto decay, parse_decay(query.decay, query.decay_param));
  PELMOR_CHECK(validated_aggregation(rows.destinations, query.opportunities, query.fields, query.budgets));
  PELMOR_TRY(const SumsShape shape, held_sums_shape(rows.origins, query.budgets.size(), query.fields));
  OpportunitySums out{{}, rows.origins, shape.width};
  const auto fill = [&] {
    // The buffer starts uninitialised. Each task zeroes its own row before add_opportunity_sums
    // accumulates into it, so no cell is read before it is written.
    auto values = ResultBuffer<double>::uninitialised(shape.cells);
    const std::span<double> all = values.span();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows.origins), [&](const auto& range) {
      for (std::size_t o = range.begin(); o < range.end(); ++o) {
        // Row o spans cells [o*width, (o+1)*width). For example, width 6 gives origin 2 cells 12
        // to 17. Rows never overlap, so the tasks need no locking.
        const std::span<double> row = all.subspan(o * shape.width, shape.width);
        std::fill(row.begin(), row.end(), 0.0);
        pelmor_core::access::add_opportunity_sums(rows.row(o), query.opportunities, query.fields, query.budgets, decay,
                                                  row);
      }
    });
    return values;
  };
  const auto what = [&] { return sums_text(rows.origins, query.budgets.size(), query.fields); };
  // holding runs the fill on the pool; any error it reports returns through PELMOR_TRY before out
  // is returned.
  PELMOR_TRY(out.values, holding(what, [&] { return pool.run(fill); }));
  return out;
}

template <class T>
QueryResult<NearestDestinations> nearest_of(const CostRows<T>& rows, const NearestQuery& query,
                                            const WorkerPool& pool) {
  PELMOR_CHECK(check_rank_count(query.k));
  NearestDestinations out;
  out.origins = rows.origins;
  // Ranks are capped at the destination count: k = 10 over 4 destinations gives 4 columns per
  // origin.
  out.ranks = std::min(query.k, rows.destinations);
  // With no destinations, the result has zero ranks and empty buffers. It returns before max_cost
  // is examined.
  if (rows.destinations == 0) return out;
  PELMOR_TRY(const double horizon, cost_horizon(query.max_cost));
  const std::size_t ranks = out.ranks;
  const auto fill = [&] {
    // Both buffers are allocated inside fill, so the allocation happens under holding together
    // with the work.
    out.columns = ResultBuffer<std::int64_t>::uninitialised(rows.origins * ranks);
    out.costs = ResultBuffer<double>::uninitialised(rows.origins * ranks);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows.origins), [&](const auto& range) {
      for (std::size_t o = range.begin(); o < range.end(); ++o) {
        const auto list = pelmor_core::access::nearest(rows.row(o), ranks, horizon);
        std::int64_t* column = out.columns.data() + o * ranks;
        double* cost = out.costs.data() + o * ranks;
        for (std::size_t r = 0; r < ranks; ++r) {
          // Ranks past the end of the list are padded with column -1 and cost NaN. With 3 ranks
          // and a list of one entry, the columns are [c, -1, -1] and the costs [x, NaN, NaN].
          const bool shown = r < list.size();
          column[r] = shown ? std::int64_t(list[r].column) : -1;
          cost[r] = shown ? list[r].cost : std::numeric_limits<double>::quiet_NaN();
        }
      }
    });
  };
  const auto what = [&] { return fmt::format("nearest destinations of {} origins x {} ranks", rows.origins, ranks); };
  // fill writes straight into out and yields nothing, so the lambda returns true to give holding a
  // value to pass through.
  PELMOR_CHECK(holding(what, [&] {
    pool.run(fill);
    return true;
  }));
  return out;
}

}  // namespace

// The integer-cost and floating-cost overloads share one template each.
QueryResult<OpportunitySums> opportunity_sums(const CostRows<std::uint32_t>& rows, const SumsQuery& query,
                                              const WorkerPool& pool) {
  return sums_of(rows, query, pool);
}
QueryResult<OpportunitySums> opportunity_sums(const CostRows<double>& rows, const SumsQuery& query,
                                              const WorkerPool& pool) {
  return sums_of(rows, query, pool);
}

QueryResult<NearestDestinations> nearest_destinations(const CostRows<std::uint32_t>& rows, const NearestQuery& query,
                                                      const WorkerPool& pool) {
  return nearest_of(rows, query, pool);
}
QueryResult<NearestDestinations> nearest_destinations(const CostRows<double>& rows, const NearestQuery& query,
                                                      const WorkerPool& pool) {
  return nearest_of(rows, query, pool);
}

}  // namespace pelmor_network::queries
