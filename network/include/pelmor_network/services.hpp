#pragma once
// The services of a network running on a date given as text, and on the day
// before it.
#include "pelmor_network/engine.hpp"
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "pelmor_network/network.hpp"

namespace pelmor_network {

// A refused date; message() is the ValueError text.
struct DateError {
  std::string text;
  const std::string& message() const { return text; }
};

// One flag per service row of the calendar: runs on the date "YYYY-MM-DD".
// Refused with "invalid date '{}': {}" for a text that is not a date.
std::expected<std::vector<bool>, DateError> active_services(const TransportNetwork& net, std::string_view date);
// The same for the day before the date; refused with "date '{}' has no
// previous day" (the parsed date) for the earliest representable date.
std::expected<std::vector<bool>, DateError> active_services_previous(const TransportNetwork& net,
                                                                     std::string_view date);

}  // namespace pelmor_network
