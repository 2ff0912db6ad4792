#pragma once
// Active-service masks of the `date` argument of the query methods.
#include <string_view>
#include <vector>

#include "pelmor_core/network/network.hpp"

namespace pelmor_py::service_masks {

using pelmor_core::network::TransportNetwork;

// One flag per service row of the calendar: runs on the date "YYYY-MM-DD".
// ValueError "invalid date '{}': {}" for a text that is not a date.
std::vector<bool> active_services(const TransportNetwork& net, std::string_view date);
// The same for the day before the date; ValueError "date '{}' has no previous
// day" (the parsed date) for the earliest representable date.
std::vector<bool> active_services_previous(const TransportNetwork& net, std::string_view date);

}  // namespace pelmor_py::service_masks
