#pragma once
// Interpreter-free pieces of the journey queries: the transfer-mode guard of
// the street-policy methods, the rule by which a direct walk drops a
// door-to-door journey, the egress fold of the access-table matrix and its
// trip-based seed lists.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "options_core.hpp"
#include "pelmor_core/journey.hpp"
#include "pelmor_core/routers/router.hpp"

namespace pelmor_py::routes {

using pelmor_core::routers::router::StopOffset;

// Refuses a street-policy transfer mode other than "walk" or "wheelchair"
// together with stop exclusions (the list as given, before resolution).
std::expected<void, ArgumentError> transfer_mode_guard(
    const std::optional<std::pair<std::string, double>>& transfer_mode, std::span<const std::string> exclude_stops);

// The direct walk between a door-to-door query's two coordinates.
struct DirectWalk {
  std::uint32_t seconds = 0;
  double meters = 0.0;
};

// Whether a door-to-door journey is kept beside the direct walk.
// `walk_departure`: the moment the walk alternative leaves (the query's
// departure forward; deadline - walk seconds arrive-by, absent when the walk
// is longer than the deadline).  `profile`: an arrive-by query with a window.
bool keep_beside_walk(const pelmor_core::journey::Journey& journey, const std::optional<DirectWalk>& walk,
                      std::optional<std::uint32_t> walk_departure, bool profile, bool arrive_by);

// Per destination, in the order of `egress`: the best arrival over its egress
// pairs (stop, walk) minus `departure`; pairs at unreached stops and sums that
// overflow or equal 4294967295 do not count; absent when no pair counts.
std::vector<std::optional<std::uint32_t>> egress_fold(std::span<const std::optional<std::uint32_t>> arrivals,
                                                      std::span<const std::vector<StopOffset>> egress,
                                                      std::uint32_t departure);

// The access offsets of each request, in request order: the seed lists of
// the trip-based arm.
std::vector<std::vector<StopOffset>> seed_lists(std::span<const pelmor_core::routers::router::Request> requests);

}  // namespace pelmor_py::routes
