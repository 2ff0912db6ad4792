#pragma once
// Engine requests built from the arguments of the journey and travel-time
// queries: access and egress rows of stop ids, and the request itself.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_core/routers/router.hpp"

namespace pelmor_py::requests {

using pelmor_network::TransportNetwork;
using pelmor_core::routers::router::Exclusions;
using pelmor_core::routers::router::Request;
using pelmor_core::routers::router::StopOffset;

// One access or egress row as Python gives it: (stop id, seconds) pairs.
using OffsetRow = std::vector<std::tuple<std::string, std::uint32_t>>;

// The row as engine offsets, in caller order; the KeyError of the first id
// that names no single stop ends the call.
std::vector<StopOffset> resolve_offsets(const TransportNetwork& net, const OffsetRow& row);
// resolve_offsets of each row, in order.
std::vector<std::vector<StopOffset>> resolve_rows(const TransportNetwork& net, std::span<const OffsetRow> rows);

// A request from all its parts, in the order of Request's fields.
Request make_request(std::vector<StopOffset> access, std::vector<StopOffset> egress, std::vector<bool> services,
                     std::vector<bool> previous_services, std::shared_ptr<const Exclusions> exclusions,
                     std::uint32_t departure, std::uint8_t max_transfers);

}  // namespace pelmor_py::requests
