// Walks over a network's walking graph as journey legs draw them.
#include "pelmor_network/street_walks.hpp"

#include "pelmor_core/geometry.hpp"
#include "pelmor_network/streets.hpp"

namespace pelmor_network::walks {

// Returns nothing when no walking streets are installed or when no path joins the two snaps.
std::optional<StreetWalk> walk_wkb_edges(const TransportNetwork& net, const WalkEnd& from, const WalkEnd& to) {
  if (!net.walking_streets) return std::nullopt;
  auto path =
      streets::paths::walk_path_edges(*net.walking_streets, from.snap, to.snap, from.lat, from.lon, to.lat, to.lon);
  if (!path) return std::nullopt;
  // The path pieces are moved into the walk, and its points are encoded as a WKB line string
  // together with the path's length in metres.
  return StreetWalk{std::move(path->pieces), geometry::wkb_line_string(path->points), path->meters};
}

std::optional<WalkEnd> stop_walk_end(const TransportNetwork& net, const streets::graph::StreetNetwork& g,
                                     StopIdx stop) {
  // A stop end needs both a street snap and a feed coordinate.
  const auto snap = streets::stop_snap(g, stop);
  if (!snap) return std::nullopt;
  const auto coordinate = stop_coordinate(net, stop);
  if (!coordinate) return std::nullopt;
  return WalkEnd{*snap, coordinate->first, coordinate->second};
}

// The same point is written twice, so the line string has two vertices and zero length.
StreetWalk point_walk(double lat, double lon) {
  const geometry::Point points[] = {{lon, lat}, {lon, lat}};
  return StreetWalk{{}, geometry::wkb_line_string(points), 0.0};
}

std::optional<StreetWalk> direct_walk(const TransportNetwork& net, const WalkEnd& from, const WalkEnd& to) {
  // Exactly equal coordinates give a point walk without touching the street graph, even when no
  // walking streets are installed.
  if (from.lat == to.lat && from.lon == to.lon) return point_walk(from.lat, from.lon);
  return walk_wkb_edges(net, from, to);
}

namespace {

// Gives nothing when no walking streets are installed.
std::optional<WalkEnd> installed_stop_end(const TransportNetwork& net, StopIdx stop) {
  if (!net.walking_streets) return std::nullopt;
  return stop_walk_end(net, *net.walking_streets, stop);
}

}  // namespace

std::optional<StreetWalk> access_walk(const TransportNetwork& net, const WalkEnd& origin, StopIdx stop) {
  const auto end = installed_stop_end(net, stop);
  if (!end) return std::nullopt;
  return walk_wkb_edges(net, origin, *end);
}

std::optional<StreetWalk> egress_walk(const TransportNetwork& net, StopIdx stop, const WalkEnd& destination) {
  const auto start = installed_stop_end(net, stop);
  if (!start) return std::nullopt;
  return walk_wkb_edges(net, *start, destination);
}

// Both stop ends must resolve before a path is searched.
std::optional<StreetWalk> transfer_walk(const TransportNetwork& net, StopIdx from, StopIdx to) {
  const auto start = installed_stop_end(net, from);
  if (!start) return std::nullopt;
  const auto end = installed_stop_end(net, to);
  if (!end) return std::nullopt;
  return walk_wkb_edges(net, *start, *end);
}

}  // namespace pelmor_network::walks
