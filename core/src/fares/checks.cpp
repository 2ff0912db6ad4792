// Checks of fare tables against the network's stops and routes, and the
// texts of their refusals.
#include "pelmor_core/fares/checks.hpp"

#include <algorithm>
#include <cstddef>

namespace pelmor_core::fares {

// Gives each refusal its text. The return after the switch covers a value that matches none of the
// named cases.
std::string message(FareTablesError error) {
  switch (error) {
    case FareTablesError::StopZoneCoverage:
      return "the fare tables' stop_zone must cover every stop";
    case FareTablesError::ZoneOutOfRange:
      return "fare zone indexes must stay below 128";
    case FareTablesError::RouteCoverage:
      return "the fare tables' route arrays must cover every route";
    case FareTablesError::TypeCountMismatch:
      return "the fare tables' type arrays disagree on the type count";
    case FareTablesError::RouteTypeOutOfRange:
      return "the fare tables' route types must index the type arrays";
  }
  return "invalid fare tables";
}

std::expected<void, FareTablesError> check_stop_zone(std::span<const std::uint32_t> stop_zone,
                                                     std::uint32_t stop_count) {
  // The table is indexed by stop, so its length must equal stop_count exactly. Length is checked
  // before the values, so a short table reports coverage rather than a range error.
  if (stop_zone.size() != stop_count) return std::unexpected(FareTablesError::StopZoneCoverage);
  // kNoZone marks a stop without a zone and passes even though it is not below kZoneCount.
  if (!std::ranges::all_of(stop_zone, [](std::uint32_t z) { return z < kZoneCount || z == kNoZone; }))
    return std::unexpected(FareTablesError::ZoneOutOfRange);
  return {};
}

std::expected<void, FareTablesError> check_rule_fares(const RuleFares& rules, std::uint32_t route_count) {
  if (rules.route_type.size() != route_count || rules.route_fare.size() != route_count)
    return std::unexpected(FareTablesError::RouteCoverage);
  // The other type arrays are measured against type_count: allow_same_route needs one entry per
  // type, and pair_fare needs a full types×types square, so 3 types need 9 pair fares.
  const std::size_t types = rules.type_count();
  if (rules.allow_same_route.size() != types || rules.pair_fare.size() != types * types)
    return std::unexpected(FareTablesError::TypeCountMismatch);
  // Routes typed kNoFareType pass here; when boarded, they make board_first and board_next return
  // no state.
  if (!std::ranges::all_of(rules.route_type, [&](std::uint32_t t) { return t < types || t == kNoFareType; }))
    return std::unexpected(FareTablesError::RouteTypeOutOfRange);
  return {};
}

}  // namespace pelmor_core::fares
