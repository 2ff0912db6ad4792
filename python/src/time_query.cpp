// The frame every travel-time query shares.
#include "time_query.hpp"

#include <algorithm>

#include "errors.hpp"
#include "ids.hpp"
#include "pelmor_network/ultra_times.hpp"
#include "requests.hpp"
#include "router_choice.hpp"
#include "service_masks.hpp"

namespace pelmor_py::time_query {

namespace raptor = pelmor_core::routers::raptor;

TimeQuery resolve_time_query(const TransportNetwork& net, const TimeQueryArgs& args) {
  if (args.router != "raptor" && args.router != "auto" && args.router != "tbtr") raise_invalid_router(args.router);

  TimeQuery query;
  query.date = args.date;
  query.slots.assign(args.slots.begin(), args.slots.end());
  query.origins = ids::resolve_stops(net, args.origin_ids);
  query.services = service_masks::active_services(net, args.date);
  query.previous_services = service_masks::active_services_previous(net, args.date);
  query.exclusions = exclusions::exclusion_masks(net, args.excluded);
  query.max_transfers = args.max_transfers;
  query.workers = args.workers;

  // Any non-empty list counts as exclusions given, even one that masks nothing.
  query.tbtr = router_choice::resolve_time_router(net, args.router, args.date, args.excluded.any()) ==
               router_choice::RouterChoice::Tbtr;
  return query;
}

void open_door_to_door(const TransportNetwork& net, TimeQuery& query, std::string_view router, bool exclusions_given,
                       const WalkingArgs& walking) {
  if (router == "tbtr" || exclusions_given) return;
  const auto snaps = [&](StopIdx origin) {
    return pelmor_network::door_to_door_coordinate(net, origin, walking.max_snap_distance).has_value();
  };
  if (std::none_of(query.origins.begin(), query.origins.end(), snaps)) return;
  query.door_to_door = or_raise(points::walk_limits(walking));
  query.tbtr = false;
}

Request prototype_request(const TimeQuery& query) {
  return requests::make_request({}, {}, query.services, query.previous_services, query.exclusions, 0,
                                query.max_transfers);
}

raptor::matrices::OriginGrid origin_grid(const TimeQuery& query, const Request& prototype) {
  return {prototype, query.origins, query.slots};
}

raptor::Progress progress_of(logging::ProgressTicker& ticker) {
  if (!ticker.enabled()) return {};
  return [&ticker] { ticker.tick(); };
}

std::vector<std::size_t> percentile_ranks(std::span<const double> percentiles, std::size_t marks) {
  std::vector<std::size_t> ranks;
  ranks.reserve(percentiles.size());
  for (const double p : percentiles) ranks.push_back(raptor::matrices::percentile_rank(p, marks));
  return ranks;
}

}  // namespace pelmor_py::time_query
