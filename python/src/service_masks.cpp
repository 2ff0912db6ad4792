// Active-service masks of the `date` argument of the query methods.
#include "service_masks.hpp"

#include "pelmor_network/services.hpp"
#include "py.hpp"

namespace pelmor_py::service_masks {

namespace {

// Shared unwrap for both masks: a refused date's message goes to value_error, which raises the
// ValueError described in the header.
std::vector<bool> or_value_error(std::expected<std::vector<bool>, pelmor_network::DateError> mask) {
  if (!mask) value_error(mask.error().message());
  return std::move(*mask);
}

}  // namespace

// Both functions forward net and date unchanged to their pelmor_network counterparts and differ
// only in which mask they ask for.
std::vector<bool> active_services(const TransportNetwork& net, std::string_view date) {
  return or_value_error(pelmor_network::active_services(net, date));
}

std::vector<bool> active_services_previous(const TransportNetwork& net, std::string_view date) {
  return or_value_error(pelmor_network::active_services_previous(net, date));
}

}  // namespace pelmor_py::service_masks
