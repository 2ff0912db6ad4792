// Exclusion masks, route penalties and per-trip values built from public ids.
#include "pelmor_network/masks.hpp"

#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "pelmor_core/invariant.hpp"

namespace pelmor_network {

namespace {

// This value is the penalty of a banned route.
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

using IdSet = std::unordered_set<std::string_view>;

// The set holds views into the caller's strings, so it must not outlive the span it was built
// from.
IdSet id_set(std::span<const std::string> ids) {
  IdSet set;
  set.reserve(ids.size());
  for (const std::string& id : ids) set.insert(id);
  return set;
}

}  // namespace

// Returns null when nothing is asked for or nothing matches, so callers can skip the masks.
// Unknown route and trip ids are ignored, but an unknown or ambiguous stop id fails the whole
// call.
std::expected<std::shared_ptr<const Exclusions>, StopIdError> build_exclusion_masks(
    const TransportNetwork& net, std::span<const std::string> exclude_routes,
    std::span<const std::string> exclude_trips, std::span<const std::string> exclude_stops) {
  if (exclude_routes.empty() && exclude_trips.empty() && exclude_stops.empty()) return nullptr;
  Exclusions ex;
  bool any = false;

  if (!exclude_routes.empty()) {
    const IdSet wanted = id_set(exclude_routes);
    // Each mask is sized only when its kind is requested. The other masks stay empty.
    ex.routes.assign(net.feed.routes.size(), false);
    for (std::size_t r = 0; r < net.feed.routes.size(); ++r) {
      const auto& route = net.feed.routes[r];
      // Routes are matched on their public form, so with several feeds the caller must pass
      // "feed:route_id".
      if (wanted.contains(public_id(net, route.feed, route.route_id))) {
        ex.routes[r] = true;
        any = true;
      }
    }
  }

  if (!exclude_trips.empty()) {
    ex.trips.assign(net.timetable().trip_count(), false);
    for (const std::string& id : exclude_trips) {
      // Trip ids are matched against the network's trip-id map. Ids it does not hold are skipped.
      const auto it = net.trip_ids.find(std::string_view(id));
      if (it == net.trip_ids.end()) continue;
      for (TripIdx t : it->second) {
        check_invariant(t.value < ex.trips.size(), "trip-id map entry out of range of the timetable");
        ex.trips[t.value] = true;
        any = true;
      }
    }
  }

  if (!exclude_stops.empty()) {
    ex.stops.assign(net.timetable().stop_count, false);
    for (const std::string& id : exclude_stops) {
      const auto s = lookup_stop(net, id);
      // The first stop id that does not resolve aborts the call with its error.
      if (!s) return std::unexpected(s.error());
      check_invariant(s->value < ex.stops.size(), "resolved stop out of range of the timetable");
      ex.stops[s->value] = true;
      any = true;
    }
  }

  // If every given id was unknown, the result is null, just as if none were given.
  if (!any) return nullptr;
  return std::make_shared<const Exclusions>(std::move(ex));
}

// Gives one value per route: the maximum value for a banned route, its penalty otherwise, or 0. A
// ban outranks a penalty for the same route, and for repeated penalty ids the last one wins.
std::vector<std::uint32_t> route_penalty_mask(const TransportNetwork& net, std::span<const std::string> banned_routes,
                                              std::span<const std::pair<std::string, std::uint32_t>> route_penalties) {
  // When nothing is requested, the result is an empty vector rather than a zero for every route.
  if (banned_routes.empty() && route_penalties.empty()) return {};
  const IdSet banned = id_set(banned_routes);
  std::unordered_map<std::string_view, std::uint32_t> penalty;
  penalty.reserve(route_penalties.size());
  for (const auto& [id, value] : route_penalties) penalty.insert_or_assign(std::string_view(id), value);

  std::vector<std::uint32_t> out(net.feed.routes.size(), 0);
  for (std::size_t r = 0; r < out.size(); ++r) {
    const auto& route = net.feed.routes[r];
    const std::string id = public_id(net, route.feed, route.route_id);
    if (banned.contains(id)) {
      out[r] = kU32Max;
    } else if (auto it = penalty.find(id); it != penalty.end()) {
      out[r] = it->second;
    }
  }
  return out;
}

std::vector<double> per_trip_values(const TransportNetwork& net,
                                    std::span<const std::pair<std::string, double>> values) {
  // NaN marks the trips that were given no value.
  std::vector<double> out(net.timetable().trip_count(), std::numeric_limits<double>::quiet_NaN());
  for (const auto& [id, value] : values) {
    const auto it = net.trip_ids.find(std::string_view(id));
    if (it == net.trip_ids.end()) continue;
    for (TripIdx t : it->second) {
      check_invariant(t.value < out.size(), "trip-id map entry out of range of the timetable");
      // Every timetable trip built from the id receives the value. A later pair with the same id
      // overwrites an earlier one.
      out[t.value] = value;
    }
  }
  return out;
}

}  // namespace pelmor_network
