#pragma once
// Door-to-door journeys between two coordinates as a list of journey dicts:
// the body of route_between_coordinates, which stop-to-stop journeys also
// take when their stops stand as coordinates.
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "exclusions.hpp"
#include "pelmor_network/network.hpp"
#include "points.hpp"
#include "py.hpp"

namespace pelmor_py::door_to_door {

// The arguments of route_between_coordinates after conversion.
struct CoordinateRoute {
  std::tuple<double, double> origin;  // (lat, lon)
  std::tuple<double, double> destination;
  std::string_view date;
  std::string_view departure;
  std::uint8_t max_transfers = 0;
  std::optional<std::uint32_t> window;
  const exclusions::ExclusionLists& excluded;
  points::WalkingArgs walking;
  bool geometries = true;
  bool arrive_by = false;
};

// Checks in the order of route_between_coordinates (exclusions, walking
// graph, walking options, the two coordinates, departure, date) and answers;
// refusals are raised as Python exceptions.  Needs the interpreter lock.
Ref route_between_coordinates(const pelmor_network::TransportNetwork& net, const CoordinateRoute& route);

}  // namespace pelmor_py::door_to_door
