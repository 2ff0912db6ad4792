#pragma once
// Request and replay helpers of the journey queries (route_between_stops,
// travel_times_from_stop and their coordinate and access-table forms): they
// turn a prepared Request into Python results.  All run on the calling
// thread with the interpreter lock held and never modify the network.
#include <cstdint>
#include <optional>
#include <span>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "network.hpp"
#include "pelmor_core/routers/router.hpp"
#include "py.hpp"
#include "routes_core.hpp"

namespace pelmor_py::routes {

using network::TransportNetwork;
using pelmor_core::routers::router::Exclusions;
using pelmor_core::routers::router::Request;

// One access or egress row as Python gives it: (stop id, seconds) pairs.
using OffsetRow = std::vector<std::tuple<std::string, std::uint32_t>>;

// The row as engine offsets, in caller order; the KeyError of the first id
// resolve_stop refuses ends the call.
std::vector<StopOffset> resolve_offsets(const TransportNetwork& net, const OffsetRow& row);
// resolve_offsets of each row, in order.
std::vector<std::vector<StopOffset>> resolve_rows(const TransportNetwork& net, std::span<const OffsetRow> rows);

// A request from all its parts, in the order of Request's fields.
Request make_request(std::vector<StopOffset> access, std::vector<StopOffset> egress, std::vector<bool> services,
                     std::vector<bool> previous_services, std::shared_ptr<const Exclusions> exclusions,
                     std::uint32_t departure, std::uint8_t max_transfers);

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
