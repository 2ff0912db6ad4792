#pragma once
// Argument helpers shared by the query methods of TransportNetwork: Python
// errors for refused arguments, the `departure` argument, stop ids and public
// ids, active-service masks of a date, exclusion masks, per-route and
// per-trip values, and the journey dictionaries handed back to Python.
//
// Everything here runs on the calling thread with the interpreter lock held
// and reads the network without changing it.  Failures are raised as Python
// exceptions (PyErrSet), which the method's boundary hands to the caller.
// The interpreter-free checks live in options_core.hpp.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "args.hpp"
#include "layers.hpp"
#include "network.hpp"
#include "options_core.hpp"
#include "pelmor_core/journey.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"
#include "pelmor_gtfs/error.hpp"
#include "py.hpp"

namespace pelmor_py {

// The `departure` argument: a str is One; otherwise a sequence of str is
// Many.  Anything else is a TypeError naming Departures and why each of its
// alternatives One (str) and Many (list[str]) failed.
template <>
struct Converter<Departures> {
  static Departures from(PyObject* o, std::string_view param);
};

namespace options {

using network::TransportNetwork;
using pelmor_core::journey::Journey;
using pelmor_core::routers::router::Exclusions;
using pelmor_core::timetable::StopIdx;
using pelmor_core::timetable::TripIdx;
using pelmor_core::transfers::Transfers;

// ---- refusals as Python errors ----

// ValueError with the refusal's text.
[[noreturn]] void raise_argument(const ArgumentError& error);

template <class T>
T or_raise(std::expected<T, ArgumentError> result) {
  if (!result) raise_argument(result.error());
  return std::move(*result);
}
inline void or_raise(const std::expected<void, ArgumentError>& result) {
  if (!result) raise_argument(result.error());
}

// ValueError "router must be 'auto', 'raptor', or 'tbtr', not {}" for a name
// that callers have already compared with every known router.
[[noreturn]] void raise_invalid_router(std::string_view name);

// NotImplementedError "the trip-based router is not available in this build;
// use router='raptor'" for a query whose router choice fell on it.
[[noreturn]] void raise_trip_based_unavailable();

// ValueError whose message is the whole cause chain of a feed import error.
[[noreturn]] void to_py_error(const pelmor_gtfs::Error& error);

// ---- stops and public ids ----

// The stop named by `stop_id`: with several feeds first as "{feed}:{id}",
// then as a bare id.  KeyError "stop_id '{}' occurs in several feeds; qualify
// it as '<feed_index>:{}'" when more than one stop bears a bare id, KeyError
// "unknown stop_id '{}'" when none does.
StopIdx resolve_stop(const TransportNetwork& net, std::string_view stop_id);

// A record's id as written with one feed, "{feed}:{id}" with several.
std::string public_id(const TransportNetwork& net, std::uint16_t feed, std::string_view id);
// Public id of the feed stop at `stop`, of the route at position `route` of
// the feed's route list, and of the GTFS trip a timetable trip was built from.
std::string public_stop_id(const TransportNetwork& net, StopIdx stop);
std::string public_route_id(const TransportNetwork& net, std::uint32_t route);
std::string public_trip_id(const TransportNetwork& net, TripIdx trip);

// ---- services of a date ----

// One flag per service row of the calendar: runs on the date "YYYY-MM-DD".
// ValueError "invalid date '{}': {}" for a text that is not a date.
std::vector<bool> active_services(const TransportNetwork& net, std::string_view date);
// The same for the day before the date; ValueError "date '{}' has no previous
// day" (the parsed date) for the earliest representable date.
std::vector<bool> active_services_previous(const TransportNetwork& net, std::string_view date);

// ---- exclusions and per-route / per-trip values ----

// The three exclusion-list arguments (routes, trips, stops), converted in
// that order from consecutive parameters starting at `first`; each defaults
// to empty.
struct ExclusionLists {
  std::vector<std::string> routes, trips, stops;
};
inline ExclusionLists exclusion_lists(const Args& a, std::size_t first) {
  auto routes = a.get_or<std::vector<std::string>>(first, {});
  auto trips = a.get_or<std::vector<std::string>>(first + 1, {});
  auto stops = a.get_or<std::vector<std::string>>(first + 2, {});
  return {std::move(routes), std::move(trips), std::move(stops)};
}

// Routes are matched by public id, trips through the trip-id map (both
// silently ignored when unknown), stops with resolve_stop (its KeyError ends
// the call).  A list not given leaves its mask empty.  Null when nothing at
// all is excluded, so callers behave as without exclusions.
std::shared_ptr<const Exclusions> exclusion_masks(const TransportNetwork& net,
                                                  std::span<const std::string> exclude_routes,
                                                  std::span<const std::string> exclude_trips,
                                                  std::span<const std::string> exclude_stops);

// Per route of the feed: 4294967295 for a banned route, else its penalty (the
// last pair for its id), else 0.  Empty when both lists are empty.
std::vector<std::uint32_t> route_penalty_mask(const TransportNetwork& net,
                                              std::span<const std::string> banned_routes,
                                              std::span<const std::pair<std::string, std::uint32_t>> route_penalties);

// Per timetable trip: the value of the last pair naming its GTFS trip, NaN
// for trips no pair names.  Unknown trip ids are ignored.
std::vector<double> per_trip_values(const TransportNetwork& net,
                                    std::span<const std::pair<std::string, double>> values);

// ---- journey dictionaries ----

// Metres walked to each access stop and from each egress stop of a
// coordinate query.
struct WalkMaps {
  std::unordered_map<std::uint32_t, double> access;  // by StopIdx value
  std::unordered_map<std::uint32_t, double> egress;
};

// The two ends of a door-to-door query, as (latitude, longitude) in degrees,
// with their snaps on the walking street network.
struct DoorToDoor {
  double origin_lat = 0.0;
  double origin_lon = 0.0;
  double destination_lat = 0.0;
  double destination_lon = 0.0;
  layers::Snap origin_snap;
  layers::Snap destination_snap;
};

// A walk on the street network: the street-edge pieces walked (edge index,
// fraction of the edge; 1.0 for a whole edge), the WKB LineString of the
// path as (longitude, latitude) points, and the metres walked.
struct StreetWalk {
  std::vector<std::pair<std::uint32_t, double>> edges;
  std::vector<std::uint8_t> wkb;
  double meters = 0.0;
};

// The walk between two snaps of the walking street network, with the two
// points given as (latitude, longitude); nothing without a walking street
// network or when the walk cannot be made.
std::optional<StreetWalk> walk_wkb_edges(const TransportNetwork& net, const layers::Snap& from,
                                         const layers::Snap& to, std::pair<double, double> from_point,
                                         std::pair<double, double> to_point);

// {"departure_s", "arrival_s", "rides", "legs"} with one dict per leg.
// `walk_maps` fills the access and egress distances; `endpoints` enables the
// access and egress walk geometries; `transfers` are the footpaths the
// search used (transfer distances come from their edges).
Ref journey_to_dict(const TransportNetwork& net, const Journey& journey, const WalkMaps* walk_maps,
                    const DoorToDoor* endpoints, bool geometries, const Transfers& transfers);

// A journey of one "walk" leg from the origin to the destination; the
// arrival saturates at 4294967295.
Ref walk_journey_dict(const TransportNetwork& net, std::uint32_t departure, std::uint32_t walk_seconds,
                      const DoorToDoor& endpoints, bool geometries, double walk_meters);

}  // namespace options
}  // namespace pelmor_py
