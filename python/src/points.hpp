#pragma once
// Coordinates on the walking street network as the binding's helpers take
// them: the engine's walking checks and linking, refusals raised.
#include <string_view>
#include <tuple>
#include <vector>

#include "arguments.hpp"
#include "pelmor_network/queries/walking.hpp"

namespace pelmor_py::points {

using pelmor_network::queries::coordinate_links;
using pelmor_network::queries::LinkedPair;
using pelmor_network::queries::validated_walking_speed;
using pelmor_network::queries::walk_limits;
using pelmor_network::queries::walking_class;
using pelmor_network::queries::WalkingArgs;

// coordinate_links of a (lat, lon) pair within `limits`; a refusal is
// raised as its ValueError.
std::vector<pelmor_core::streets::WalkedStop> linked_coordinate(const pelmor_core::streets::graph::StreetNetwork& g,
                                                                std::string_view label,
                                                                std::tuple<double, double> at,
                                                                const pelmor_network::points::WalkLimits& limits);

// pelmor_network::queries::linked_pair, a refusal raised as its ValueError.
LinkedPair linked_pair(const pelmor_core::streets::graph::StreetNetwork& g, const WalkingArgs& walking,
                       std::tuple<double, double> origin, std::tuple<double, double> destination);

}  // namespace pelmor_py::points
