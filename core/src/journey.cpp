// Counting the rides of a journey.
#include "pelmor_core/journey.hpp"

#include <algorithm>

namespace pelmor_core::journey {

std::size_t ride_count(const Journey& journey) {
  return static_cast<std::size_t>(std::ranges::count_if(
      journey.legs, [](const Leg& leg) { return leg.kind() == Leg::Kind::Transit; }));
}

}  // namespace pelmor_core::journey
