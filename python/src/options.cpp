/*
 * Python-facing helpers for the network's query methods. They turn the `departure` argument into
 * One or Many, with a TypeError that gives the reason from each attempt. They resolve stop ids and
 * write public ids (feed-qualified only when several feeds are loaded), and build service,
 * exclusion, route-penalty and per-trip masks sized to the feed's routes or the timetable's trips
 * and stops. They also turn a Journey into nested dicts, one per leg, choosing the leg builder by
 * the leg's variant alternative. The network is only read; every failure leaves as a raised Python
 * exception.
 */
#include "options.hpp"

#include <fmt/format.h>

#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "pelmor_core/geometry.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_gtfs/service.hpp"

namespace pelmor_py {

namespace {

// The message of the pending Python error, which is cleared; a leading
// "argument '{param}': " is dropped.
std::string take_error_reason(std::string_view param) {
  // Kept when there is no exception object or its text cannot be read.
  std::string text = "unknown error";
#if PY_VERSION_HEX >= 0x030C0000
  // On Python 3.12 and later this takes the normalized exception and clears the indicator in one
  // call; older versions need fetch plus normalize.
  Ref value = Ref::steal(PyErr_GetRaisedException());
#else
  PyObject *type = nullptr, *raw = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &raw, &tb);
  // Normalizing turns the fetched value into an exception instance, so PyObject_Str gives its
  // message rather than a raw argument.
  PyErr_NormalizeException(&type, &raw, &tb);
  Ref value = Ref::steal(raw);
  // Only the value's text is used; the type and traceback are dropped.
  Py_XDECREF(type);
  Py_XDECREF(tb);
#endif
  if (value) {
    Ref s = Ref::steal(PyObject_Str(value.get()));
    if (s) {
      Py_ssize_t n = 0;
      // If the UTF-8 conversion fails, text stays "unknown error". That failure sets a new error,
      // which is cleared below.
      if (const char* p = PyUnicode_AsUTF8AndSize(s.get(), &n)) text.assign(p, std::size_t(n));
    }
  }
  // Also clears any error raised by PyObject_Str or the UTF-8 conversion, so the caller continues
  // with no pending exception.
  PyErr_Clear();
  const std::string prefix = fmt::format("argument '{}': ", param);
  // For param "departure", "argument 'departure': expected str" becomes "expected str"; a message
  // without the prefix is kept whole.
  if (std::string_view(text).starts_with(prefix)) text.erase(0, prefix.size());
  return text;
}

}  // namespace

// Tries One (str) first, then Many (sequence of str), and records why each attempt failed so that
// the final TypeError reports both.
Departures Converter<Departures>::from(PyObject* o, std::string_view param) {
  std::string one_failed;
  if (PyUnicode_Check(o)) {
    Py_ssize_t n = 0;
    if (const char* s = PyUnicode_AsUTF8AndSize(o, &n)) return Departures{std::string(s, std::size_t(n))};
    // A MemoryError is propagated as it stands instead of being folded into the TypeError.
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) raise();
    one_failed = take_error_reason(param);
  } else {
    // No Python error is pending on this path, so the reason is written directly from the object's
    // type name.
    one_failed = fmt::format("'{}' object is not an instance of 'str'", type_name(o));
  }
  std::string many_failed;
  try {
    return Departures{convert<std::vector<std::string>>(o, param)};
  } catch (const PyErrSet&) {
    // As with the str attempt, a MemoryError passes through unchanged; any other failure becomes
    // the Many reason.
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw;
    many_failed = take_error_reason(param);
  }
  // argument_error never returns here, which is why the function has no return after it. For 5 the
  // message reads "failed to extract Departures: One(str): 'int' object is not an instance of
  // 'str'; Many(list[str]): ..." followed by the sequence attempt's reason.
  argument_error(PyExc_TypeError, param,
                 fmt::format("failed to extract Departures: One(str): {}; Many(list[str]): {}", one_failed,
                             many_failed));
}

namespace options {

namespace geometry = pelmor_core::geometry;
namespace service = pelmor_gtfs::service;
using pelmor_core::check_invariant;
using pelmor_core::journey::Leg;

// Serves as the ban marker in route penalty masks and as the cap for a saturated arrival time.
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// ---- refusals ----

void raise_argument(const ArgumentError& error) { value_error(error.message()); }

void raise_invalid_router(std::string_view name) { raise_argument(invalid_router(name)); }

void raise_trip_based_unavailable() {
  raise(PyExc_NotImplementedError, "the trip-based router is not available in this build; use router='raptor'");
}

void to_py_error(const pelmor_gtfs::Error& error) { value_error(pelmor_gtfs::error_chain(error)); }

// ---- stops and public ids ----

StopIdx resolve_stop(const TransportNetwork& net, std::string_view stop_id) {
  // A qualified "1:A" is looked up only with several feeds and a non-empty map. If it is not
  // found, the same text is tried as a bare id.
  if (net.several_feeds() && !net.qualified_stops.empty()) {
    if (auto it = net.qualified_stops.find(stop_id); it != net.qualified_stops.end()) return it->second;
  }
  if (auto it = net.stop_lookup.find(stop_id); it != net.stop_lookup.end()) {
    // shared() marks a bare id used by more than one feed; rather than picking one of them, the
    // lookup refuses.
    if (!it->second.shared()) return it->second.stop;
    key_error(fmt::format("stop_id '{}' occurs in several feeds; qualify it as '<feed_index>:{}'", stop_id, stop_id));
  }
  key_error(fmt::format("unknown stop_id '{}'", stop_id));
}

std::string public_id(const TransportNetwork& net, std::uint16_t feed, std::string_view id) {
  // With one feed the id is returned unchanged; with several, feed 2 and id "S1" give "2:S1".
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

namespace {

// The feed trip a timetable trip was built from.
const pelmor_gtfs::model::Trip& feed_trip(const TransportNetwork& net, TripIdx trip) {
  // Maps the timetable trip to its feed trip through trip_source, checking both indexes before
  // use.
  const auto& tt = net.timetable();
  check_invariant(trip.value < tt.trip_count(), "trip index out of range of the timetable");
  const std::uint32_t source = tt.trip_source[trip];
  check_invariant(source < net.feed.trips.size(), "timetable trip source out of range of the feed's trips");
  return net.feed.trips[source];
}

}  // namespace

std::string public_trip_id(const TransportNetwork& net, TripIdx trip) {
  const auto& t = feed_trip(net, trip);
  return public_id(net, t.feed, t.trip_id);
}

// ---- services of a date ----

namespace {

service::Date parse_query_date(std::string_view text) {
  auto date = service::parse_date(text);
  // The parser's own error text is appended to the message.
  if (!date) value_error(fmt::format("invalid date '{}': {}", text, date.error()));
  return *date;
}

}  // namespace

std::vector<bool> active_services(const TransportNetwork& net, std::string_view date) {
  // The result has one flag per service row of the calendar, not per date or per trip.
  return net.calendar().active_on(parse_query_date(date));
}

std::vector<bool> active_services_previous(const TransportNetwork& net, std::string_view date) {
  const service::Date day = parse_query_date(date);
  // previous_day can be empty for the earliest date. The message then shows the parsed date
  // reformatted, not the caller's text.
  const auto previous = service::previous_day(day);
  if (!previous) value_error(fmt::format("date '{}' has no previous day", service::format_date(day)));
  return net.calendar().active_on(*previous);
}

// ---- exclusions and per-route / per-trip values ----

namespace {

using IdSet = std::unordered_set<std::string_view>;

// The set holds string_views into the caller's strings, so it is valid only while those strings
// live, which here is the span of one call.
IdSet id_set(std::span<const std::string> ids) {
  IdSet set;
  set.reserve(ids.size());
  for (const std::string& id : ids) set.insert(id);
  return set;
}

}  // namespace

std::shared_ptr<const Exclusions> exclusion_masks(const TransportNetwork& net,
                                                  std::span<const std::string> exclude_routes,
                                                  std::span<const std::string> exclude_trips,
                                                  std::span<const std::string> exclude_stops) {
  // No lists at all gives null without building masks.
  if (exclude_routes.empty() && exclude_trips.empty() && exclude_stops.empty()) return nullptr;
  Exclusions ex;
  // Tracks whether any flag was set; lists naming only unknown routes or trips still end with
  // null.
  bool any = false;

  if (!exclude_routes.empty()) {
    const IdSet wanted = id_set(exclude_routes);
    ex.routes.assign(net.feed.routes.size(), false);
    for (std::size_t r = 0; r < net.feed.routes.size(); ++r) {
      const auto& route = net.feed.routes[r];
      // Routes are compared by public id, so with several feeds a route must be given as
      // "{feed}:{id}". A public id string is built for every feed route.
      if (wanted.contains(public_id(net, route.feed, route.route_id))) {
        ex.routes[r] = true;
        any = true;
      }
    }
  }

  if (!exclude_trips.empty()) {
    // One GTFS trip id can map to several timetable trips, and each of them is flagged.
    ex.trips.assign(net.timetable().trip_count(), false);
    for (const std::string& id : exclude_trips) {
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
      // Unlike routes and trips, an unknown or ambiguous stop raises KeyError. Because any is set
      // for each stop, a non-empty stop list that resolves never yields null.
      const StopIdx s = resolve_stop(net, id);
      check_invariant(s.value < ex.stops.size(), "resolved stop out of range of the timetable");
      ex.stops[s.value] = true;
      any = true;
    }
  }

  // Null lets callers behave as if no exclusions were given.
  if (!any) return nullptr;
  return std::make_shared<const Exclusions>(std::move(ex));
}

std::vector<std::uint32_t> route_penalty_mask(const TransportNetwork& net,
                                              std::span<const std::string> banned_routes,
                                              std::span<const std::pair<std::string, std::uint32_t>> route_penalties) {
  if (banned_routes.empty() && route_penalties.empty()) return {};
  const IdSet banned = id_set(banned_routes);
  std::unordered_map<std::string_view, std::uint32_t> penalty;
  penalty.reserve(route_penalties.size());
  // insert_or_assign lets a later pair override an earlier one: ("R", 5) then ("R", 9) gives R the
  // penalty 9.
  for (const auto& [id, value] : route_penalties) penalty.insert_or_assign(std::string_view(id), value);

  std::vector<std::uint32_t> out(net.feed.routes.size(), 0);
  for (std::size_t r = 0; r < out.size(); ++r) {
    const auto& route = net.feed.routes[r];
    const std::string id = public_id(net, route.feed, route.route_id);
    // A ban wins over a penalty: a route both banned and penalized gets kU32Max.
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
  // NaN marks trips no pair names; a pair whose id maps to several timetable trips sets all of
  // them.
  std::vector<double> out(net.timetable().trip_count(), std::numeric_limits<double>::quiet_NaN());
  for (const auto& [id, value] : values) {
    const auto it = net.trip_ids.find(std::string_view(id));
    if (it == net.trip_ids.end()) continue;
    for (TripIdx t : it->second) {
      check_invariant(t.value < out.size(), "trip-id map entry out of range of the timetable");
      out[t.value] = value;
    }
  }
  return out;
}

// ---- journey dictionaries ----

std::optional<StreetWalk> walk_wkb_edges(const TransportNetwork& net, const layers::Snap&, const layers::Snap&,
                                         std::pair<double, double>, std::pair<double, double>) {
  if (!net.walking_streets) return std::nullopt;
  // The walking street network offers no path search yet; a walk that cannot
  // be made is answered with nothing.
  return std::nullopt;
}

namespace {

// The stored link snap of a stop on the walking street network.
std::optional<layers::Snap> stop_snap(const TransportNetwork& net, StopIdx) {
  if (!net.walking_streets) return std::nullopt;
  // The walking street network keeps no stop links yet.
  return std::nullopt;
}

// The feed position of a stop as (latitude, longitude), when it has both.
std::optional<std::pair<double, double>> stop_point(const TransportNetwork& net, StopIdx stop) {
  check_invariant(stop.value < net.feed.stops.size(), "stop index out of range of the feed's stops");
  const auto& s = net.feed.stops[stop.value];
  // A stop missing either coordinate gives no position.
  if (!s.latitude || !s.longitude) return std::nullopt;
  return std::pair{*s.latitude, *s.longitude};
}

Ref new_dict() { return check(PyDict_New()); }

Ref wkb_to_py(std::span<const std::uint8_t> wkb) {
  // The WKB bytes are viewed as chars so they can become a Python bytes object.
  return bytes_to_py(std::string_view(reinterpret_cast<const char*>(wkb.data()), wkb.size()));
}

Ref optional_meters(std::optional<double> meters) { return meters ? to_py(*meters) : none(); }

// "geometry" with, for a street walk, "street_edges" and "street_meters".
void put_walk(const Ref& leg, const std::optional<StreetWalk>& walk) {
  // Without a walk, only "geometry" is set (to None); "street_edges" and "street_meters" are then
  // absent from the leg dict.
  if (!walk) {
    set_item(leg, "geometry", none());
    return;
  }
  set_item(leg, "geometry", wkb_to_py(walk->wkb));
  Ref edges = check(PyList_New(0));
  for (const auto& [edge, fraction] : walk->edges) append(edges, tuple(edge, fraction));
  set_item(leg, "street_edges", std::move(edges));
  set_item(leg, "street_meters", to_py(walk->meters));
}

// The walk between a stop and a point, when every piece for it exists.
std::optional<StreetWalk> stop_walk(const TransportNetwork& net, StopIdx stop, const layers::Snap& point_snap,
                                    std::pair<double, double> point, bool stop_first) {
  if (!net.walking_streets) return std::nullopt;
  const auto snap = stop_snap(net, stop);
  const auto position = stop_point(net, stop);
  // A walk needs the walking street network plus both the stop's snap and its position.
  if (!snap || !position) return std::nullopt;
  // stop_first puts the stop at the start: egress walks stop to destination, access walks origin
  // to stop.
  return stop_first ? walk_wkb_edges(net, *snap, point_snap, *position, point)
                    : walk_wkb_edges(net, point_snap, *snap, point, *position);
}

std::optional<double> walk_map_entry(const std::unordered_map<std::uint32_t, double>& map, StopIdx stop) {
  const auto it = map.find(stop.value);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// The access leg (walk from the origin to `stop`) or the egress leg (walk
// from `stop` to the destination) of a journey.
Ref walk_leg(const TransportNetwork& net, bool egress, StopIdx stop, std::uint32_t departure, std::uint32_t arrival,
             const WalkMaps* walk_maps, const DoorToDoor* endpoints, bool geometries) {
  Ref leg = new_dict();
  set_item(leg, "type", to_py(egress ? "egress" : "access"));
  set_item(leg, egress ? "from_stop" : "to_stop", to_py(public_stop_id(net, stop)));
  set_item(leg, "departure_s", to_py(departure));
  set_item(leg, "arrival_s", to_py(arrival));
  // With no walk maps, or with a stop missing from the chosen map, distance_m is None.
  const auto* walked = walk_maps ? (egress ? &walk_maps->egress : &walk_maps->access) : nullptr;
  set_item(leg, "distance_m", optional_meters(walked ? walk_map_entry(*walked, stop) : std::nullopt));
  set_item(leg, "distance_provenance", none());
  std::optional<StreetWalk> walk;
  // Walk geometry is sought only when geometries are requested and the query has door-to-door
  // endpoints.
  if (geometries && endpoints) {
    walk = egress ? stop_walk(net, stop, endpoints->destination_snap,
                              {endpoints->destination_lat, endpoints->destination_lon}, true)
                  : stop_walk(net, stop, endpoints->origin_snap, {endpoints->origin_lat, endpoints->origin_lon}, false);
  }
  put_walk(leg, walk);
  return leg;
}

Ref transit_leg(const TransportNetwork& net, const Leg::Transit& t, bool geometries) {
  const auto& trip = feed_trip(net, t.trip);
  check_invariant(trip.route < net.feed.routes.size(), "trip route out of range of the feed's routes");
  const auto& route = net.feed.routes[trip.route];
  const auto& tt = net.timetable();
  // board and alight are positions within the trip's pattern and must be below its stop count.
  const std::uint32_t positions = tt.pattern_stop_count(tt.trip_pattern[t.trip]);
  check_invariant(t.board < positions && t.alight < positions, "transit leg position out of range of its pattern");

  Ref leg = new_dict();
  set_item(leg, "type", to_py("transit"));
  set_item(leg, "trip_id", to_py(public_id(net, trip.feed, trip.trip_id)));
  set_item(leg, "route_id", to_py(public_id(net, route.feed, route.route_id)));
  set_item(leg, "route_short_name", route.short_name ? to_py(*route.short_name) : none());
  set_item(leg, "board_stop", to_py(public_stop_id(net, t.from)));
  set_item(leg, "alight_stop", to_py(public_stop_id(net, t.to)));
  set_item(leg, "departure_s", to_py(t.departure));
  set_item(leg, "arrival_s", to_py(t.arrival));
  // Without a trip-distance layer, both distance_m and distance_provenance are None.
  if (net.trip_distances) {
    // Subtracted in single precision, as the distances are stored.
    const float meters = net.trip_distances->leg_distance(t.trip, t.board, t.alight);
    set_item(leg, "distance_m", to_py(static_cast<double>(meters)));
    set_item(leg, "distance_provenance",
             to_py(geometry::provenance_name(net.trip_distances->provenance_of(t.trip))));
  } else {
    set_item(leg, "distance_m", none());
    set_item(leg, "distance_provenance", none());
  }
  // A LineString from the board position to the alight position is written only when geometries
  // are requested and a leg-geometry layer exists.
  if (geometries && net.leg_geometry) {
    const auto points = net.leg_geometry->leg_coordinates(t.trip, t.board, t.alight);
    set_item(leg, "geometry", wkb_to_py(geometry::wkb_line_string(points)));
  } else {
    set_item(leg, "geometry", none());
  }
  return leg;
}

// Metres of the first footpath edge from `from` to `to`.
std::optional<double> footpath_meters(const Transfers& transfers, StopIdx from, StopIdx to) {
  // The first edge to `to` wins when several footpaths join the same pair; no edge gives a
  // distance of None.
  for (const auto& edge : transfers.from_stop(from))
    if (edge.to == to) return edge.meters;
  return std::nullopt;
}

Ref transfer_leg(const TransportNetwork& net, const Leg::Transfer& t, bool geometries, const Transfers& transfers) {
  Ref leg = new_dict();
  set_item(leg, "type", to_py("transfer"));
  set_item(leg, "from_stop", to_py(public_stop_id(net, t.from)));
  set_item(leg, "to_stop", to_py(public_stop_id(net, t.to)));
  set_item(leg, "departure_s", to_py(t.departure));
  set_item(leg, "arrival_s", to_py(t.arrival));
  set_item(leg, "distance_m", optional_meters(footpath_meters(transfers, t.from, t.to)));
  set_item(leg, "distance_provenance", none());
  std::optional<StreetWalk> walk;
  // Transfer geometry needs snaps and positions for both stops.
  if (geometries && net.walking_streets) {
    const auto from_snap = stop_snap(net, t.from), to_snap = stop_snap(net, t.to);
    const auto from_point = stop_point(net, t.from), to_point = stop_point(net, t.to);
    if (from_snap && to_snap && from_point && to_point)
      walk = walk_wkb_edges(net, *from_snap, *to_snap, *from_point, *to_point);
  }
  put_walk(leg, walk);
  return leg;
}

}  // namespace

Ref journey_to_dict(const TransportNetwork& net, const Journey& journey, const WalkMaps* walk_maps,
                    const DoorToDoor* endpoints, bool geometries, const Transfers& transfers) {
  Ref out = new_dict();
  set_item(out, "departure_s", to_py(journey.departure));
  set_item(out, "arrival_s", to_py(journey.arrival));
  set_item(out, "rides", to_py(pelmor_core::journey::ride_count(journey)));
  Ref legs = check(PyList_New(0));
  // Legs keep the journey's order. Any alternative not matched above is taken as Egress, and
  // std::get throws bad_variant_access if it is not.
  for (const Leg& leg : journey.legs) {
    Ref d;
    if (const auto* a = std::get_if<Leg::Access>(&leg.value)) {
      d = walk_leg(net, false, a->stop, a->departure, a->arrival, walk_maps, endpoints, geometries);
    } else if (const auto* t = std::get_if<Leg::Transit>(&leg.value)) {
      d = transit_leg(net, *t, geometries);
    } else if (const auto* f = std::get_if<Leg::Transfer>(&leg.value)) {
      d = transfer_leg(net, *f, geometries, transfers);
    } else {
      const auto& e = std::get<Leg::Egress>(leg.value);
      d = walk_leg(net, true, e.stop, e.departure, e.arrival, walk_maps, endpoints, geometries);
    }
    append(legs, std::move(d));
  }
  set_item(out, "legs", std::move(legs));
  return out;
}

Ref walk_journey_dict(const TransportNetwork& net, std::uint32_t departure, std::uint32_t walk_seconds,
                      const DoorToDoor& endpoints, bool geometries, double walk_meters) {
  // Saturating sum: departure 4294967000 with walk 1000 exceeds the remaining 295, so arrival
  // becomes 4294967295.
  const std::uint32_t arrival = walk_seconds > kU32Max - departure ? kU32Max : departure + walk_seconds;

  Ref leg = new_dict();
  set_item(leg, "type", to_py("walk"));
  set_item(leg, "departure_s", to_py(departure));
  set_item(leg, "arrival_s", to_py(arrival));
  set_item(leg, "distance_m", to_py(walk_meters));
  set_item(leg, "distance_provenance", none());
  if (!geometries) {
    set_item(leg, "geometry", none());
  } else if (endpoints.origin_lat == endpoints.destination_lat && endpoints.origin_lon == endpoints.destination_lon) {
    const geometry::Point p{endpoints.origin_lon, endpoints.origin_lat};
    const geometry::Point points[] = {p, p};
    put_walk(leg, StreetWalk{{}, geometry::wkb_line_string(points), 0.0});
  } else {
    put_walk(leg, walk_wkb_edges(net, endpoints.origin_snap, endpoints.destination_snap,
                                 {endpoints.origin_lat, endpoints.origin_lon},
                                 {endpoints.destination_lat, endpoints.destination_lon}));
  }

  // The outer dict has the same shape as journey_to_dict's, with zero rides and a single leg.
  Ref out = new_dict();
  set_item(out, "departure_s", to_py(departure));
  set_item(out, "arrival_s", to_py(arrival));
  set_item(out, "rides", to_py(0));
  Ref legs = check(PyList_New(0));
  append(legs, std::move(leg));
  set_item(out, "legs", std::move(legs));
  return out;
}

}  // namespace options
}  // namespace pelmor_py
