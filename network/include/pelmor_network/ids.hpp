#pragma once
// Public ids of a network's stops, routes and trips, and stop ids resolved
// back to stop indices.
#include "pelmor_network/engine.hpp"
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmor_network/network.hpp"

namespace pelmor_network {

// Why a stop id names no single stop; message() is the KeyError text.
struct StopIdError {
  enum class Kind { Unknown, Shared };
  Kind kind = Kind::Unknown;
  std::string stop_id;
  // "unknown stop_id '{}'" or "stop_id '{}' occurs in several feeds; qualify
  // it as '<feed_index>:{}'".
  std::string message() const;
};

// The stop named by `stop_id`: with several feeds first as "{feed}:{id}",
// then as a bare id.  Shared when more than one stop bears a bare id,
// Unknown when none does.
std::expected<StopIdx, StopIdError> lookup_stop(const TransportNetwork& net, std::string_view stop_id);

// A record's id as written with one feed, "{feed}:{id}" with several.
std::string public_id(const TransportNetwork& net, std::uint16_t feed, std::string_view id);
// Public id of the feed stop at `stop` and of the route at position `route`
// of the feed's route list.
std::string public_stop_id(const TransportNetwork& net, StopIdx stop);
std::string public_route_id(const TransportNetwork& net, std::uint32_t route);

// Per route of the feed, in order: the public id of its agency, which is the
// route's own agency id, or without one the only agency of its feed; nothing
// when neither exists.
std::vector<std::optional<std::string>> route_agency_ids(const TransportNetwork& net);

// The feed trip a timetable trip was built from.
const pelmor_gtfs::model::Trip& feed_trip(const TransportNetwork& net, TripIdx trip);

}  // namespace pelmor_network
