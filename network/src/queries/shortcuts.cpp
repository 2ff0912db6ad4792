// The precomputed transfer and shortcut sets: their checks, phases and
// computations, and the stored ULTRA shortcuts as rows.
#include "pelmor_network/queries/shortcuts.hpp"

#include <cmath>

#include "pelmor_network/ids.hpp"
#include "pelmor_network/masks.hpp"
#include "pelmor_network/mctbtr.hpp"
#include "pelmor_network/mcultra.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/trip_based.hpp"
#include "pelmor_network/ultra.hpp"

namespace pelmor_network::queries {

namespace {

void start_phase(const BuildReporting& reporting, std::string_view phase, std::string_view start,
                 std::string_view finish) {
  // Either hook may be unset, and an unset hook is skipped.
  if (reporting.phase_start) reporting.phase_start(phase, start, finish);
}

void finish_phase(const BuildReporting& reporting) {
  if (reporting.phase_finish) reporting.phase_finish();
}

QueryResult<void> trip_distances_installed(const TransportNetwork& net) {
  if (!net.trip_distances)
    return value_error("no trip distances installed; build the network with trip distances enabled");
  return {};
}

// The walking speed in metres per second, after the speed, the transfer time
// and the window.
QueryResult<double> checked_walking_speed(const ShortcutQuery& query) {
  // The negated form also refuses NaN, since NaN fails every comparison.
  if (!(query.walking_speed_kmph > 0.0 && std::isfinite(query.walking_speed_kmph)))
    return value_error("walking_speed_kmph must be a positive, finite number");
  if (!(std::isfinite(query.max_transfer_time) && query.max_transfer_time >= 0.0))
    return value_error("max_transfer_time must be a non-negative, finite number");
  // The checks run in order: speed, then transfer time, then window. The first failure is
  // returned.
  if (query.min_departure > query.max_departure) return value_error("min_departure must not exceed max_departure");
  // This converts km/h to m/s; for example, 5 km/h gives 5 / 3.6 ≈ 1.389 m/s.
  return query.walking_speed_kmph / 3.6;
}

QueryResult<std::size_t> stored_count(std::expected<std::size_t, timetable::TimetableError> computed) {
  // A timetable error becomes a value error carrying the same message.
  if (!computed) return value_error(computed.error().message());
  return *computed;
}

}  // namespace

QueryResult<void> compute_tbtr_transfers(TransportNetwork& net, const std::string& date,
                                         const BuildReporting& reporting) {
  // The date is resolved before the phase starts, so a bad date fails without a phase ever being
  // reported.
  PELMOR_TRY(const ServiceMasks masks, service_masks(net, date));
  start_phase(reporting, "build.tbtr", "precomputing the TBTR transfer set", "precomputed the TBTR transfer set");
  // If the computation fails, this returns at once and finish_phase is never called for the
  // started phase.
  PELMOR_CHECK(pelmor_network::compute_tbtr_transfers(net, date, masks.services, masks.previous));
  finish_phase(reporting);
  return {};
}

QueryResult<void> compute_mctbtr_transfers(TransportNetwork& net, const std::string& date, const FactorRows& factors,
                                           const BuildReporting& reporting) {
  // Trip distances are checked before the date, so a network without them is refused first.
  PELMOR_CHECK(trip_distances_installed(net));
  PELMOR_TRY(const ServiceMasks masks, service_masks(net, date));
  std::vector<double> per_trip = per_trip_values(net, factors);
  start_phase(reporting, "build.mctbtr", "precomputing the McTBTR transfer set", "precomputed the McTBTR transfer set");
  pelmor_network::compute_mctbtr_transfers(net, date, std::move(per_trip), masks.services, masks.previous);
  finish_phase(reporting);
  return {};
}

QueryResult<std::size_t> compute_ultra_shortcuts(TransportNetwork& net, const ShortcutQuery& query) {
  // Both shortcut builds validate the query before the network: the speed comes first, and the
  // street check comes last.
  PELMOR_TRY(const double speed, checked_walking_speed(query));
  PELMOR_CHECK(installed_streets(net));
  return stored_count(pelmor_network::compute_ultra_shortcuts(net, speed, query.max_transfer_time, query.min_departure,
                                                              query.max_departure));
}

QueryResult<std::size_t> compute_mcultra_shortcuts(TransportNetwork& net, const ShortcutQuery& query,
                                                   const FactorRows& factors) {
  PELMOR_TRY(const double speed, checked_walking_speed(query));
  PELMOR_CHECK(trip_distances_installed(net));
  // Unlike per_trip_values, mcultra_factors can refuse the factors, and it does so before the
  // streets are checked.
  PELMOR_TRY(std::vector<double> per_trip, mcultra_factors(net, factors));
  PELMOR_CHECK(installed_streets(net));
  return stored_count(pelmor_network::compute_mcultra_shortcuts(
      net, speed, query.max_transfer_time, std::move(per_trip), query.min_departure, query.max_departure));
}

QueryResult<bool> mcultra_active_for(const TransportNetwork& net, const FactorRows& factors) {
  const std::vector<double> per_trip = per_trip_values(net, factors);
  return pelmor_network::mcultra_active_for(net, per_trip);
}

std::optional<std::vector<std::tuple<std::string, std::string, std::uint32_t, double>>> ultra_shortcut_rows(
    const TransportNetwork& net) {
  // This is empty without an ULTRA set, but an installed set with no edges gives an empty list.
  if (!net.ultra_transfers) return std::nullopt;
  const auto& set = *net.ultra_transfers;
  std::vector<std::tuple<std::string, std::string, std::uint32_t, double>> rows;
  rows.reserve(set.size());
  for (const timetable::StopIdx from : set.stops()) {
    // The origin's public id is looked up once per stop and reused for each of its edges.
    const std::string origin = public_stop_id(net, from);
    for (const auto& edge : set.from_stop(from))
      rows.emplace_back(origin, public_stop_id(net, edge.to), edge.seconds, edge.meters);
  }
  return rows;
}

}  // namespace pelmor_network::queries
