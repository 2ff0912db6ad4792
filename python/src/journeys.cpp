// Journeys handed back to Python as dictionaries.
#include "journeys.hpp"

#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "ids.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_core/invariant.hpp"

namespace pelmor_py::journeys {

namespace geometry = pelmor_core::geometry;
namespace walks = pelmor_network::walks;
using pelmor_core::check_invariant;
using pelmor_core::journey::Leg;
using pelmor_core::timetable::StopIdx;

namespace {

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

Ref new_dict() { return check(PyDict_New()); }

Ref wkb_to_py(std::span<const std::uint8_t> wkb) {
  return bytes_to_py(std::string_view(reinterpret_cast<const char*>(wkb.data()), wkb.size()));
}

Ref optional_meters(std::optional<double> meters) { return meters ? to_py(*meters) : none(); }

// "geometry" with "street_edges" and "street_meters" for a street walk, else
// "geometry" None alone.
void put_walk(const Ref& leg, const std::optional<StreetWalk>& walked) {
  if (!walked) {
    set_item(leg, "geometry", none());
    return;
  }
  set_item(leg, "geometry", wkb_to_py(walked->wkb));
  Ref pieces = check(PyList_New(Py_ssize_t(walked->pieces.size())));
  for (std::size_t i = 0; i < walked->pieces.size(); ++i)
    PyList_SET_ITEM(pieces.get(), Py_ssize_t(i), tuple(walked->pieces[i].first, walked->pieces[i].second).release());
  set_item(leg, "street_edges", std::move(pieces));
  set_item(leg, "street_meters", to_py(walked->meters));
}

std::optional<double> walk_map_entry(const std::unordered_map<std::uint32_t, double>& map, StopIdx stop) {
  const auto it = map.find(stop.value);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// The access leg (walk from the origin to `stop`) or the egress leg (walk
// from `stop` to the destination) of a journey; with `geometries` and
// `endpoints` it carries its walk on the streets.
Ref walk_leg(const TransportNetwork& net, bool egress, StopIdx stop, std::uint32_t departure, std::uint32_t arrival,
             const WalkMaps* walk_maps, bool geometries, const Endpoints* endpoints) {
  Ref leg = new_dict();
  set_item(leg, "type", to_py(egress ? "egress" : "access"));
  set_item(leg, egress ? "from_stop" : "to_stop", to_py(ids::public_stop_id(net, stop)));
  set_item(leg, "departure_s", to_py(departure));
  set_item(leg, "arrival_s", to_py(arrival));
  const auto* walked = walk_maps ? (egress ? &walk_maps->egress : &walk_maps->access) : nullptr;
  set_item(leg, "distance_m", optional_meters(walked ? walk_map_entry(*walked, stop) : std::nullopt));
  set_item(leg, "distance_provenance", none());
  std::optional<StreetWalk> street;
  if (geometries && endpoints && egress) street = walks::egress_walk(net, stop, endpoints->destination);
  if (geometries && endpoints && !egress) street = walks::access_walk(net, endpoints->origin, stop);
  put_walk(leg, street);
  return leg;
}

Ref transit_leg(const TransportNetwork& net, const Leg::Transit& t, bool geometries) {
  const auto& trip = pelmor_network::feed_trip(net, t.trip);
  check_invariant(trip.route < net.feed.routes.size(), "trip route out of range of the feed's routes");
  const auto& route = net.feed.routes[trip.route];
  const auto& tt = net.timetable();
  const std::uint32_t positions = tt.pattern_stop_count(tt.trip_pattern[t.trip]);
  check_invariant(t.board < positions && t.alight < positions, "transit leg position out of range of its pattern");

  Ref leg = new_dict();
  set_item(leg, "type", to_py("transit"));
  set_item(leg, "trip_id", to_py(ids::public_id(net, trip.feed, trip.trip_id)));
  set_item(leg, "route_id", to_py(ids::public_id(net, route.feed, route.route_id)));
  set_item(leg, "route_short_name", route.short_name ? to_py(*route.short_name) : none());
  set_item(leg, "board_stop", to_py(ids::public_stop_id(net, t.from)));
  set_item(leg, "alight_stop", to_py(ids::public_stop_id(net, t.to)));
  set_item(leg, "departure_s", to_py(t.departure));
  set_item(leg, "arrival_s", to_py(t.arrival));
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
  for (const auto& edge : transfers.from_stop(from))
    if (edge.to == to) return edge.meters;
  return std::nullopt;
}

Ref transfer_leg(const TransportNetwork& net, const Leg::Transfer& t, const Transfers& transfers, bool geometries) {
  Ref leg = new_dict();
  set_item(leg, "type", to_py("transfer"));
  set_item(leg, "from_stop", to_py(ids::public_stop_id(net, t.from)));
  set_item(leg, "to_stop", to_py(ids::public_stop_id(net, t.to)));
  set_item(leg, "departure_s", to_py(t.departure));
  set_item(leg, "arrival_s", to_py(t.arrival));
  set_item(leg, "distance_m", optional_meters(footpath_meters(transfers, t.from, t.to)));
  set_item(leg, "distance_provenance", none());
  put_walk(leg, geometries ? walks::transfer_walk(net, t.from, t.to) : std::nullopt);
  return leg;
}

}  // namespace

Ref journey_to_dict(const TransportNetwork& net, const Journey& journey, const WalkMaps* walk_maps, bool geometries,
                    const Transfers& transfers, const Endpoints* endpoints) {
  Ref out = new_dict();
  set_item(out, "departure_s", to_py(journey.departure));
  set_item(out, "arrival_s", to_py(journey.arrival));
  set_item(out, "rides", to_py(pelmor_core::journey::ride_count(journey)));
  Ref legs = check(PyList_New(0));
  for (const Leg& leg : journey.legs) {
    Ref d;
    if (const auto* a = std::get_if<Leg::Access>(&leg.value)) {
      d = walk_leg(net, false, a->stop, a->departure, a->arrival, walk_maps, geometries, endpoints);
    } else if (const auto* t = std::get_if<Leg::Transit>(&leg.value)) {
      d = transit_leg(net, *t, geometries);
    } else if (const auto* f = std::get_if<Leg::Transfer>(&leg.value)) {
      d = transfer_leg(net, *f, transfers, geometries);
    } else {
      const auto& e = std::get<Leg::Egress>(leg.value);
      d = walk_leg(net, true, e.stop, e.departure, e.arrival, walk_maps, geometries, endpoints);
    }
    append(legs, std::move(d));
  }
  set_item(out, "legs", std::move(legs));
  return out;
}

Ref walk_journey_dict(std::uint32_t departure, std::uint32_t walk_seconds, double walk_meters, bool geometries,
                      const std::optional<StreetWalk>& walked) {
  const std::uint32_t arrival = walk_seconds > kU32Max - departure ? kU32Max : departure + walk_seconds;

  Ref leg = new_dict();
  set_item(leg, "type", to_py("walk"));
  set_item(leg, "departure_s", to_py(departure));
  set_item(leg, "arrival_s", to_py(arrival));
  set_item(leg, "distance_m", to_py(walk_meters));
  set_item(leg, "distance_provenance", none());
  put_walk(leg, geometries ? walked : std::nullopt);

  Ref out = new_dict();
  set_item(out, "departure_s", to_py(departure));
  set_item(out, "arrival_s", to_py(arrival));
  set_item(out, "rides", to_py(0));
  Ref legs = check(PyList_New(0));
  append(legs, std::move(leg));
  set_item(out, "legs", std::move(legs));
  return out;
}

Ref mc_cell_journeys(const TransportNetwork& net, const pelmor_network::mc_door_to_door::McCell& cell,
                     std::uint32_t departure, const WalkMaps& walk_maps, bool geometries, const Transfers& transfers,
                     const Endpoints* endpoints) {
  Ref list = check(PyList_New(0));
  if (cell.walk) {
    const auto walked = geometries ? pelmor_network::walks::direct_walk(net, endpoints->origin,
                                                                             endpoints->destination)
                                   : std::nullopt;
    append(list, walk_journey_dict(departure, cell.walk->seconds, cell.walk->meters, geometries, walked));
  }
  for (const Journey& journey : cell.kept)
    append(list, journey_to_dict(net, journey, &walk_maps, geometries, transfers, endpoints));
  return list;
}

}  // namespace pelmor_py::journeys
