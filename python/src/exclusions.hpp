#pragma once
// The exclusion-list arguments of the query methods and the masks they give.
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pelmor_network/masks.hpp"
#include "pelmor_network/queries/inputs.hpp"

namespace pelmor_py::exclusions {

using pelmor_network::Exclusions;
using pelmor_network::TransportNetwork;

// The three exclusion-list arguments (routes, trips, stops), each empty when
// not given.
using ExclusionLists = pelmor_network::queries::ExclusionLists;

// The masks of the lists (pelmor_network::build_exclusion_masks); an
// unresolvable stop id is raised as its KeyError.
std::shared_ptr<const Exclusions> exclusion_masks(const TransportNetwork& net, std::span<const std::string> routes,
                                                  std::span<const std::string> trips,
                                                  std::span<const std::string> stops);
inline std::shared_ptr<const Exclusions> exclusion_masks(const TransportNetwork& net, const ExclusionLists& lists) {
  return exclusion_masks(net, lists.routes, lists.trips, lists.stops);
}

}  // namespace pelmor_py::exclusions
