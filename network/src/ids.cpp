// Public ids of a network's records and stop ids resolved to stop indices.
#include "pelmor_network/ids.hpp"

#include <fmt/format.h>

#include "pelmor_core/invariant.hpp"

namespace pelmor_network {

// The Shared message shows the qualified form the caller should use instead.
std::string StopIdError::message() const {
  if (kind == Kind::Shared)
    return fmt::format("stop_id '{}' occurs in several feeds; qualify it as '<feed_index>:{}'", stop_id, stop_id);
  return fmt::format("unknown stop_id '{}'", stop_id);
}

std::expected<StopIdx, StopIdError> lookup_stop(const TransportNetwork& net, std::string_view stop_id) {
  // With several feeds, the qualified form "feed:stop_id" is tried first. If it fails, the lookup
  // falls back to the bare id.
  if (net.several_feeds() && !net.qualified_stops.empty()) {
    if (auto it = net.qualified_stops.find(stop_id); it != net.qualified_stops.end()) return it->second;
  }
  if (auto it = net.stop_lookup.find(stop_id); it != net.stop_lookup.end()) {
    // A bare id from only one feed resolves to its stop. An id found in several feeds is refused
    // as ambiguous rather than guessed.
    if (!it->second.shared()) return it->second.stop;
    return std::unexpected(StopIdError{StopIdError::Kind::Shared, std::string(stop_id)});
  }
  return std::unexpected(StopIdError{StopIdError::Kind::Unknown, std::string(stop_id)});
}

// With one feed the id stays as it is. Otherwise it gains a feed prefix, for example feed 1 and id
// "X" give "1:X".
std::string public_id(const TransportNetwork& net, std::uint16_t feed, std::string_view id) {
  if (!net.several_feeds()) return std::string(id);
  return fmt::format("{}:{}", feed, id);
}

std::string public_stop_id(const TransportNetwork& net, StopIdx stop) {
  check_invariant(stop.value < net.feed.stops.size(), "stop index out of range of the feed's stops");
  const auto& s = net.feed.stops[stop.value];
  return public_id(net, s.feed, s.stop_id);
}

std::string public_route_id(const TransportNetwork& net, std::uint32_t route) {
  check_invariant(route < net.feed.routes.size(), "route index out of range of the feed's routes");
  const auto& r = net.feed.routes[route];
  return public_id(net, r.feed, r.route_id);
}

// Returns one entry per route, in route order. The entry is the route's own agency id, or, when
// that is absent, the id of its feed's only agency. Otherwise the entry is empty.
std::vector<std::optional<std::string>> route_agency_ids(const TransportNetwork& net) {
  const auto& feed = net.feed;
  // Per feed index: how many agencies it has and the first one's id.
  struct FeedAgencies {
    std::size_t count = 0;
    const std::optional<std::string>* first = nullptr;
  };
  std::vector<FeedAgencies> per_feed;
  for (const auto& agency : feed.agencies) {
    // Feed indices need not be contiguous, so the table grows to cover the largest index seen.
    if (agency.feed >= per_feed.size()) per_feed.resize(std::size_t(agency.feed) + 1);
    auto& f = per_feed[agency.feed];
    // Points into feed.agencies. The pointer is used only within this call, and the output copies
    // the strings.
    if (f.count++ == 0) f.first = &agency.agency_id;
  }
  std::vector<std::optional<std::string>> out;
  out.reserve(feed.routes.size());
  for (const auto& route : feed.routes) {
    const std::optional<std::string>* agency = &route.agency_id;
    if (!route.agency_id) {
      agency = nullptr;
      if (route.feed < per_feed.size() && per_feed[route.feed].count == 1) agency = per_feed[route.feed].first;
    }
    // The sole agency may itself lack an id, and then the route also gets an empty entry.
    if (agency && *agency)
      out.emplace_back(public_id(net, route.feed, **agency));
    else
      out.emplace_back();
  }
  return out;
}

// Translates a timetable trip to its feed trip through trip_source, checking both indices against
// their ranges.
const pelmor_gtfs::model::Trip& feed_trip(const TransportNetwork& net, TripIdx trip) {
  const auto& tt = net.timetable();
  check_invariant(trip.value < tt.trip_count(), "trip index out of range of the timetable");
  const std::uint32_t source = tt.trip_source[trip];
  check_invariant(source < net.feed.trips.size(), "timetable trip source out of range of the feed's trips");
  return net.feed.trips[source];
}

}  // namespace pelmor_network
