// The checks, frame and option conversions the multi-criteria queries share.
#include "mc_queries.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "errors.hpp"
#include "pelmor_network/masks.hpp"
#include "router_choice.hpp"
#include "service_masks.hpp"
#include "trip_factors.hpp"

namespace pelmor_py::mc_queries {

// Refuses zero, negative, NaN and infinite buckets first, then any router other than the exact
// spellings "auto", "raptor" and "tbtr", so a bad bucket is reported even when the router is also
// wrong.
void check_bucket_and_router(double bucket, std::string_view router) {
  if (!std::isfinite(bucket) || !(bucket > 0.0)) value_error("bucket must be a positive number of grams");
  if (router != "auto" && router != "raptor" && router != "tbtr") raise_invalid_router(router);
}

// Returns a reference to the distances installed on `net`, so the result stays valid only while
// that network record lives and is not changed.
const pelmor_core::geometry::TripGeometry& frontier_checks(const TransportNetwork& net, double bucket,
                                                           std::string_view router, std::uint32_t window,
                                                           bool geometries) {
  check_bucket_and_router(bucket, router);
  if (window == 0) value_error("window must be a positive number of seconds");
  // Fetched after the window check and before the geometry check, so the refusals come in the
  // order the header lists.
  const auto& distances = trip_factors::installed_trip_distances(net);
  if (geometries && !net.leg_geometry)
    value_error("no leg geometries installed; build the network with leg geometries enabled");
  return distances;
}

// Each step depends on an earlier one: the router choice needs the factors and whether exclusions
// exist, so the steps cannot be reordered freely.
FrontierFrame frontier_frame(const TransportNetwork& net, std::span<const params::FactorRow> factor_rows,
                             const exclusions::ExclusionLists& excluded, std::string_view router,
                             std::string_view departure, std::string_view date) {
  FrontierFrame out;
  out.factors = trip_factors::per_trip_factors(net, factor_rows);
  out.masks = exclusions::exclusion_masks(net, excluded);
  // A null `masks` means no exclusions were given; refusing here runs before resolve_mc_router, so
  // "tbtr" with exclusions fails instead of being resolved.
  router_choice::refuse_tbtr_exclusions(router, out.masks != nullptr);
  // `mctbtr` is true only when the resolved choice is McTbtr, whether "tbtr" was asked for or
  // "auto" picked it.
  out.mctbtr = router_choice::resolve_mc_router(net, router, date, out.factors, out.masks != nullptr) ==
               router_choice::McRouterChoice::McTbtr;
  // or_raise turns a failed parse into a Python exception, so a bad departure is reported only
  // after the router checks have passed.
  out.departure = or_raise(parse_time(departure));
  out.services = service_masks::active_services(net, date);
  out.previous = service_masks::active_services_previous(net, date);
  return out;
}

// A slack of zero is accepted; an absent `max_options` means no cap, while an explicit zero is
// refused.
void check_route_args(double bucket, std::string_view router, double slack, std::optional<std::uint64_t> max_options) {
  check_bucket_and_router(bucket, router);
  if (!std::isfinite(slack) || slack < 0.0) value_error("slack must be a non-negative number of seconds");
  if (max_options && *max_options == 0) value_error("max_options must be a positive integer");
}

pelmor_core::routers::mc::products::ProfileOptions profile_options(double slack,
                                                                   std::optional<std::uint64_t> max_options,
                                                                   std::span<const std::uint32_t> route_values,
                                                                   std::optional<std::uint32_t> max_slower) {
  pelmor_core::routers::mc::products::ProfileOptions options;
  options.slack = slack_seconds(slack);
  // Without `max_options` the field keeps the ProfileOptions default.
  if (max_options) options.max_options = static_cast<std::size_t>(*max_options);
  // A non-owning view of the caller's vector: the vector must stay alive while the options are in
  // use.
  options.route_penalties = route_values;
  options.max_slower = max_slower;
  return options;
}

// For example, 90.4 becomes 90, 2.5 becomes 3 (halves round away from zero), and 1e10 becomes
// 4294967295.
std::uint32_t slack_seconds(double slack) {
  const double s = std::round(slack);
  // The upper bound is tested before the cast because converting a double at or above 2^32 to
  // uint32 is undefined.
  return s >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(std::max(s, 0.0));
}

// Each penalty is narrowed from 64 to 32 bits before the mask is built: a penalty of 5000000000
// seconds becomes 4294967294.
std::vector<std::uint32_t> route_values(const TransportNetwork& net, std::span<const std::string> banned_routes,
                                        std::span<const params::PenaltyRow> route_penalties) {
  std::vector<std::pair<std::string, std::uint32_t>> penalties;
  penalties.reserve(route_penalties.size());
  for (const auto& [id, seconds] : route_penalties)
    penalties.emplace_back(id, static_cast<std::uint32_t>(std::min<std::uint64_t>(seconds, 4294967294u)));
  return pelmor_network::route_penalty_mask(net, banned_routes, penalties);
}

}  // namespace pelmor_py::mc_queries
