#pragma once
// Walks over a network's walking graph as journey legs draw them: the street
// path between two snapped points as edge pieces, a WKB LineString and metres.
#include "pelmor_network/engine.hpp"
#include <cstdint>
#include <optional>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/streets/paths.hpp"
#include "pelmor_core/streets/snap.hpp"
#include "pelmor_core/timetable.hpp"

namespace pelmor_network::walks {

using streets::Snap;
using streets::paths::EdgePiece;
using timetable::StopIdx;

// One end of a walk: its snap to the walking graph and the point itself.
struct WalkEnd {
  Snap snap;
  double lat = 0.0;
  double lon = 0.0;
};

// A walked street path: the edge pieces in walking order, its line from the
// starting point to the ending point as WKB ((longitude, latitude) points),
// and its metres, both connectors included.
struct StreetWalk {
  std::vector<EdgePiece> pieces;
  std::vector<std::uint8_t> wkb;
  double meters = 0.0;
};

// The walk between two ends on the installed walking graph; none without one
// or when no path joins the snaps.
std::optional<StreetWalk> walk_wkb_edges(const TransportNetwork& net, const WalkEnd& from, const WalkEnd& to);

// A stop as a walk end on `g`: its link snap (the shortest connector) and its
// coordinate; none when it lacks either.
std::optional<WalkEnd> stop_walk_end(const TransportNetwork& net, const streets::graph::StreetNetwork& g, StopIdx stop);

// The walk of no length at one point: the point twice, no edges, 0 metres.
StreetWalk point_walk(double lat, double lon);

// The walk between two points: point_walk, with no street search, when they
// are the same point (latitude and longitude equal), else walk_wkb_edges.
std::optional<StreetWalk> direct_walk(const TransportNetwork& net, const WalkEnd& from, const WalkEnd& to);

// The walk from `origin` to the stop (an access leg), from the stop to
// `destination` (an egress leg), and between two stops (a transfer leg); none
// without a walking graph, a stop's link or coordinate, or a path.
std::optional<StreetWalk> access_walk(const TransportNetwork& net, const WalkEnd& origin, StopIdx stop);
std::optional<StreetWalk> egress_walk(const TransportNetwork& net, StopIdx stop, const WalkEnd& destination);
std::optional<StreetWalk> transfer_walk(const TransportNetwork& net, StopIdx from, StopIdx to);

}  // namespace pelmor_network::walks
