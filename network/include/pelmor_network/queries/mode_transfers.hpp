#pragma once
// The network's rental and carried-vehicle transfer sets: computing them
// over the multimodal graph from per-stop ride rows, reading a rental token
// or a ride back, and their bindings.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_core/mode_transfers.hpp"
#include "pelmor_core/streets/profile.hpp"
#include "pelmor_core/streets/snap.hpp"

namespace pelmor_network::queries {

using pelmor_core::mode_transfers::RideRows;

// Per stop, the rides from its mode link to every other stop's link within
// `max_seconds`, ascending by target; empty for a stop without a link.  Runs
// one directed search per linked stop on the current task pool.
RideRows ride_rows(const TransportNetwork& net, const streets::profile::CompiledStreetProfile& profile,
                   const std::vector<std::optional<streets::Snap>>& links, double max_seconds);

// (edge count, token count).  Refused in this order: the mode "walk", a
// budget that is not positive and finite, the profile (multimodal_profile).
// "wheelchair" keeps its rows as they are; every other mode is merged into
// the footpaths.  Replaces the stored rental set and counts a transfer change.
QueryResult<std::pair<std::size_t, std::size_t>> compute_mode_transfers(TransportNetwork& net, const std::string& mode,
                                                                        double max_seconds);

// (edge count, ride count) of the carried-vehicle set: per pair the faster
// of the footpath and the direct ride.  Refused like compute_mode_transfers
// with its own "walk" text.  Replaces the stored carriage set.
QueryResult<std::pair<std::size_t, std::size_t>> compute_carriage_transfers(TransportNetwork& net,
                                                                            const std::string& mode,
                                                                            double max_seconds);

// (pickup stop id, drop stop id, ride seconds, ride network metres, ride
// total metres, pre-walk seconds, post-walk seconds).
using TokenRow = std::tuple<std::string, std::string, std::uint32_t, double, double, std::uint32_t, std::uint32_t>;

// The rental token of the stored set's edge between two stops; none without
// a set or a token.  Unknown stop ids are KeyErrors.
QueryResult<std::optional<TokenRow>> mode_transfer_token(const TransportNetwork& net, const std::string& from_stop,
                                                         const std::string& to_stop);

// (seconds, network metres, connector metres, WKB or none).
using RideLeg = std::tuple<std::uint32_t, double, double, std::optional<std::vector<std::uint8_t>>>;

// The ride of a rental edge drawn on the streets from its pickup to its drop
// stop under the set's mode and budget; none without a token, a link or a
// coordinate of either stop, or a leg within the budget.
QueryResult<std::optional<RideLeg>> mode_transfer_ride_leg(const TransportNetwork& net, const std::string& from_stop,
                                                           const std::string& to_stop);

// The carriage set's ride edge between two stops with the set's seconds and
// metres; the shape drawn only with `geometries`.  None for a walking edge
// or no edge.
QueryResult<std::optional<RideLeg>> carriage_ride_leg(const TransportNetwork& net, const std::string& from_stop,
                                                      const std::string& to_stop, bool geometries);

// (mode, budget, edges, tokens) and (mode, budget, edges, rides).
using Binding = std::tuple<std::string, double, std::size_t, std::size_t>;
std::optional<Binding> mode_transfer_binding(const TransportNetwork& net);
std::optional<Binding> carriage_transfer_binding(const TransportNetwork& net);

}  // namespace pelmor_network::queries
