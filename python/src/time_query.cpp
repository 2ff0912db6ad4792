// The frame every travel-time query shares.
#include "time_query.hpp"

#include <algorithm>

#include "errors.hpp"
#include "ids.hpp"
#include "pelmor_core/network/streets.hpp"
#include "pelmor_core/network/ultra.hpp"
#include "pelmor_core/streets/snap.hpp"
#include "points.hpp"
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
  if (router == "tbtr" || exclusions_given || !pelmor_core::network::whole_day_ultra(net) || !net.walking_streets)
    return;
  const auto snaps = [&](StopIdx origin) {
    const auto c = pelmor_core::network::stop_coordinate(net, origin);
    return c && pelmor_core::streets::snap(*net.walking_streets, c->first, c->second, walking.max_snap_distance);
  };
  if (std::none_of(query.origins.begin(), query.origins.end(), snaps)) return;
  const double speed = or_raise(points::validated_walking_speed(walking.walking_speed_kmph, walking.max_walking_time,
                                                                walking.max_snap_distance));
  query.door_to_door = pelmor_core::network::points::WalkLimits{speed, walking.max_walking_time,
                                                                walking.max_snap_distance};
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
