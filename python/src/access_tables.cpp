// The transfer-mode guard of the access-table queries.
#include "access_tables.hpp"

namespace pelmor_py::access_tables {

std::expected<void, ArgumentError> transfer_mode_guard(
    const std::optional<std::pair<std::string, double>>& transfer_mode, std::span<const std::string> exclude_stops) {
  // Only a mode other than "walk" or "wheelchair" together with a non-empty exclusion list is
  // refused. No mode, or an empty list, always passes, and the mode's number is never read.
  if (transfer_mode && transfer_mode->first != "walk" && transfer_mode->first != "wheelchair" &&
      !exclude_stops.empty())
    return std::unexpected(ArgumentError{
        "stop exclusions do not combine with street_policy transfers= yet; a rental transfer's interior stops are "
        "not exclusion-aware"});
  return {};
}

}  // namespace pelmor_py::access_tables
