// Active-service masks of the `date` argument of the query methods.
#include "service_masks.hpp"

#include <fmt/format.h>

#include "pelmor_gtfs/service.hpp"
#include "py.hpp"

namespace pelmor_py::service_masks {

namespace service = pelmor_gtfs::service;

namespace {

service::Date parse_query_date(std::string_view text) {
  auto date = service::parse_date(text);
  if (!date) value_error(fmt::format("invalid date '{}': {}", text, date.error()));
  return *date;
}

}  // namespace

std::vector<bool> active_services(const TransportNetwork& net, std::string_view date) {
  return net.calendar().active_on(parse_query_date(date));
}

std::vector<bool> active_services_previous(const TransportNetwork& net, std::string_view date) {
  const service::Date day = parse_query_date(date);
  const auto previous = service::previous_day(day);
  if (!previous) value_error(fmt::format("date '{}' has no previous day", service::format_date(day)));
  return net.calendar().active_on(*previous);
}

}  // namespace pelmor_py::service_masks
