#pragma once
// Interpreter-free pieces of the access-table queries: the transfer-mode
// guard of the street-policy methods and the egress fold of the matrix.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "argument_checks.hpp"
#include "pelmor_core/routers/router.hpp"

namespace pelmor_py::access_tables {

using pelmor_core::routers::router::StopOffset;

// Refuses a street-policy transfer mode other than "walk" or "wheelchair"
// together with stop exclusions (the list as given, before resolution).
std::expected<void, ArgumentError> transfer_mode_guard(
    const std::optional<std::pair<std::string, double>>& transfer_mode, std::span<const std::string> exclude_stops);

// Per destination, in the order of `egress`: the best arrival over its egress
// pairs (stop, walk) minus `departure`; pairs at unreached stops and sums that
// overflow or equal 4294967295 do not count; absent when no pair counts.
std::vector<std::optional<std::uint32_t>> egress_fold(std::span<const std::optional<std::uint32_t>> arrivals,
                                                      std::span<const std::vector<StopOffset>> egress,
                                                      std::uint32_t departure);

}  // namespace pelmor_py::access_tables
