// The services of a network running on a date given as text.
#include "pelmor_network/services.hpp"

#include <fmt/format.h>

#include "pelmor_gtfs/service.hpp"

namespace pelmor_network {

namespace service = pelmor_gtfs::service;

namespace {

// The parser's own message is kept after the offending text.
std::expected<service::Date, DateError> parse_query_date(std::string_view text) {
  auto date = service::parse_date(text);
  if (!date) return std::unexpected(DateError{fmt::format("invalid date '{}': {}", text, date.error())});
  return *date;
}

}  // namespace

// The result comes from the calendar's active_on for the parsed day, and an unparseable date
// becomes a DateError.
std::expected<std::vector<bool>, DateError> active_services(const TransportNetwork& net, std::string_view date) {
  const auto day = parse_query_date(date);
  if (!day) return std::unexpected(day.error());
  return net.calendar().active_on(*day);
}

// Uses the calendar for the day before the given date, for trips running past midnight from it.
std::expected<std::vector<bool>, DateError> active_services_previous(const TransportNetwork& net,
                                                                     std::string_view date) {
  const auto day = parse_query_date(date);
  if (!day) return std::unexpected(day.error());
  const auto previous = service::previous_day(*day);
  // Fails when the parsed date has no previous day. The message shows the date as re-formatted,
  // not the raw text.
  if (!previous)
    return std::unexpected(DateError{fmt::format("date '{}' has no previous day", service::format_date(*day))});
  return net.calendar().active_on(*previous);
}

}  // namespace pelmor_network
