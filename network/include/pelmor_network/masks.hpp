#pragma once
// Per-route, per-trip and per-stop masks and values of a network, built from
// lists of public ids.
#include "pelmor_network/engine.hpp"
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pelmor_network/ids.hpp"
#include "pelmor_network/network.hpp"
#include "pelmor_core/routers/router.hpp"

namespace pelmor_network {

using routers::router::Exclusions;

// Routes are matched by public id, trips through the trip-id map (both
// silently ignored when unknown), stops with lookup_stop (its error ends the
// build).  A list not given leaves its mask empty.  Null when nothing at all
// is excluded, so callers behave as without exclusions.
std::expected<std::shared_ptr<const Exclusions>, StopIdError> build_exclusion_masks(
    const TransportNetwork& net, std::span<const std::string> exclude_routes,
    std::span<const std::string> exclude_trips, std::span<const std::string> exclude_stops);

// Per route of the feed: 4294967295 for a banned route, else its penalty (the
// last pair for its id), else 0.  Empty when both lists are empty.
std::vector<std::uint32_t> route_penalty_mask(const TransportNetwork& net, std::span<const std::string> banned_routes,
                                              std::span<const std::pair<std::string, std::uint32_t>> route_penalties);

// Per timetable trip: the value of the last pair naming its GTFS trip, NaN
// for trips no pair names.  Unknown trip ids are ignored.
std::vector<double> per_trip_values(const TransportNetwork& net,
                                    std::span<const std::pair<std::string, double>> values);

}  // namespace pelmor_network
