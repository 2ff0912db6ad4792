// Arrive-by travel-time matrices and percentiles between stops.
#include "pelmor_network/queries/arrive_by.hpp"

#include <fmt/format.h>

#include <memory>
#include <span>
#include <utility>

#include "pelmor_core/memory/budget.hpp"
#include "pelmor_network/queries/holding.hpp"
#include "pelmor_network/queries/time_query.hpp"
#include "pelmor_network/queries/window_memory.hpp"

namespace pelmor_network::queries {

namespace {

namespace matrices = routers::reverse::matrices;
using memory::saturating_product;

// One request per destination: seeded from the stop, the deadline as
// departure, boarding nothing on the access side.
std::vector<Request> stop_requests(std::span<const StopIdx> destinations, const ServiceMasks& masks,
                                   const std::shared_ptr<const Exclusions>& exclusions, std::uint32_t deadline,
                                   std::uint8_t max_transfers) {
  std::vector<Request> requests;
  requests.reserve(destinations.size());
  for (const StopIdx d : destinations)
    requests.push_back(make_request({}, {{d, 0}}, masks, exclusions, deadline, max_transfers));
  return requests;
}

}  // namespace

// Resolves and checks every argument before any search; the first failing PELMOR_TRY returns its
// error, so with several bad arguments only the earliest in this order is reported.
QueryResult<TimeMatrix> arrive_by_time_matrix(const TransportNetwork& net, const ArriveByMatrixQuery& args,
                                              const WorkerPool& pool, const Reporting& reporting) {
  PELMOR_TRY(const std::vector<StopIdx> origins, resolve_stops(net, args.from_stops));
  PELMOR_TRY(const std::vector<StopIdx> destinations, resolve_stops(net, args.to_stops));
  PELMOR_TRY(const std::uint32_t deadline, parse_clock_time("deadline", args.deadline));
  PELMOR_TRY(const ServiceMasks masks, service_masks(net, args.date));
  PELMOR_TRY(const auto exclusions, exclusion_masks(net, args.excluded));
  // Built outside compute so that argument errors never reach the pool; compute and what capture
  // these locals by reference, which works because holding hands back the finished result before
  // this function returns.
  const std::vector<Request> requests = stop_requests(destinations, masks, exclusions, deadline, args.max_transfers);

  const auto compute = [&]() -> QueryResult<TimeMatrix> {
    // Progress counts one step per request, that is one per destination, not one per cell.
    const auto progress = reporting.progress(kArriveByLabel, requests.size());
    // The matrix is shaped origins.size() by destinations.size(), in the order of the resolved
    // lists, repeated stops included.
    return TimeMatrix{matrices::arrive_by_matrix(net.timetable(), net.transfers, net.reversed_transfers, requests,
                                                 origins, destinations, progress),
                      origins.size(), destinations.size()};
  };
  // Built lazily: the string is formatted only when holding invokes this lambda.
  const auto what = [&] {
    return fmt::format("arrive-by travel times of {} origins x {} destinations", origins.size(), destinations.size());
  };
  return holding(what, [&] { return pool.run(compute); });
}

QueryResult<TimePercentiles> arrive_by_time_percentiles(const TransportNetwork& net,
                                                        const ArriveByPercentilesQuery& args, const WorkerPool& pool,
                                                        const Reporting& reporting) {
  // Window and percentiles are validated first, before stops or clock times, so a malformed window
  // is reported even when other arguments are also bad.
  PELMOR_CHECK(validate_window(args.window, args.percentiles));
  PELMOR_TRY(const std::vector<StopIdx> origins, resolve_stops(net, args.from_stops));
  PELMOR_TRY(const std::vector<StopIdx> destinations, resolve_stops(net, args.to_stops));
  PELMOR_TRY(const std::uint32_t arrival, parse_clock_time("arrival", args.arrival));
  PELMOR_TRY(const ArrivalWindow window, arrival_window(arrival, args.window));
  // A zero count would leave window.last() and the percentile ranks with no mark to refer to.
  check_invariant(window.count > 0, "a validated window has at least one mark");
  PELMOR_TRY(const ServiceMasks masks, service_masks(net, args.date));
  PELMOR_TRY(const auto exclusions, exclusion_masks(net, args.excluded));
  // Each destination gets a single request whose deadline is the window's last mark, not one
  // request per mark.
  const std::vector<Request> requests =
      stop_requests(destinations, masks, exclusions, window.last(), args.max_transfers);
  // percentile_ranks receives the mark count, so each requested percentile becomes a rank among
  // the window.count marks.
  const std::vector<std::size_t> ranks = percentile_ranks(args.percentiles, window.count);

  const auto compute = [&]() -> QueryResult<TimePercentiles> {
    // Saturating multiplication clamps at the type's maximum instead of wrapping, so a huge
    // request cannot wrap to a small count and slip past the memory check; 1,000 origins x 2,000
    // destinations x 3 percentiles gives 6,000,000 cells.
    const std::uint64_t cells =
        saturating_product(saturating_product(origins.size(), destinations.size()), ranks.size());
    // The memory check runs inside compute, before the marks are materialised; a refusal returns
    // its error through pool.run and holding without starting any search.
    PELMOR_CHECK(check_window_memory(arrival_window_memory(window.count, requests.size(), cells)));
    const std::vector<std::uint32_t> marks = window.marks();
    const auto progress = reporting.progress(kArriveByLabel, requests.size());
    return TimePercentiles{matrices::arrive_by_percentiles(net.timetable(), net.transfers, net.reversed_transfers,
                                                           requests, origins, destinations, marks, ranks, progress),
                           origins.size(), destinations.size(), ranks.size()};
  };
  const auto what = [&] {
    return fmt::format("arrive-by travel time percentiles of {} origins x {} destinations x {} percentiles",
                       origins.size(), destinations.size(), ranks.size());
  };
  return holding(what, [&] { return pool.run(compute); });
}

QueryResult<AccessTimeMatrix> arrive_by_time_matrix_with_access(const TransportNetwork& net,
                                                                const ArriveByAccessQuery& args, const WorkerPool& pool,
                                                                const Reporting& reporting) {
  // Exclusions are checked first here, and no stop lists are resolved, because the access and
  // egress rows carry their own stops.
  PELMOR_TRY(const auto exclusions, exclusion_masks(net, args.excluded));
  PELMOR_TRY(const std::uint32_t deadline, parse_clock_time("deadline", args.deadline));
  PELMOR_TRY(const ServiceMasks masks, service_masks(net, args.date));
  PELMOR_TRY(const auto access_rows, resolve_rows(net, args.access_rows));
  PELMOR_TRY(const auto egress_rows, resolve_rows(net, args.egress_rows));

  std::vector<Request> requests;
  requests.reserve(egress_rows.size());
  // One request per egress row, in row order, seeded with that row's stops and offsets; all
  // requests share one deadline, masks and exclusions.
  for (const auto& row : egress_rows)
    requests.push_back(make_request({}, row, masks, exclusions, deadline, args.max_transfers));
  const auto compute = [&]() -> QueryResult<AccessTimeMatrix> {
    const auto progress = reporting.progress(kArriveByLabel, requests.size());
    // Access rows are only read by the matrix routine, never seeded into a request; the table is
    // shaped access rows by egress rows.
    return AccessTimeMatrix{matrices::arrive_by_access_matrix(net.timetable(), net.transfers, net.reversed_transfers,
                                                              requests, access_rows, egress_rows, progress),
                            access_rows.size(), egress_rows.size()};
  };
  const auto what = [&] {
    return fmt::format("arrive-by travel times of {} access rows x {} egress rows", access_rows.size(),
                       egress_rows.size());
  };
  return holding(what, [&] { return pool.run(compute); });
}

}  // namespace pelmor_network::queries
