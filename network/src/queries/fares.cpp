// The fare bounds of a network and the probe pricing one boarding sequence.
#include "pelmor_network/queries/fares.hpp"

#include <fmt/format.h>

#include "pelmor_core/fares/checks.hpp"

namespace pelmor_network::queries {

FareBounds fare_bounds(const TransportNetwork& net) {
  return {static_cast<std::uint32_t>(net.feed.routes.size()), net.timetable().stop_count};
}

namespace {

QueryResult<void> checked(std::expected<void, fares::FareTablesError> result) {
  if (!result) return value_error(fares::message(result.error()));
  return {};
}

}  // namespace

QueryResult<void> check_stop_zone(std::span<const std::uint32_t> stop_zone, const FareBounds& bounds) {
  return checked(fares::check_stop_zone(stop_zone, bounds.stop_count));
}

QueryResult<void> check_rule_fares(const fares::RuleFares& rules, const FareBounds& bounds) {
  return checked(fares::check_rule_fares(rules, bounds.route_count));
}

QueryResult<double> fare_probe(const TransportNetwork& net, const FareProbeQuery& query) {
  const FareBounds bounds = fare_bounds(net);
  // The per-route arrays cover the network's routes and nothing beyond;
  // zone legs are priced as boarding and alighting at stop 0.
  std::vector<fares::FareLeg> legs;
  legs.reserve(query.legs.size());
  for (std::size_t i = 0; i < query.legs.size(); ++i) {
    const auto [route, board_time] = query.legs[i];
    if (route >= bounds.route_count)
      return value_error(
          fmt::format("legs[{}] names route position {}, but the network has {} routes", i, route, bounds.route_count));
    legs.push_back(fares::FareLeg{route, timetable::StopIdx(0), timetable::StopIdx(0), board_time});
  }
  if (query.tables.zone() && bounds.stop_count == 0)
    return value_error("zone fares price the legs at stop 0, but the network has no stops");
  return query.tables.price(legs);
}

}  // namespace pelmor_network::queries
