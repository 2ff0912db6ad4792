// Journeys as queries hand them back, leg by leg.
#include "pelmor_network/queries/journey_records.hpp"

#include <limits>
#include <unordered_map>
#include <utility>

#include "pelmor_network/ids.hpp"
#include "pelmor_core/geometry.hpp"

namespace pelmor_network::queries {

namespace {

using journey::Leg;
using timetable::StopIdx;

// The ceiling for the saturating addition in `walk_journey_record`.
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Looks up by the stop's raw index. A stop missing from the map yields no distance rather than
// zero.
std::optional<double> walk_map_entry(const std::unordered_map<std::uint32_t, double>& map, StopIdx stop) {
  const auto it = map.find(stop.value);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// The access leg (walk from the origin to `stop`) or the egress leg (walk
// from `stop` to the destination) of a journey; with `geometries` and
// `endpoints` it carries its walk on the streets.
LegRecord walk_leg(const TransportNetwork& net, bool egress, StopIdx stop, std::uint32_t departure,
                   std::uint32_t arrival, const WalkMaps* walk_maps, bool geometries, const Endpoints* endpoints) {
  LegRecord leg;
  leg.kind = egress ? LegKind::Egress : LegKind::Access;
  (egress ? leg.from_stop : leg.to_stop) = public_stop_id(net, stop);
  leg.departure = departure;
  leg.arrival = arrival;
  // With `walk_maps` null, as `plain_records` passes it, the leg's distance stays unset.
  const auto* walked = walk_maps ? (egress ? &walk_maps->egress : &walk_maps->access) : nullptr;
  if (walked) leg.distance_m = walk_map_entry(*walked, stop);
  // A street walk needs both the `geometries` flag and `endpoints`. Without endpoints, no street
  // is attached even when geometries were asked for.
  if (geometries && endpoints && egress) leg.street = walks::egress_walk(net, stop, endpoints->destination);
  if (geometries && endpoints && !egress) leg.street = walks::access_walk(net, endpoints->origin, stop);
  return leg;
}

LegRecord transit_leg(const TransportNetwork& net, const Leg::Transit& t, bool geometries) {
  const auto& trip = feed_trip(net, t.trip);
  // The trip's route index and both leg positions are checked before being used as indices, so a
  // leg that does not fit its trip fails an invariant instead of reading out of range.
  check_invariant(trip.route < net.feed.routes.size(), "trip route out of range of the feed's routes");
  const auto& route = net.feed.routes[trip.route];
  const auto& tt = net.timetable();
  // The pattern length bounds both positions. A pattern of 5 stops accepts board and alight in
  // 0..4.
  const std::uint32_t positions = tt.pattern_stop_count(tt.trip_pattern[t.trip]);
  check_invariant(t.board < positions && t.alight < positions, "transit leg position out of range of its pattern");

  LegRecord leg;
  leg.kind = LegKind::Transit;
  leg.trip_id = public_id(net, trip.feed, trip.trip_id);
  leg.route_id = public_id(net, route.feed, route.route_id);
  leg.route_short_name = route.short_name;
  leg.from_stop = public_stop_id(net, t.from);
  leg.to_stop = public_stop_id(net, t.to);
  leg.departure = t.departure;
  leg.arrival = t.arrival;
  // Without installed trip distances, both `distance_m` and `distance_provenance` stay unset.
  if (net.trip_distances) {
    // Subtracted in single precision, as the distances are stored.
    const float meters = net.trip_distances->leg_distance(t.trip, t.board, t.alight);
    leg.distance_m = static_cast<double>(meters);
    leg.distance_provenance = geometry::provenance_name(net.trip_distances->provenance_of(t.trip));
  }
  // Geometry needs both the flag and installed leg geometries. If either is missing, the leg
  // simply has none.
  if (geometries && net.leg_geometry)
    leg.geometry = geometry::wkb_line_string(net.leg_geometry->leg_coordinates(t.trip, t.board, t.alight));
  return leg;
}

// Metres of the first footpath edge from `from` to `to`.
std::optional<double> footpath_meters(const Transfers& transfers, StopIdx from, StopIdx to) {
  // A linear scan that returns the first matching edge in `from_stop` order, not the shortest. A
  // transfer with no direct edge in `transfers` gets no distance.
  for (const auto& edge : transfers.from_stop(from))
    if (edge.to == to) return edge.meters;
  return std::nullopt;
}

LegRecord transfer_leg(const TransportNetwork& net, const Leg::Transfer& t, const Transfers& transfers,
                       bool geometries) {
  LegRecord leg;
  leg.kind = LegKind::Transfer;
  leg.from_stop = public_stop_id(net, t.from);
  leg.to_stop = public_stop_id(net, t.to);
  leg.departure = t.departure;
  leg.arrival = t.arrival;
  leg.distance_m = footpath_meters(transfers, t.from, t.to);
  if (geometries) leg.street = walks::transfer_walk(net, t.from, t.to);
  return leg;
}

}  // namespace

// Builds one record per leg, in the journey's order, dispatching on the leg's variant alternative.
// The ride count comes from `journey::ride_count`, not from counting transit records here.
JourneyRecord journey_record(const TransportNetwork& net, const Journey& journey, const WalkMaps* walk_maps,
                             bool geometries, const Transfers& transfers, const Endpoints* endpoints) {
  JourneyRecord out{journey.departure, journey.arrival, static_cast<std::uint32_t>(journey::ride_count(journey)), {}};
  out.legs.reserve(journey.legs.size());
  for (const Leg& leg : journey.legs) {
    if (const auto* a = std::get_if<Leg::Access>(&leg.value)) {
      out.legs.push_back(walk_leg(net, false, a->stop, a->departure, a->arrival, walk_maps, geometries, endpoints));
    } else if (const auto* t = std::get_if<Leg::Transit>(&leg.value)) {
      out.legs.push_back(transit_leg(net, *t, geometries));
    } else if (const auto* f = std::get_if<Leg::Transfer>(&leg.value)) {
      out.legs.push_back(transfer_leg(net, *f, transfers, geometries));
    } else {
      // The last branch treats every remaining alternative as Egress. `std::get` throws
      // `bad_variant_access` if the leg holds anything else.
      const auto& e = std::get<Leg::Egress>(leg.value);
      out.legs.push_back(walk_leg(net, true, e.stop, e.departure, e.arrival, walk_maps, geometries, endpoints));
    }
  }
  return out;
}

// A journey of a single walk leg with no rides.
JourneyRecord walk_journey_record(std::uint32_t departure, std::uint32_t walk_seconds, double walk_meters,
                                  bool geometries, std::optional<StreetWalk> walked) {
  // Saturating addition: a departure of 4294967000 plus a 500 s walk gives arrival 4294967295
  // instead of wrapping around to a small time.
  const std::uint32_t arrival = walk_seconds > kU32Max - departure ? kU32Max : departure + walk_seconds;
  LegRecord leg;
  leg.kind = LegKind::Walk;
  leg.departure = departure;
  leg.arrival = arrival;
  leg.distance_m = walk_meters;
  // The street walk is kept only when geometries are requested, even if one was passed in.
  if (geometries) leg.street = std::move(walked);
  JourneyRecord out{departure, arrival, 0, {}};
  out.legs.push_back(std::move(leg));
  return out;
}

// The cell's direct walk, if any, comes first, followed by the kept journeys in their stored
// order. The reserve accounts for that extra record.
std::vector<JourneyRecord> mc_cell_records(const TransportNetwork& net, const mc_door_to_door::McCell& cell,
                                           std::uint32_t departure, const WalkMaps& walk_maps, bool geometries,
                                           const Transfers& transfers, const Endpoints* endpoints) {
  std::vector<JourneyRecord> out;
  out.reserve(cell.kept.size() + (cell.walk ? 1 : 0));
  if (cell.walk) {
    // `endpoints` is dereferenced whenever `geometries` is true, so callers asking for geometries
    // must pass non-null endpoints.
    auto walked = geometries ? walks::direct_walk(net, endpoints->origin, endpoints->destination) : std::nullopt;
    out.push_back(walk_journey_record(departure, cell.walk->seconds, cell.walk->meters, geometries, std::move(walked)));
  }
  for (const Journey& journey : cell.kept)
    out.push_back(journey_record(net, journey, &walk_maps, geometries, transfers, endpoints));
  return out;
}

}  // namespace pelmor_network::queries
