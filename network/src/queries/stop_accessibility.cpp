// Opportunity sums from origin stops over travel_time_matrix's time rows, and
// stop ids as stop indices.
#include "pelmor_network/queries/stop_accessibility.hpp"

#include <algorithm>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "pelmor_core/access/opportunity_sums.hpp"
#include "pelmor_network/queries/aggregation_checks.hpp"
#include "pelmor_network/queries/holding.hpp"
#include "pelmor_network/queries/time_matrices.hpp"

namespace pelmor_network::queries {

namespace {

using pelmor_core::memory::ResultBuffer;

}  // namespace

QueryResult<OpportunitySums> accessibility_from_stops(const TransportNetwork& net, const StopAccessibilityQuery& args,
                                                      const WorkerPool& pool, const Reporting& reporting) {
  const SumsQuery& sums = args.sums;
  // The checks run in order: decay, aggregation shape, result size, destination ids, departure.
  // Only then does the time search run.
  PELMOR_TRY(const auto decay, parse_decay(sums.decay, sums.decay_param));
  PELMOR_CHECK(validated_aggregation(args.destination_stops.size(), sums.opportunities, sums.fields, sums.budgets));
  // Origins x budgets x fields is bounded by nothing above when there are no
  // destinations: the result must fit before any search runs.
  PELMOR_TRY(const SumsShape shape, held_sums_shape(args.from_stops.size(), sums.budgets.size(), sums.fields));
  // This stops at the first unknown destination id.
  PELMOR_TRY(const std::vector<StopIdx> destinations, resolve_stops(net, args.destination_stops));
  // Checked here so that its refusal comes before those of the time rows,
  // which parse it again.
  PELMOR_CHECK(parse_clock_time("departure", args.departure));

  const TimeMatrixQuery times_query{args.from_stops,    args.date,   Departures{args.departure},
                                    args.max_transfers, args.router, args.excluded,
                                    args.walking};
  // The rows come from the same travel-time matrix as a direct time query.
  PELMOR_TRY(const TimeMatrix times, travel_time_matrix(net, times_query, pool, reporting));

  const std::size_t origins = times.rows;
  OpportunitySums out{{}, origins, shape.width};
  const auto fill = [&] {
    // Uninitialised memory is safe to read here because every origin's row is zeroed below before
    // sums are added.
    auto values = ResultBuffer<double>::uninitialised(shape.cells);
    const std::span<double> all = values.span();
    const std::span<const std::uint32_t> cells = times.cells.span();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, origins), [&](const auto& range) {
      // One cost buffer per chunk is reused across its origins.
      std::vector<std::uint32_t> costs(destinations.size());
      for (std::size_t o = range.begin(); o < range.end(); ++o) {
        // Each time row spans every stop, with times.columns entries per origin.
        const std::span<const std::uint32_t> row = cells.subspan(o * times.columns, times.columns);
        // A row is indexed by stop index, so a destination at stop index 7 reads row[7].
        for (std::size_t d = 0; d < destinations.size(); ++d) costs[d] = row[destinations[d].value];
        const std::span<double> sums_row = all.subspan(o * shape.width, shape.width);
        // The sums are accumulated into, so the row must start at zero.
        std::fill(sums_row.begin(), sums_row.end(), 0.0);
        pelmor_core::access::add_opportunity_sums(pelmor_core::access::TimeRow(costs), sums.opportunities, sums.fields,
                                                  sums.budgets, decay, sums_row);
      }
    });
    return values;
  };
  const auto what = [&] { return sums_text(origins, sums.budgets.size(), sums.fields); };
  PELMOR_TRY(out.values, holding(what, [&] { return pool.run(fill); }));
  return out;
}

QueryResult<std::vector<std::uint32_t>> stop_indices(const TransportNetwork& net, std::span<const std::string> stops) {
  // Ids resolve in input order; the first unknown id returns its error.
  PELMOR_TRY(const std::vector<StopIdx> found, resolve_stops(net, stops));
  std::vector<std::uint32_t> out;
  out.reserve(found.size());
  for (const StopIdx s : found) out.push_back(s.value);
  return out;
}

}  // namespace pelmor_network::queries
