// Arrive-by travel-time matrices and percentiles between coordinate points.
#include "pelmor_network/queries/arrive_by_points.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <span>
#include <utility>

#include "pelmor_core/memory/budget.hpp"
#include "pelmor_network/arrive_by_points.hpp"
#include "pelmor_network/queries/holding.hpp"
#include "pelmor_network/queries/time_query.hpp"
#include "pelmor_network/queries/window_memory.hpp"

namespace pelmor_network::queries {

namespace {

using memory::saturating_product;

// The query's request less its egress and deadline: the date's services and
// the day before's, the exclusions, max_transfers.
QueryResult<Request> prototype(const TransportNetwork& net, std::string_view date,
                               std::shared_ptr<const Exclusions> exclusions, std::uint8_t max_transfers) {
  // An unparsable date returns its error here, before any request is built.
  PELMOR_TRY(ServiceMasks masks, service_masks(net, date));
  // Seeds stay empty and the deadline zero; the masks and exclusions are moved into the request
  // rather than copied.
  return make_request({}, {}, std::move(masks), std::move(exclusions), 0, max_transfers);
}

}  // namespace

QueryResult<PointTimes> arrive_by_time_matrix_from_points(const TransportNetwork& net,
                                                          const ArriveByPointMatrixQuery& args, const WorkerPool& pool,
                                                          const Reporting& reporting) {
  // Non-const because it is moved into the prototype below and not used again.
  PELMOR_TRY(auto exclusions, exclusion_masks(net, args.excluded));
  PELMOR_TRY(const StreetNetwork* streets, installed_streets(net));
  PELMOR_TRY(const PointWalks walk, point_walks(args.walking, args.origins, args.destinations));
  PELMOR_TRY(const std::uint32_t deadline, parse_clock_time("deadline", args.deadline));
  PELMOR_TRY(const Request shared, prototype(net, args.date, std::move(exclusions), args.max_transfers));
  // The single-deadline matrix is a one-mark window asking for rank 0, so deadline and first_rank
  // become one-element spans.
  const std::size_t first_rank = 0;
  // The spans point at these locals, so query is valid only while this function runs, which holds
  // because compute finishes before holding returns.
  const points::ArriveByPointQuery query{walk.from, walk.to,    std::span(&deadline, 1), std::span(&first_rank, 1),
                                         shared,    walk.limits};

  const auto compute = [&]() -> QueryResult<PointTimes> {
    const auto progress = reporting.progress(kArriveByLabel, query.destinations.size());
    // The last dimension is 0 here, where the percentile variant passes ranks.size().
    return PointTimes{points::arrive_by_from_points(net, *streets, query, progress), walk.from.size(), walk.to.size(),
                      0};
  };
  const auto what = [&] {
    return fmt::format("arrive-by travel times of {} points x {} points", walk.from.size(), walk.to.size());
  };
  return holding(what, [&] { return pool.run(compute); });
}

QueryResult<PointTimes> arrive_by_time_percentiles_from_points(const TransportNetwork& net,
                                                               const ArriveByPointPercentilesQuery& args,
                                                               const WorkerPool& pool, const Reporting& reporting) {
  // Validated first, so a bad window or percentile list is reported before any street or stop
  // work.
  PELMOR_CHECK(validate_window(args.window, args.percentiles));
  PELMOR_TRY(auto exclusions, exclusion_masks(net, args.excluded));
  PELMOR_TRY(const StreetNetwork* streets, installed_streets(net));
  PELMOR_TRY(const PointWalks walk, point_walks(args.walking, args.origins, args.destinations));
  PELMOR_TRY(const std::uint32_t arrival, parse_clock_time("arrival", args.arrival));
  PELMOR_TRY(const ArrivalWindow window, arrival_window(arrival, args.window));
  check_invariant(window.count > 0, "a validated window has at least one mark");
  PELMOR_TRY(const Request shared, prototype(net, args.date, std::move(exclusions), args.max_transfers));
  const std::vector<std::size_t> ranks = percentile_ranks(args.percentiles, window.count);

  const auto compute = [&]() -> QueryResult<PointTimes> {
    // Saturating product of points x points x percentiles: 500 origins x 400 destinations x 3
    // percentiles gives 600,000 cells.
    const std::uint64_t cells = saturating_product(saturating_product(walk.from.size(), walk.to.size()), ranks.size());
    // The destination-point count goes where the stop variant passes its request count.
    PELMOR_CHECK(check_window_memory(arrival_window_memory(window.count, walk.to.size(), cells)));
    const std::vector<std::uint32_t> marks = window.marks();
    // Built inside compute, after the memory check, because marks only exists from here on and the
    // query refers to it and to ranks.
    const points::ArriveByPointQuery query{walk.from, walk.to, marks, ranks, shared, walk.limits};
    // Progress counts one step per destination point.
    const auto progress = reporting.progress(kArriveByLabel, query.destinations.size());
    return PointTimes{points::arrive_by_from_points(net, *streets, query, progress), walk.from.size(), walk.to.size(),
                      ranks.size()};
  };
  const auto what = [&] {
    return fmt::format("arrive-by travel time percentiles of {} points x {} points x {} percentiles",
                       walk.from.size(), walk.to.size(), ranks.size());
  };
  return holding(what, [&] { return pool.run(compute); });
}

}  // namespace pelmor_network::queries
