// The exclusion-list arguments of the query methods and the masks they give.
#include "exclusions.hpp"

#include "errors.hpp"

namespace pelmor_py::exclusions {

std::shared_ptr<const Exclusions> exclusion_masks(const TransportNetwork& net, std::span<const std::string> routes,
                                                  std::span<const std::string> trips,
                                                  std::span<const std::string> stops) {
  return or_raise(pelmor_network::build_exclusion_masks(net, routes, trips, stops));
}

}  // namespace pelmor_py::exclusions
