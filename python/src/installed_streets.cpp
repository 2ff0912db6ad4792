// The street graphs a TransportNetwork query reads, or its refusal.
#include "installed_streets.hpp"

#include "errors.hpp"
#include "pelmor_network/queries/inputs.hpp"

namespace pelmor_py::network {

const pelmor_core::streets::graph::StreetNetwork& installed_streets(const pelmor_network::TransportNetwork& net) {
  return *or_raise(pelmor_network::queries::installed_streets(net));
}

const pelmor_core::streets::graph::StreetNetwork& any_installed_streets(
    const pelmor_network::TransportNetwork& net) {
  return *or_raise(pelmor_network::queries::any_installed_streets(net));
}

}  // namespace pelmor_py::network
