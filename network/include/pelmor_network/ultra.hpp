#pragma once
// The ULTRA side of a network: computing and storing the shortcut set over
// the walking graph, and the set a door-to-door query relaxes.
#include "pelmor_network/engine.hpp"
#include <cstdint>
#include <expected>
#include <span>
#include <utility>

#include "pelmor_network/network.hpp"
#include "pelmor_core/routers/ultra/search.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_network {

// The walking graph's stop-to-stop walks at `speed` metres per second, each
// at most `max_transfer_time` seconds, as edges over the timetable's stops
// (chained freely by the shortcut searches).  Needs a walking graph.
std::expected<Transfers, timetable::TimetableError> walking_transfers(const TransportNetwork& net, double speed,
                                                                      double max_transfer_time);

// `shortcuts`, in list order, as the shortcut set a network stores.
std::expected<Transfers, timetable::TimetableError> shortcut_transfers(
    const TransportNetwork& net, std::span<const routers::ultra::Shortcut> shortcuts);

// A shortcut window covers the whole service day: it starts at 0 and ends
// at 4294967294 or later.
bool whole_day(std::pair<std::uint32_t, std::uint32_t> window);

// The walking graph's stop-to-stop walks at `speed` metres per second up to
// `max_transfer_time` seconds, the shortcuts over them for source departures
// in [min_departure, max_departure], stored with that window in place of an
// earlier set.  Needs a walking graph; runs on the current task arena.
// Returns the number of shortcut edges; on failure nothing is changed.
std::expected<std::size_t, timetable::TimetableError> compute_ultra_shortcuts(TransportNetwork& net, double speed,
                                                                              double max_transfer_time,
                                                                              std::uint32_t min_departure,
                                                                              std::uint32_t max_departure);

// The stored shortcuts when their window covers the whole service day
// (starts at 0, ends at 4294967294 or later), else null.
const transfers::Transfers* whole_day_ultra(const TransportNetwork& net);

// The footpaths a point query relaxes: the whole-day shortcuts when they are
// stored and the query excludes nothing, else the base footpaths.
const transfers::Transfers& point_footpaths(const TransportNetwork& net, bool exclusions);

}  // namespace pelmor_network
