// The lines of each route of a network, for drawing it.
#include "pelmor_network/route_lines.hpp"

#include <cmath>
#include <map>

#include "pelmor_core/invariant.hpp"

namespace pelmor_network {

namespace {

using timetable::PatternIdx;

constexpr double kStopTolerance = 1e-9;  // degrees

// The route a pattern belongs to, checked against the feed's route list.
std::uint32_t route_of(const TransportNetwork& net, PatternIdx p) {
  const std::uint32_t route = net.timetable().pattern_tag[p].value;
  check_invariant(route < net.feed.routes.size(), "pattern tag is not a route of the feed");
  return route;
}

// Without leg geometries: the straight chain of each pattern's stops, for
// patterns of at least two stops that all have coordinates.
std::vector<std::vector<RouteLine>> stop_chains(const TransportNetwork& net) {
  const timetable::Timetable& tt = net.timetable();
  std::vector<std::vector<RouteLine>> routes(net.feed.routes.size());
  for (std::uint32_t pi = 0; pi < tt.pattern_count(); ++pi) {
    const PatternIdx p{pi};
    const auto stops = tt.stops_of(p);
    if (stops.size() < 2) continue;
    RouteLine c;
    c.mask = kStopChain;
    c.own_longitudes.reserve(stops.size());
    c.own_latitudes.reserve(stops.size());
    bool complete = true;
    for (auto s : stops) {
      const auto& stop = net.feed.stops[s.value];
      if (!stop.latitude || !stop.longitude) {
        complete = false;
        break;
      }
      c.own_longitudes.push_back(*stop.longitude);
      c.own_latitudes.push_back(*stop.latitude);
    }
    if (!complete) continue;
    routes[route_of(net, p)].push_back(std::move(c));
  }
  return routes;
}

// Whether the polyline's vertices are exactly the pattern's stops, one by one.
bool follows_stops(const TransportNetwork& net, std::span<const StopIdx> stops, std::span<const double> lons,
                   std::span<const double> lats) {
  if (lons.size() != stops.size()) return false;
  for (std::size_t i = 0; i < stops.size(); ++i) {
    const auto& stop = net.feed.stops[stops[i].value];
    if (!stop.latitude || !stop.longitude) return false;
    if (!(std::fabs(lons[i] - *stop.longitude) <= kStopTolerance)) return false;
    if (!(std::fabs(lats[i] - *stop.latitude) <= kStopTolerance)) return false;
  }
  return true;
}

// With leg geometries: one component per distinct polyline a route's trips
// run along, marked as shape line, stop chain or both.
std::vector<std::vector<RouteLine>> polyline_components(const TransportNetwork& net,
                                                        const geometry::LegGeometry& legs) {
  const timetable::Timetable& tt = net.timetable();
  std::vector<std::map<std::uint32_t, int>> masks(net.feed.routes.size());
  for (std::uint32_t pi = 0; pi < tt.pattern_count(); ++pi) {
    const PatternIdx p{pi};
    const std::uint32_t route = route_of(net, p);
    const auto stops = tt.stops_of(p);
    for (std::uint32_t t = tt.first_trip(p).value; t < tt.end_trip(p).value; ++t) {
      check_invariant(t < legs.trip_polylines.size(), "leg geometry does not cover every trip");
      const std::uint32_t k = legs.trip_polylines[t];
      const int bit =
          follows_stops(net, stops, legs.polyline_longitudes(k), legs.polyline_latitudes(k)) ? kStopChain : kShapeLine;
      masks[route][k] |= bit;
    }
  }
  std::vector<std::vector<RouteLine>> routes(masks.size());
  for (std::size_t r = 0; r < masks.size(); ++r) {
    for (const auto& [k, mask] : masks[r]) {
      RouteLine c;
      c.mask = mask;
      c.shared_longitudes = legs.polyline_longitudes(k);
      c.shared_latitudes = legs.polyline_latitudes(k);
      routes[r].push_back(std::move(c));
    }
  }
  return routes;
}

}  // namespace

std::vector<std::vector<RouteLine>> route_lines(const TransportNetwork& net) {
  return net.leg_geometry ? polyline_components(net, *net.leg_geometry) : stop_chains(net);
}

}  // namespace pelmor_network
