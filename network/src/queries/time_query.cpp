// The frame every travel-time query shares.
#include "pelmor_network/queries/time_query.hpp"

#include <algorithm>

#include "pelmor_network/queries/router_choice.hpp"
#include "pelmor_network/ultra_times.hpp"

namespace pelmor_network::queries {

namespace matrices = routers::raptor::matrices;

// Unknown router names are rejected before any stop or calendar work. The accepted name "auto" is
// turned into a concrete router at the end.
QueryResult<TimeQuery> resolve_time_query(const TransportNetwork& net, const TimeQueryArgs& args) {
  if (args.router != "raptor" && args.router != "auto" && args.router != "tbtr")
    return std::unexpected(query_error(invalid_router(args.router)));

  TimeQuery query;
  query.date = args.date;
  // The slots are copied as given, in order and without deduplication.
  query.slots.assign(args.slots.begin(), args.slots.end());
  PELMOR_TRY(query.origins, resolve_stops(net, args.origin_ids));
  PELMOR_TRY(ServiceMasks masks, service_masks(net, args.date));
  query.services = std::move(masks.services);
  query.previous_services = std::move(masks.previous);
  PELMOR_TRY(query.exclusions, exclusion_masks(net, args.excluded));
  query.max_transfers = args.max_transfers;

  // The router is resolved last because the choice takes has_exclusions of the masks built above.
  PELMOR_TRY(const TimeRouter router,
             resolve_time_router(net, args.router, args.date, has_exclusions(query.exclusions)));
  query.tbtr = router == TimeRouter::Tbtr;
  return query;
}

QueryResult<void> open_door_to_door(const TransportNetwork& net, TimeQuery& query, std::string_view router,
                                    const WalkingArgs& walking) {
  // An explicit "tbtr" request or any exclusion leaves the query untouched, so door-to-door stays
  // off.
  if (router == "tbtr" || has_exclusions(query.exclusions)) return {};
  const auto snaps = [&](StopIdx origin) {
    return door_to_door_coordinate(net, origin, walking.max_snap_distance).has_value();
  };
  // Door-to-door turns on when at least one origin snaps to the walking network within
  // max_snap_distance. Origins that do not snap stay in the query.
  if (std::none_of(query.origins.begin(), query.origins.end(), snaps)) return {};
  PELMOR_TRY(query.door_to_door, walk_limits(walking));
  // The TBTR flag is cleared so that travel_time_matrix takes the door-to-door branch, even if
  // "auto" had chosen TBTR.
  query.tbtr = false;
  return {};
}

Request prototype_request(const TimeQuery& query) {
  // The prototype carries the query's service masks, exclusions and transfer limit. The origin
  // grid then varies it over origins and slots.
  return make_request({}, {}, ServiceMasks{query.services, query.previous_services}, query.exclusions, 0,
                      query.max_transfers);
}

matrices::OriginGrid origin_grid(const TimeQuery& query, const Request& prototype) {
  return {prototype, query.origins, query.slots};
}

// Returns one rank per percentile, in the input order, each computed against the same `marks`
// count.
std::vector<std::size_t> percentile_ranks(std::span<const double> percentiles, std::size_t marks) {
  std::vector<std::size_t> ranks;
  ranks.reserve(percentiles.size());
  for (const double p : percentiles) ranks.push_back(matrices::percentile_rank(p, marks));
  return ranks;
}

}  // namespace pelmor_network::queries
