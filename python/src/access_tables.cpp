// Interpreter-free pieces of the access-table queries.
#include "access_tables.hpp"

#include <algorithm>
#include <limits>

#include "pelmor_core/invariant.hpp"

namespace pelmor_py::access_tables {

namespace {
constexpr std::uint32_t kUnreached = std::numeric_limits<std::uint32_t>::max();
}  // namespace

std::expected<void, ArgumentError> transfer_mode_guard(
    const std::optional<std::pair<std::string, double>>& transfer_mode, std::span<const std::string> exclude_stops) {
  if (transfer_mode && transfer_mode->first != "walk" && transfer_mode->first != "wheelchair" &&
      !exclude_stops.empty())
    return std::unexpected(ArgumentError{
        "stop exclusions do not combine with street_policy transfers= yet; a rental transfer's interior stops are "
        "not exclusion-aware"});
  return {};
}

std::vector<std::optional<std::uint32_t>> egress_fold(std::span<const std::optional<std::uint32_t>> arrivals,
                                                      std::span<const std::vector<StopOffset>> egress,
                                                      std::uint32_t departure) {
  std::vector<std::optional<std::uint32_t>> out;
  out.reserve(egress.size());
  for (const auto& pairs : egress) {
    std::uint32_t best = kUnreached;
    for (const auto& [stop, walk] : pairs) {
      pelmor_core::check_invariant(stop.value < arrivals.size(), "egress stop out of range of the arrivals");
      if (!arrivals[stop.value]) continue;
      const std::uint32_t arrival = *arrivals[stop.value];
      if (walk >= kUnreached - arrival) continue;  // overflows, or lands on 4294967295
      best = std::min(best, arrival + walk);
    }
    if (best == kUnreached)
      out.emplace_back();
    else
      out.emplace_back(best - departure);
  }
  return out;
}

}  // namespace pelmor_py::access_tables
