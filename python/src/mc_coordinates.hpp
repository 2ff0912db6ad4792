#pragma once
// Multi-criteria door-to-door journeys between two coordinates as a list of
// journey dicts: the body of mc_route_between_coordinates, which stop pairs
// also take when their stops stand as coordinates.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "exclusions.hpp"
#include "params.hpp"
#include "pelmor_network/network.hpp"
#include "points.hpp"
#include "py.hpp"

namespace pelmor_py::mc_coordinates {

// The arguments of mc_route_between_coordinates after conversion.
struct McCoordinateRoute {
  std::tuple<double, double> origin;  // (lat, lon)
  std::tuple<double, double> destination;
  std::string_view date;
  std::string_view departure;
  std::span<const params::FactorRow> factors;
  std::optional<std::uint32_t> window;
  std::uint8_t max_transfers = 0;
  double bucket = 0.0;
  points::WalkingArgs walking;
  bool geometries = true;
  double slack = 0.0;
  std::optional<std::uint64_t> max_options;
  const exclusions::ExclusionLists& excluded;
  std::span<const std::string> banned_routes;
  std::span<const params::PenaltyRow> route_penalties;
  std::optional<std::uint32_t> max_slower;
  std::string_view router;
};

// Checks in the order of mc_route_between_coordinates and answers; refusals
// are raised as Python exceptions.  Needs the interpreter lock.
Ref mc_route_between_coordinates(const pelmor_network::TransportNetwork& net, const McCoordinateRoute& route);

}  // namespace pelmor_py::mc_coordinates
