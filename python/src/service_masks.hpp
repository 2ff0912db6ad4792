#pragma once
// Active-service masks of the `date` argument of the query methods.
#include <string_view>
#include <vector>

#include "pelmor_network/network.hpp"

namespace pelmor_py::service_masks {

using pelmor_network::TransportNetwork;

// The masks of pelmor_network::active_services and
// active_services_previous, a refused date raised as its ValueError.
std::vector<bool> active_services(const TransportNetwork& net, std::string_view date);
std::vector<bool> active_services_previous(const TransportNetwork& net, std::string_view date);

}  // namespace pelmor_py::service_masks
