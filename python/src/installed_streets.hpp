#pragma once
// The street graphs a TransportNetwork query reads, refused with the
// network's "no street network installed" ValueError when absent.
#include "pelmor_network/network.hpp"
#include "pelmor_core/streets/graph.hpp"

namespace pelmor_py::network {

// The walking graph (the multimodal graph does not count).
const pelmor_core::streets::graph::StreetNetwork& installed_streets(const pelmor_network::TransportNetwork& net);

// The multimodal graph when one is installed, else the walking graph.
const pelmor_core::streets::graph::StreetNetwork& any_installed_streets(
    const pelmor_network::TransportNetwork& net);

}  // namespace pelmor_py::network
