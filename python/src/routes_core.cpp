/*
 * Holds the journey-query rules that need no Python objects. transfer_mode_guard checks arguments
 * before any search starts. keep_beside_walk decides whether a door-to-door journey survives next
 * to the direct walk. egress_fold turns per-stop arrivals into a duration per destination.
 * seed_lists copies the access offsets of each request for the trip-based arm.
 */
#include "routes_core.hpp"

#include <algorithm>
#include <limits>

#include "pelmor_core/invariant.hpp"

namespace pelmor_py::routes {

namespace {
// The largest uint32 means "no arrival" in egress_fold, so a genuine arrival equal to it cannot be
// told apart and is refused.
constexpr std::uint32_t kUnreached = std::numeric_limits<std::uint32_t>::max();
}  // namespace

std::expected<void, ArgumentError> transfer_mode_guard(
    const std::optional<std::pair<std::string, double>>& transfer_mode, std::span<const std::string> exclude_stops) {
  // Refused only when all three hold: a mode is given, it is neither "walk" nor "wheelchair", and
  // stops are excluded. For example, ("bike", 600) with ["S1"] is refused, while ("walk", 600)
  // with ["S1"] passes.
  if (transfer_mode && transfer_mode->first != "walk" && transfer_mode->first != "wheelchair" &&
      !exclude_stops.empty())
    return std::unexpected(ArgumentError{
        "stop exclusions do not combine with street_policy transfers= yet; a rental transfer's interior stops are "
        "not exclusion-aware"});
  return {};
}

bool keep_beside_walk(const pelmor_core::journey::Journey& journey, const std::optional<DirectWalk>& walk,
                      std::optional<std::uint32_t> walk_departure, bool profile, bool arrive_by) {
  if (profile || !walk) return true;
  // Forward, a journey is kept only if it is strictly faster than walking: 1200 s against a 1500 s
  // walk is kept, 1500 s is dropped.
  if (!arrive_by) return journey.arrival - journey.departure < walk->seconds;
  // Arrive-by, a journey is kept when the walk cannot meet the deadline, or when the journey
  // leaves strictly later than the walk would.
  return !walk_departure || journey.departure > *walk_departure;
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
      // With arrival 4294967000 and walk 295, the limit is 295, so the pair is skipped rather than
      // wrapping around or hitting the sentinel.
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

std::vector<std::vector<StopOffset>> seed_lists(std::span<const pelmor_core::routers::router::Request> requests) {
  std::vector<std::vector<StopOffset>> seeds;
  seeds.reserve(requests.size());
  for (const auto& request : requests) seeds.push_back(request.access);
  return seeds;
}

}  // namespace pelmor_py::routes
