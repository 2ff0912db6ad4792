// The exclusion-list arguments of the query methods and the masks they give.
#include "exclusions.hpp"

#include "errors.hpp"

namespace pelmor_py::exclusions {

ExclusionLists exclusion_lists(const Args& a, std::size_t first) {
  auto routes = a.get_or<std::vector<std::string>>(first, {});
  auto trips = a.get_or<std::vector<std::string>>(first + 1, {});
  auto stops = a.get_or<std::vector<std::string>>(first + 2, {});
  return {std::move(routes), std::move(trips), std::move(stops)};
}

std::shared_ptr<const Exclusions> exclusion_masks(const TransportNetwork& net, std::span<const std::string> routes,
                                                  std::span<const std::string> trips,
                                                  std::span<const std::string> stops) {
  return or_raise(pelmor_core::network::build_exclusion_masks(net, routes, trips, stops));
}

}  // namespace pelmor_py::exclusions
