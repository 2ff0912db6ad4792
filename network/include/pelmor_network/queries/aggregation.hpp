#pragma once
// Aggregations over cost matrices the caller already has: decay-weighted
// opportunity sums and the nearest destinations of every origin's row, run in
// parallel over the rows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/worker_pool.hpp"
#include "pelmor_core/memory/result_buffer.hpp"

namespace pelmor_network::queries {

// Every origin's cells, origin-major, one per destination: 4294967295
// (uint32) or a non-finite value (float64) is unreached.
template <class T>
struct CostRows {
  std::size_t origins = 0;
  std::size_t destinations = 0;
  std::vector<T> cells;

  std::span<const T> row(std::size_t origin) const {
    return std::span<const T>(cells).subspan(origin * destinations, destinations);
  }
};

// What opportunity sums weigh: `fields` amounts per destination,
// destination-major, under each budget by the decay named `decay` with its
// parameter.
struct SumsQuery {
  std::vector<double> opportunities;
  std::size_t fields = 0;
  std::vector<double> budgets;
  std::string decay;
  std::optional<double> decay_param;
};

// origins × width sums, row-major, width = budgets × fields.
struct OpportunitySums {
  pelmor_core::memory::ResultBuffer<double> values;
  std::size_t origins = 0;
  std::size_t width = 0;
};

// In order: parse_decay, validated_aggregation over the rows' destinations,
// held_sums_shape; then the sums of every row on `pool`.
QueryResult<OpportunitySums> opportunity_sums(const CostRows<std::uint32_t>& rows, const SumsQuery& query,
                                              const WorkerPool& pool);
QueryResult<OpportunitySums> opportunity_sums(const CostRows<double>& rows, const SumsQuery& query,
                                              const WorkerPool& pool);

// The k cheapest destinations of every row within the `max_cost` horizon.
struct NearestQuery {
  std::size_t k = 0;
  std::optional<double> max_cost;
};

// origins × ranks, row-major, ranks = min(k, destinations): destination
// columns (-1 where a rank is absent) and their costs (NaN where absent).
struct NearestDestinations {
  pelmor_core::memory::ResultBuffer<std::int64_t> columns;
  pelmor_core::memory::ResultBuffer<double> costs;
  std::size_t origins = 0;
  std::size_t ranks = 0;
};

// In order: check_rank_count; without destinations empty ranks (the horizon
// unchecked, the pool not entered); cost_horizon; then the ranks of every
// row on `pool`.
QueryResult<NearestDestinations> nearest_destinations(const CostRows<std::uint32_t>& rows, const NearestQuery& query,
                                                      const WorkerPool& pool);
QueryResult<NearestDestinations> nearest_destinations(const CostRows<double>& rows, const NearestQuery& query,
                                                      const WorkerPool& pool);

}  // namespace pelmor_network::queries
