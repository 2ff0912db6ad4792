#pragma once
// The lines of each route of a network, for drawing it: the distinct leg
// polylines its trips run along, or without leg geometries the straight
// chains of its patterns' stops.
#include "pelmor_network/engine.hpp"
#include <cstdint>
#include <span>
#include <vector>

#include "pelmor_network/network.hpp"

namespace pelmor_network {

// Marks of a line: a real shape line, the straight chain of a pattern's
// stops, or both (a polyline whose vertices are exactly the stops).
inline constexpr int kShapeLine = 1;
inline constexpr int kStopChain = 2;

struct RouteLine {
  int mask = 0;
  // Into the network's leg geometry, or empty for a line of its own.
  std::span<const double> shared_longitudes;
  std::span<const double> shared_latitudes;
  std::vector<double> own_longitudes;  // stop chains
  std::vector<double> own_latitudes;

  std::span<const double> longitudes() const { return own_longitudes.empty() ? shared_longitudes : own_longitudes; }
  std::span<const double> latitudes() const { return own_latitudes.empty() ? shared_latitudes : own_latitudes; }
};

// Per route of the feed, in order: with leg geometries one line per distinct
// polyline the route's trips run along (stop chain when its vertices lie on
// the pattern's stops within 1e-9 degrees, else shape line, or both when the
// trips differ), in polyline order; without them the stop chain of each
// pattern of at least two stops that all have coordinates, in pattern order.
// The lines borrow from the network's leg geometry.
std::vector<std::vector<RouteLine>> route_lines(const TransportNetwork& net);

}  // namespace pelmor_network
