#pragma once
// Stop ids of the query arguments resolved against a network, refusals raised
// as KeyError.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pelmor_network/ids.hpp"

namespace pelmor_py::ids {

using pelmor_network::public_id;
using pelmor_network::public_route_id;
using pelmor_network::public_stop_id;
using pelmor_network::TransportNetwork;
using pelmor_core::timetable::StopIdx;

// KeyError "stop_id '{}' occurs in several feeds; qualify it as
// '<feed_index>:{}'" when more than one stop bears a bare id, KeyError
// "unknown stop_id '{}'" when none does.
StopIdx resolve_stop(const TransportNetwork& net, std::string_view stop_id);
// resolve_stop of each id, in order.
std::vector<StopIdx> resolve_stops(const TransportNetwork& net, std::span<const std::string> stop_ids);

}  // namespace pelmor_py::ids
