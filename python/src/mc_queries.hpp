#pragma once
// What the multi-criteria query methods share: the checks of the frontier
// methods' leading arguments, the query frame of factors, exclusions, engine,
// departure and services, the slack in seconds and the per-route values of
// bans and penalties.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exclusions.hpp"
#include "params.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_network/network.hpp"
#include "pelmor_core/routers/mc/products.hpp"

namespace pelmor_py::mc_queries {

using pelmor_network::TransportNetwork;

// "bucket must be a positive number of grams", then the invalid-router refusal.
void check_bucket_and_router(double bucket, std::string_view router);

// The leading checks of the route methods in order: check_bucket_and_router,
// "slack must be a non-negative number of seconds", "max_options must be a
// positive integer".
void check_route_args(double bucket, std::string_view router, double slack, std::optional<std::uint64_t> max_options);

// The leading checks of the frontier methods in order: bucket, router,
// "window must be a positive number of seconds", the trip distances (which
// are returned), and with `geometries` "no leg geometries installed; build
// the network with leg geometries enabled".
const pelmor_core::geometry::TripGeometry& frontier_checks(const TransportNetwork& net, double bucket,
                                                           std::string_view router, std::uint32_t window,
                                                           bool geometries);

// A frontier query's factors, exclusions, departure and service masks.
struct FrontierFrame {
  std::vector<double> factors;
  std::shared_ptr<const exclusions::Exclusions> masks;
  std::uint32_t departure = 0;
  std::vector<bool> services;
  std::vector<bool> previous;
  bool mctbtr = false;  // the router choice picked multi-criteria TBTR
};

// In order: the per-trip factors, the exclusion masks, the router choice
// (refusing "tbtr" with exclusions), the departure and the two service masks
// of `date`.
FrontierFrame frontier_frame(const TransportNetwork& net, std::span<const params::FactorRow> factor_rows,
                             const exclusions::ExclusionLists& excluded, std::string_view router,
                             std::string_view departure, std::string_view date);

// `slack` rounded half away from zero, held within [0, 4294967295].
std::uint32_t slack_seconds(double slack);

// route_penalty_mask of the bans and the penalties, each penalty held at
// 4294967294 at most.
std::vector<std::uint32_t> route_values(const TransportNetwork& net, std::span<const std::string> banned_routes,
                                        std::span<const params::PenaltyRow> route_penalties);

// The profile options of a route query; `route_values` (route_values' answer)
// must outlive them.
pelmor_core::routers::mc::products::ProfileOptions profile_options(double slack,
                                                                   std::optional<std::uint64_t> max_options,
                                                                   std::span<const std::uint32_t> route_values,
                                                                   std::optional<std::uint32_t> max_slower);

}  // namespace pelmor_py::mc_queries
