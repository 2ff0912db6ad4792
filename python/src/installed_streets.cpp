// The street graphs a TransportNetwork query reads, or its refusal.
#include "installed_streets.hpp"

#include "py.hpp"

namespace pelmor_py::network {

namespace {
[[noreturn]] void no_streets() { value_error("no street network installed; build the network with an OSM extract"); }
}  // namespace

const pelmor_core::streets::graph::StreetNetwork& installed_streets(const pelmor_network::TransportNetwork& net) {
  if (!net.walking_streets) no_streets();
  return *net.walking_streets;
}

const pelmor_core::streets::graph::StreetNetwork& any_installed_streets(
    const pelmor_network::TransportNetwork& net) {
  if (net.multimodal_streets) return *net.multimodal_streets;
  return installed_streets(net);
}

}  // namespace pelmor_py::network
