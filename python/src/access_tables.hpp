#pragma once
// The transfer-mode guard of the street-policy access-table methods.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "arguments.hpp"

namespace pelmor_py::access_tables {

// Refuses a street-policy transfer mode other than "walk" or "wheelchair"
// together with stop exclusions (the list as given, before resolution).
std::expected<void, ArgumentError> transfer_mode_guard(
    const std::optional<std::pair<std::string, double>>& transfer_mode, std::span<const std::string> exclude_stops);

}  // namespace pelmor_py::access_tables
