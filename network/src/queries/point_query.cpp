// The engine inputs and the checked walking inputs of the point matrix queries.
#include "pelmor_network/queries/point_query.hpp"

#include "pelmor_network/queries/arguments.hpp"
#include "pelmor_network/queries/router_choice.hpp"

namespace pelmor_network::queries {

// Only "raptor", "auto" and "tbtr" are accepted. The exclusion masks are built first, because the
// router choice depends on whether any exclusions exist. The street graph must be installed.
QueryResult<PointEngine> point_engine(const TransportNetwork& net, std::string_view router, std::string_view date,
                                      const ExclusionLists& excluded) {
  if (router != "raptor" && router != "auto" && router != "tbtr")
    return std::unexpected(query_error(invalid_router(router)));
  PointEngine out;
  PELMOR_TRY(out.masks, exclusion_masks(net, excluded));
  PELMOR_TRY(const TimeRouter choice, resolve_time_router(net, router, date, has_exclusions(out.masks)));
  // Set to true only when the resolved router is Tbtr, so "auto" can resolve either way.
  out.tbtr = choice == TimeRouter::Tbtr;
  PELMOR_TRY(out.streets, installed_streets(net));
  return out;
}

QueryResult<Request> point_prototype_request(const TransportNetwork& net, std::string_view date,
                                             const PointEngine& engine, std::uint8_t max_transfers) {
  PELMOR_TRY(ServiceMasks masks, service_masks(net, date));
  // The request combines the date's service masks with the engine's exclusion masks.
  return make_request({}, {}, std::move(masks), engine.masks, 0, max_transfers);
}

// The walking limits are checked before the points. Origins and destinations are taken by value
// and moved in, and then each list is validated.
QueryResult<PointWalks> point_walks(const WalkingArgs& walking, std::vector<LatLon> origins,
                                    std::vector<LatLon> destinations) {
  PointWalks out;
  PELMOR_TRY(out.limits, walk_limits(walking));
  out.from = std::move(origins);
  out.to = std::move(destinations);
  PELMOR_CHECK(validate_points(out.from));
  PELMOR_CHECK(validate_points(out.to));
  return out;
}

}  // namespace pelmor_network::queries
