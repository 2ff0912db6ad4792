#pragma once
// Journeys handed back to Python as dictionaries: one per journey with one
// per leg, and the walk-only journey of a door-to-door query; one-origin
// travel times as a dictionary.
#include <cstdint>
#include <optional>
#include <span>

#include "pelmor_core/journey.hpp"
#include "pelmor_network/queries/journey_records.hpp"
#include "pelmor_network/queries/journey_search.hpp"
#include "pelmor_network/door_to_door.hpp"
#include "pelmor_network/mc_door_to_door.hpp"
#include "pelmor_network/network.hpp"
#include "pelmor_network/street_walks.hpp"
#include "pelmor_core/transfers.hpp"
#include "py.hpp"

namespace pelmor_py::journeys {

using pelmor_core::journey::Journey;
using pelmor_network::TransportNetwork;
using pelmor_network::walks::StreetWalk;
using pelmor_core::transfers::Transfers;

using pelmor_network::door_to_door::Endpoints;
using pelmor_network::door_to_door::WalkMaps;

using pelmor_network::queries::JourneyRecord;

// {"departure_s", "arrival_s", "rides", "legs"} with one dict per leg, keys
// in a fixed order per leg kind.
Ref journey_dict(const JourneyRecord& journey);
// journey_dict of each, as a list.
Ref journey_list(std::span<const JourneyRecord> journeys);

// {public stop id: seconds} of one-origin travel times, in their order.
Ref stop_times_dict(const pelmor_network::queries::StopTimes& times);

// journey_dict of journey_record.
// `walk_maps` fills the access and egress distances; `transfers` are the
// footpaths the search used (transfer distances come from their edges).
// With `geometries`, transfer legs carry their street walk, and access and
// egress legs theirs when `endpoints` are given.
Ref journey_to_dict(const TransportNetwork& net, const Journey& journey, const WalkMaps* walk_maps, bool geometries,
                    const Transfers& transfers, const Endpoints* endpoints = nullptr);

// A journey of one "walk" leg from the origin to the destination; the
// arrival saturates at 4294967295.  With `geometries` the leg carries
// `walked` (walks::direct_walk of the two ends), "geometry" None alone when
// there is none.
Ref walk_journey_dict(std::uint32_t departure, std::uint32_t walk_seconds, double walk_meters, bool geometries,
                      const std::optional<StreetWalk>& walked);

// The journeys of a door-to-door multi-criteria cell: the walk-only journey
// leaving at `departure` first when the cell keeps one (with `geometries`,
// its street walk between `endpoints`, which it then needs), then the riding
// journeys as journey_to_dict gives them.
Ref mc_cell_journeys(const TransportNetwork& net, const pelmor_network::mc_door_to_door::McCell& cell,
                     std::uint32_t departure, const WalkMaps& walk_maps, bool geometries, const Transfers& transfers,
                     const Endpoints* endpoints);

}  // namespace pelmor_py::journeys
