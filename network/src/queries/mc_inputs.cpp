// The checks, frame and option conversions the multi-criteria queries share.
#include "pelmor_network/queries/mc_inputs.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "pelmor_network/masks.hpp"

namespace pelmor_network::queries {

// The pointer is into the network's own optional, so it stays usable only while that optional is
// kept; a network without trip distances gets a value error, not a null.
QueryResult<const geometry::TripGeometry*> installed_trip_distances(const TransportNetwork& net) {
  if (!net.trip_distances)
    return value_error("no trip distances installed; build the network with trip distances enabled");
  return &*net.trip_distances;
}

QueryResult<void> check_bucket_and_router(double bucket, std::string_view router) {
  // The negated test rejects zero, negatives and NaN, and std::isfinite rejects both infinities,
  // so 0 and -5 fail while 0.001 passes.
  if (!std::isfinite(bucket) || !(bucket > 0.0)) return value_error("bucket must be a positive number of grams");
  // Router names match exactly, so "RAPTOR" or "mcraptor" fails; "auto" defers the choice to
  // resolve_mc_router.
  if (router != "auto" && router != "raptor" && router != "tbtr")
    return std::unexpected(query_error(invalid_router(router)));
  return {};
}

// The bucket and router check runs first, so its error wins when several arguments are bad; a
// slack of zero is accepted, and an absent max_options means no cap while zero is refused.
QueryResult<void> check_route_args(double bucket, std::string_view router, double slack,
                                   std::optional<std::uint64_t> max_options) {
  PELMOR_CHECK(check_bucket_and_router(bucket, router));
  if (!std::isfinite(slack) || slack < 0.0) return value_error("slack must be a non-negative number of seconds");
  if (max_options && *max_options == 0) return value_error("max_options must be a positive integer");
  return {};
}

// Checks run in a fixed order: bucket and router, then window, then installed trip distances, and
// leg geometries only when geometries are asked for; the distances pointer is handed back for the
// engines.
QueryResult<const geometry::TripGeometry*> frontier_checks(const TransportNetwork& net, double bucket,
                                                           std::string_view router, std::uint32_t window,
                                                           bool geometries) {
  PELMOR_CHECK(check_bucket_and_router(bucket, router));
  if (window == 0) return value_error("window must be a positive number of seconds");
  PELMOR_TRY(const auto* distances, installed_trip_distances(net));
  if (geometries && !net.leg_geometry)
    return value_error("no leg geometries installed; build the network with leg geometries enabled");
  return distances;
}

// The steps fill the frame in a fixed order: masks stay null without exclusions;
// refuse_tbtr_exclusions runs before the router is resolved, so it fails when exclusions are
// present; and resolve_mc_router learns whether masks exist.
QueryResult<FrontierFrame> frontier_frame(const TransportNetwork& net, std::span<const FactorRow> factor_rows,
                                          const ExclusionLists& excluded, std::string_view router,
                                          std::string_view departure, std::string_view date) {
  FrontierFrame out;
  out.factors = per_trip_values(net, factor_rows);
  PELMOR_TRY(out.masks, exclusion_masks(net, excluded));
  PELMOR_CHECK(refuse_tbtr_exclusions(router, out.masks != nullptr));
  PELMOR_TRY(out.router, resolve_mc_router(net, router, date, out.factors, out.masks != nullptr));
  PELMOR_TRY(out.departure, parse_time(departure));
  PELMOR_TRY(out.services, service_masks(net, date));
  return out;
}

std::uint32_t slack_seconds(double slack) {
  const double s = std::round(slack);
  // The value is rounded to the nearest second, then clamped into the uint32 range: 2.4 gives 2,
  // -3 gives 0, and 5e9 gives 4294967295.
  return s >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(std::max(s, 0.0));
}

std::vector<std::uint32_t> route_values(const TransportNetwork& net, std::span<const std::string> banned_routes,
                                        std::span<const PenaltyRow> route_penalties) {
  std::vector<std::pair<std::string, std::uint32_t>> penalties;
  penalties.reserve(route_penalties.size());
  for (const auto& [id, seconds] : route_penalties)
    penalties.emplace_back(id, static_cast<std::uint32_t>(std::min<std::uint64_t>(seconds, 4294967294u)));
  return route_penalty_mask(net, banned_routes, penalties);
}

// options.route_penalties is a span over the caller's vector, so that vector must outlive every
// use of the options; max_options keeps the options' default when absent.
routers::mc::products::ProfileOptions profile_options(double slack, std::optional<std::uint64_t> max_options,
                                                      std::span<const std::uint32_t> route_values,
                                                      std::optional<std::uint32_t> max_slower) {
  routers::mc::products::ProfileOptions options;
  options.slack = slack_seconds(slack);
  if (max_options) options.max_options = static_cast<std::size_t>(*max_options);
  options.route_penalties = route_values;
  options.max_slower = max_slower;
  return options;
}

}  // namespace pelmor_network::queries
