#pragma once
// The McULTRA side of a network: computing and storing the emissions-aware
// shortcut set with its window and factors, and the footpaths an emissions
// query relaxes.
#include "pelmor_network/engine.hpp"
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_network {

// The walking graph's stop-to-stop walks at `speed` metres per second up to
// `max_transfer_time` seconds, the McULTRA shortcuts over them for source
// departures in [min_departure, max_departure] and `factors` (grams per
// passenger-kilometre, one per timetable trip), stored with that window and
// those factors in place of an earlier set.  Needs a walking graph and trip
// distances; runs on the current task arena.  Returns the number of shortcut
// edges; on failure nothing is changed.
std::expected<std::size_t, timetable::TimetableError> compute_mcultra_shortcuts(TransportNetwork& net, double speed,
                                                                                double max_transfer_time,
                                                                                std::vector<double> factors,
                                                                                std::uint32_t min_departure,
                                                                                std::uint32_t max_departure);

// Drops the McULTRA set, its window and its factors.
void drop_mcultra(TransportNetwork& net);

// A McULTRA set, window and factors are stored, the window is the whole
// service day and the stored factors equal `factors` bit for bit.
bool mcultra_active_for(const TransportNetwork& net, std::span<const double> factors);

// The footpaths an emissions query with `factors` relaxes: the McULTRA set
// when it is active for them, else the base footpaths.
const Transfers& emissions_transfers(const TransportNetwork& net, std::span<const double> factors);

// FNV-1a over whole 64-bit words: each factor's bit pattern, then the count.
std::uint64_t factor_fingerprint(std::span<const double> factors);

}  // namespace pelmor_network
