// Queries over caller-supplied access and egress tables.
#include "pelmor_network/queries/access_tables.hpp"

#include <fmt/format.h>

#include "pelmor_network/queries/holding.hpp"
#include "pelmor_network/queries/router_choice.hpp"
#include "pelmor_network/queries/walking.hpp"
#include "pelmor_network/trip_based.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"

namespace pelmor_network::queries {

namespace {

namespace raptor = routers::raptor;
using transfers::Transfers;

// The request of a journey query over caller-given access and egress rows.
// Refusals come in this order: the rows' stop ids, the date, the exclusions.
QueryResult<Request> table_request(const TransportNetwork& net, const AccessRouteQuery& query, std::uint32_t at) {
  // Each PELMOR_TRY returns the callee's refusal at once, so the first failing step decides which
  // error the caller sees. That is why the rows come before the date and the date before the
  // exclusions.
  PELMOR_TRY(auto access, resolve_offsets(net, query.access));
  PELMOR_TRY(auto egress, resolve_offsets(net, query.egress));
  PELMOR_TRY(auto masks, service_masks(net, query.date));
  PELMOR_TRY(auto excluded, exclusion_masks(net, query.excluded));
  return make_request(std::move(access), std::move(egress), std::move(masks), std::move(excluded), at,
                      query.max_transfers);
}

}  // namespace

// Without a mode, this returns the network's own transfers. With a mode, the merged set must exist
// and be bound to exactly the same name and budget. The result points into net, so it lives only
// as long as net does.
QueryResult<const Transfers*> policy_transfers(const TransportNetwork& net, const std::optional<TransferMode>& mode) {
  if (!mode) return &net.transfers;
  if (!net.mode_transfers)
    return value_error(
        "street_policy transfers= needs the merged transfer set;                  compute it with "
        "compute_mode_transfers(mode, budget)");
  const ModeTransferSet& set = *net.mode_transfers;
  // Both parts of the pair are compared with ==, so a budget of 300 does not match a set computed
  // for 300.5.
  if (set.mode == mode->first && set.budget == mode->second) return &set.transfers;
  return value_error(fmt::format(
      "the computed mode-transfer set is bound to ('{}', {} s), not                  ('{}', {} s); recompute with "
      "compute_mode_transfers",
      set.mode, shortest_decimal(set.budget), mode->first, shortest_decimal(mode->second)));
}

// Refuses only when three things hold: a mode is given, its name is not a walking class, and at
// least one stop is excluded. A walking mode, or an empty stop list, always passes.
std::expected<void, ArgumentError> transfer_mode_guard(const std::optional<TransferMode>& transfer_mode,
                                                       std::span<const std::string> exclude_stops) {
  if (transfer_mode && !walking_class(transfer_mode->first) && !exclude_stops.empty())
    return std::unexpected(ArgumentError{
        "stop exclusions do not combine with street_policy transfers= yet; a rental transfer's interior stops are "
        "not exclusion-aware"});
  return {};
}

QueryResult<std::vector<JourneyRecord>> route_with_access(const TransportNetwork& net, const AccessRouteQuery& query) {
  // The guard runs before any parsing, so a mode and exclusion conflict is reported even when the
  // departure text is also malformed.
  PELMOR_CHECK(transfer_mode_guard(query.transfer_mode, query.excluded.stops));
  PELMOR_TRY(const std::uint32_t at, parse_clock_time("departure", query.departure));
  PELMOR_TRY(const Request request, table_request(net, query, at));
  // The closure is resolved after the request is built, so a bad row, date or exclusion is
  // reported ahead of a missing or mismatched transfer set.
  PELMOR_TRY(const Transfers* closure, policy_transfers(net, query.transfer_mode));
  const auto journeys = raptor::Raptor{}.route(net.timetable(), *closure, request);
  // plain_records receives the same closure the router searched, so transfer legs are expanded
  // over the set the journeys were found with.
  return plain_records(net, journeys, query.geometries, *closure);
}

QueryResult<std::vector<JourneyRecord>> reverse_route_with_access(const TransportNetwork& net,
                                                                  const AccessRouteQuery& query) {
  // The deadline is read from the departure field. This path routes over net.transfers only, so
  // transfer_mode and its guard play no part here.
  PELMOR_TRY(const std::uint32_t at, parse_clock_time("deadline", query.departure));
  PELMOR_TRY(const Request request, table_request(net, query, at));
  PELMOR_TRY(const auto found, reverse_journeys(net, request, std::nullopt, false, 0));
  return plain_records(net, found.journeys, query.geometries, net.transfers);
}

QueryResult<CellRows> time_matrix_with_access(const TransportNetwork& net, const AccessMatrixQuery& query,
                                              const WorkerPool& pool) {
  PELMOR_CHECK(transfer_mode_guard(query.transfer_mode, query.excluded.stops));
  PELMOR_TRY(const std::uint32_t at, parse_clock_time("departure", query.departure));
  // Exclusions and service masks are computed once and shared by every access row's request.
  PELMOR_TRY(const auto excluded, exclusion_masks(net, query.excluded));
  PELMOR_TRY(const ServiceMasks masks, service_masks(net, query.date));
  std::vector<Request> requests;
  requests.reserve(query.access_rows.size());
  for (const OffsetRow& row : query.access_rows) {
    PELMOR_TRY(auto offsets, resolve_offsets(net, row));
    // Each access row becomes its own request with empty egress, since egress enters the matrix as
    // resolved rows. masks and excluded are not moved, so they stay usable for the next row.
    requests.push_back(make_request(std::move(offsets), {}, masks, excluded, at, query.max_transfers));
  }
  PELMOR_TRY(const auto egress, resolve_rows(net, query.egress_rows));
  PELMOR_TRY(const Transfers* closure, policy_transfers(net, query.transfer_mode));
  // The router is chosen on has_exclusions(excluded), that is, on whether the masks exclude
  // anything.
  PELMOR_TRY(const TimeRouter router, resolve_time_router(net, query.router, query.date, has_exclusions(excluded)));

  // compute captures by reference and runs inside pool.run, which holding wraps. The TBTR engine
  // is built per call from the closure and the date's masks.
  const auto compute = [&]() -> QueryResult<CellRows> {
    if (router == TimeRouter::Raptor)
      return raptor::matrices::egress_matrix(net.timetable(), *closure, requests, egress, {});
    PELMOR_TRY(const auto engine, tbtr_engine(net, *closure, query.date, masks.services, masks.previous));
    return as_query(engine.egress_matrix(requests, egress, {}));
  };
  // Builds the description handed to holding, e.g. "travel times of 3 access rows x 5 egress
  // rows".
  const auto what = [&] {
    return fmt::format("travel times of {} access rows x {} egress rows", requests.size(), egress.size());
  };
  return holding(what, [&] { return pool.run(compute); });
}

QueryResult<StopTimes> travel_times_with_access(const TransportNetwork& net, const AccessTimesQuery& query,
                                                const WorkerPool& pool) {
  PELMOR_CHECK(transfer_mode_guard(query.transfer_mode, query.excluded.stops));
  // Here a given list counts, even one that masks nothing: the router is
  // decided on the lists, not on their masks.
  PELMOR_TRY(auto excluded, exclusion_masks(net, query.excluded));
  PELMOR_TRY(const std::uint32_t at, parse_clock_time("departure", query.departure));
  PELMOR_TRY(auto offsets, resolve_offsets(net, query.access));
  PELMOR_TRY(auto masks, service_masks(net, query.date));
  // Here the router is chosen on whether lists were given, unlike the matrix query, which looks at
  // the masks.
  PELMOR_TRY(const TimeRouter router, resolve_time_router(net, query.router, query.date, query.excluded.lists_given()));
  const Request request =
      make_request(std::move(offsets), {}, std::move(masks), std::move(excluded), at, query.max_transfers);
  PELMOR_TRY(const Transfers* closure, policy_transfers(net, query.transfer_mode));

  const auto compute = [&]() -> QueryResult<StopTimes> {
    if (router == TimeRouter::Raptor)
      return stop_times(net, raptor::Raptor{}.one_to_all(net.timetable(), *closure, request), at);
    PELMOR_TRY(const auto engine, tbtr_engine(net, *closure, query.date, request.services, request.previous_services));
    // stop_times receives the departure time `at` alongside the one-to-all result on both router
    // paths.
    return stop_times(net, engine.one_to_all(at, request.access, query.max_transfers), at);
  };
  const auto what = [&] { return fmt::format("travel times to {} stops", net.timetable().stop_count); };
  return holding(what, [&] { return pool.run(compute); });
}

}  // namespace pelmor_network::queries
