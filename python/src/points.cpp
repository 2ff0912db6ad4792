// Coordinates on the walking street network, refusals raised.
#include "points.hpp"

#include "errors.hpp"

namespace pelmor_py::points {

// Links one (lat, lon) coordinate to the walking network through coordinate_links; `label` and
// `limits` are passed on unchanged.
std::vector<pelmor_core::streets::WalkedStop> linked_coordinate(const pelmor_core::streets::graph::StreetNetwork& g,
                                                                std::string_view label,
                                                                std::tuple<double, double> at,
                                                                const pelmor_network::points::WalkLimits& limits) {
  // or_raise hands back the walked stops or raises the refusal, so a caller never sees a failed
  // result.
  return or_raise(coordinate_links(g, label, at, limits));
}

LinkedPair linked_pair(const pelmor_core::streets::graph::StreetNetwork& g, const WalkingArgs& walking,
                       std::tuple<double, double> origin, std::tuple<double, double> destination) {
  // The engine links origin and destination together under the walking arguments; or_raise raises
  // a refusal before any LinkedPair is returned.
  return or_raise(pelmor_network::queries::linked_pair(g, walking, origin, destination));
}

}  // namespace pelmor_py::points
