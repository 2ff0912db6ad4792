#pragma once
// The searches behind the journey and one-origin queries, on a prepared
// request: forward journeys and arrivals, arrive-by journeys over one
// deadline or a window of them, and arrive-by travel times toward one place.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/arguments.hpp"
#include "pelmor_network/queries/journey_records.hpp"
#include "pelmor_core/journey.hpp"
#include "pelmor_core/routers/router.hpp"

namespace pelmor_network::queries {

using routers::router::Request;
using routers::router::StopOffset;

// Seconds per reached stop as (public stop id, seconds), in stop order.
using StopTimes = std::vector<std::pair<std::string, std::uint32_t>>;

// (public stop id, arrival - departure) for every stop with an arrival, in
// ascending stop index; `arrivals` has one entry per stop of the timetable.
StopTimes stop_times(const TransportNetwork& net, std::span<const std::optional<std::uint32_t>> arrivals,
                     std::uint32_t departure);

// Forward journeys of the request over `closure`: the Pareto set at
// request.departure, or with a window the departure-window profile (one
// profile search over all candidate departures; a window of 0 gives no
// journey).  Departure, then rides, ascending.
std::vector<Journey> forward_journeys(const TransportNetwork& net, const transfers::Transfers& closure,
                                      const Request& request, std::optional<std::uint32_t> window);

struct ReverseJourneys {
  // Latest departure first, then fewest rides, then earliest arrival.
  std::vector<Journey> journeys;
  // Walk-only options (departure, arrival) of a deadline profile, same order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> walks;
};

// The arrive-by journeys of `request` over the base footpaths (its departure
// is the deadline D): without a window the latest-departure Pareto set
// arriving by D; with a window w the union of those sets for the deadlines
// D, D + 60, ... below D + w, from one reverse search at the last of them, a
// walk-only option of `walk_seconds` competing at every deadline when
// `walk_available`.  A window of 0 gives nothing.  Refused with "the arrival
// window overflows the router clock; narrow it" when D + w does not fit 32
// bits.
std::expected<ReverseJourneys, ArgumentError> reverse_journeys(const TransportNetwork& net, const Request& request,
                                                               std::optional<std::uint32_t> window, bool walk_available,
                                                               std::uint32_t walk_seconds);

// The records of journeys found over `closure`, without walk maps or ends.
std::vector<JourneyRecord> plain_records(const TransportNetwork& net, std::span<const Journey> journeys,
                                         bool geometries, const transfers::Transfers& closure);

// The duration of every origin stop's latest-departure journey arriving by
// request.departure, from one reverse search seeded by the request's egress.
// Each walked pair (stop, w) with w <= deadline and the stop not excluded
// competes as a walk arriving exactly at the deadline.
StopTimes reverse_stop_times(const TransportNetwork& net, const Request& request, std::span<const StopOffset> walked);

}  // namespace pelmor_network::queries
