#pragma once
// Request and replay helpers of the journey queries (route_between_stops,
// travel_times_from_stop and their coordinate and access-table forms): they
// turn a prepared Request into Python results.  All run on the calling
// thread with the interpreter lock held and never modify the network.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "network.hpp"
#include "pelmor_core/routers/router.hpp"
#include "py.hpp"
#include "routes_core.hpp"

namespace pelmor_py::routes {

using network::TransportNetwork;
using pelmor_core::routers::router::Request;

// (stop id, seconds) rows as engine offsets, in caller order; the KeyError of
// the first id resolve_stop refuses ends the call.
std::vector<StopOffset> resolve_offsets(const TransportNetwork& net,
                                        std::span<const std::pair<std::string, std::uint32_t>> rows);

// Forward journeys of the request over the base footpaths as a list of
// journey dicts: the Pareto set at request.departure, or with a window the
// departure-window profile (one profile search over all candidate
// departures; a window of 0 gives no journey).  Departure, then rides,
// ascending.
Ref route_request(const TransportNetwork& net, const Request& request, std::optional<std::uint32_t> window,
                  bool geometries);

// {public stop id: arrival - departure} for every stop with an arrival, in
// ascending stop index.
Ref arrivals_dict(const TransportNetwork& net, std::span<const std::optional<std::uint32_t>> arrivals,
                  std::uint32_t departure);

}  // namespace pelmor_py::routes
