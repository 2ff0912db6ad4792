#pragma once
// Forward journeys and one-origin arrivals of a prepared request, as Python
// results.  Run on the calling thread with the interpreter lock held.
#include <cstdint>
#include <optional>
#include <span>

#include "pelmor_network/network.hpp"
#include "pelmor_core/routers/router.hpp"
#include "py.hpp"

namespace pelmor_py::forward_journeys {

using pelmor_network::TransportNetwork;
using pelmor_core::routers::router::Request;

// Forward journeys of the request over the base footpaths as a list of
// journey dicts: the Pareto set at request.departure, or with a window the
// departure-window profile (one profile search over all candidate
// departures; a window of 0 gives no journey).  Departure, then rides,
// ascending.
Ref route_request(const TransportNetwork& net, const Request& request, std::optional<std::uint32_t> window,
                  bool geometries);

// {public stop id: arrival - departure} for every stop with an arrival, in
// ascending stop index; `arrivals` has one entry per stop of the timetable.
Ref arrivals_dict(const TransportNetwork& net, std::span<const std::optional<std::uint32_t>> arrivals,
                  std::uint32_t departure);

}  // namespace pelmor_py::forward_journeys
