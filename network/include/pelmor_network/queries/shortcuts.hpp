#pragma once
// The precomputed transfer and shortcut sets a network stores: the trip-based
// and multi-criteria trip-based transfer sets of one date, the ULTRA and
// McULTRA shortcut sets, whether a McULTRA set serves a factor vector, and
// the stored ULTRA shortcuts as rows with public stop ids.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/network_build.hpp"

namespace pelmor_network::queries {


// Checks the date, then computes the set ("build.tbtr") and stores it.  A set
// that cannot be held is a MemoryError; the phase is then never finished.
QueryResult<void> compute_tbtr_transfers(TransportNetwork& net, const std::string& date,
                                         const BuildReporting& reporting);

// Checks in order: the installed trip distances, the date, the factors
// (trip_factors); then computes the set ("build.mctbtr") with one factor per
// trip and stores it.
QueryResult<void> compute_mctbtr_transfers(TransportNetwork& net, const std::string& date, const FactorRows& factors,
                                           const BuildReporting& reporting);

// The walking and window arguments of both shortcut precomputes.
struct ShortcutQuery {
  double walking_speed_kmph = 0.0;
  double max_transfer_time = 0.0;
  std::uint32_t min_departure = 0;
  std::uint32_t max_departure = 0;
};

// Checks in order: the walking speed, the transfer time, the window, the
// walking graph; then computes and stores the set.  The number of shortcuts
// stored.
QueryResult<std::size_t> compute_ultra_shortcuts(TransportNetwork& net, const ShortcutQuery& query);

// Checks in order: the walking speed, the transfer time, the window, the
// installed trip distances, the factors (trip_factors), the walking graph;
// then computes and stores the set with one factor per trip.
QueryResult<std::size_t> compute_mcultra_shortcuts(TransportNetwork& net, const ShortcutQuery& query,
                                                   const FactorRows& factors);

// Whether an emissions query with these factors relaxes the stored McULTRA
// set; factors that trip_factors refuses are its refusal.
QueryResult<bool> mcultra_active_for(const TransportNetwork& net, const FactorRows& factors);

// The stored ULTRA shortcuts as (origin stop id, destination stop id,
// seconds, metres), by origin and then destination; none when none are stored.
std::optional<std::vector<std::tuple<std::string, std::string, std::uint32_t, double>>> ultra_shortcut_rows(
    const TransportNetwork& net);

}  // namespace pelmor_network::queries
