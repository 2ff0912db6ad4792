#pragma once
// Arrive-by journeys of a prepared request: latest-departure journeys
// arriving by a deadline (or over a window of deadlines), and the arrive-by
// travel times of every origin stop toward one destination.  Arrive-by runs
// always walk the base footpaths.  All run on the calling thread with the
// interpreter lock held.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "arguments.hpp"
#include "pelmor_core/journey.hpp"
#include "pelmor_network/network.hpp"
#include "pelmor_core/routers/router.hpp"
#include "py.hpp"

namespace pelmor_py::reverse_journeys {

using pelmor_network::TransportNetwork;
using pelmor_core::routers::router::Request;
using pelmor_core::routers::router::StopOffset;

struct ReverseJourneys {
  // Latest departure first, then fewest rides, then earliest arrival.
  std::vector<pelmor_core::journey::Journey> journeys;
  // Walk-only options (departure, arrival) of a deadline profile, same order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> walks;
};

// The arrive-by journeys of `request` (its departure is the deadline D):
// without a window the latest-departure Pareto set arriving by D; with a
// window w the union of those sets for the deadlines D, D + 60, ... below
// D + w, from one reverse search at the last of them, a walk-only option of
// `walk_seconds` competing at every deadline when `walk_available`.  A
// window of 0 gives nothing.  Refused with "the arrival window overflows the
// router clock; narrow it" when D + w does not fit 32 bits.
std::expected<ReverseJourneys, ArgumentError> reverse_journeys(const TransportNetwork& net, const Request& request,
                                                               std::optional<std::uint32_t> window,
                                                               bool walk_available, std::uint32_t walk_seconds);

// reverse_journeys without a walk, as a list of journey dicts over the base
// footpaths.  Raises the window refusal as ValueError.
Ref reverse_route_request(const TransportNetwork& net, const Request& request, std::optional<std::uint32_t> window,
                          bool geometries);

// {public stop id: duration of the stop's latest-departure journey arriving
// by request.departure}, in ascending stop index, from one reverse search
// seeded by the request's egress.  Each walked pair (stop, w) with
// w <= deadline and the stop not excluded competes as a walk arriving exactly
// at the deadline.
Ref reverse_times_dict(const TransportNetwork& net, const Request& request, std::span<const StopOffset> walked);

}  // namespace pelmor_py::reverse_journeys
