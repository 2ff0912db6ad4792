#pragma once
// What the multi-criteria queries share: the factor and penalty rows as
// callers give them, the checks of their leading arguments, the installed
// trip distances, the frame of a frontier query (factors, exclusions, engine,
// departure, services) and the options of a one-pair profile.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/router_choice.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_core/routers/mc/products.hpp"

namespace pelmor_network::queries {

// (trip_id, grams CO2e per passenger-kilometre).
using FactorRow = FactorRows::value_type;
// (route_id, seconds added at each boarding).
using PenaltyRow = std::tuple<std::string, std::uint64_t>;


// The installed trip distances, or ValueError "no trip distances installed;
// build the network with trip distances enabled".
QueryResult<const geometry::TripGeometry*> installed_trip_distances(const TransportNetwork& net);

// "bucket must be a positive number of grams", then the invalid-router refusal.
QueryResult<void> check_bucket_and_router(double bucket, std::string_view router);

// The leading checks of the route queries in order: check_bucket_and_router,
// "slack must be a non-negative number of seconds", "max_options must be a
// positive integer".
QueryResult<void> check_route_args(double bucket, std::string_view router, double slack,
                                   std::optional<std::uint64_t> max_options);

// The leading checks of the frontier queries in order: bucket, router,
// "window must be a positive number of seconds", the trip distances (which
// are returned), and with `geometries` "no leg geometries installed; build
// the network with leg geometries enabled".
QueryResult<const geometry::TripGeometry*> frontier_checks(const TransportNetwork& net, double bucket,
                                                           std::string_view router, std::uint32_t window,
                                                           bool geometries);

// A frontier query's factors, exclusions, engine, departure and services.
struct FrontierFrame {
  std::vector<double> factors;
  std::shared_ptr<const Exclusions> masks;
  McRouter router = McRouter::McRaptor;
  std::uint32_t departure = 0;
  ServiceMasks services;
};

// In order: the per-trip factors (trip_factors), the exclusion masks, the
// router choice (refusing "tbtr" with exclusions; exclusions keep "auto" on
// McRAPTOR), the departure and the two service masks of `date`.
QueryResult<FrontierFrame> frontier_frame(const TransportNetwork& net, std::span<const FactorRow> factor_rows,
                                          const ExclusionLists& excluded, std::string_view router,
                                          std::string_view departure, std::string_view date);

// `slack` rounded half away from zero, held within [0, 4294967295].
std::uint32_t slack_seconds(double slack);

// route_penalty_mask of the bans and the penalties, each penalty held at
// 4294967294 at most.
std::vector<std::uint32_t> route_values(const TransportNetwork& net, std::span<const std::string> banned_routes,
                                        std::span<const PenaltyRow> route_penalties);

// The profile options of a route query; `route_values` (route_values' answer)
// must outlive them.
routers::mc::products::ProfileOptions profile_options(double slack, std::optional<std::uint64_t> max_options,
                                                      std::span<const std::uint32_t> route_values,
                                                      std::optional<std::uint32_t> max_slower);

}  // namespace pelmor_network::queries
