// The warning of a call whose points all fell off the streets.
#include "pelmor_core/streets/unsnapped_notice.hpp"

#include <fmt/format.h>

#include "pelmor_core/notices.hpp"

namespace pelmor_core::streets {

void warn_if_none_snapped(const graph::StreetNetwork& g, std::size_t points, std::size_t snapped,
                          double max_snap_distance) {
  if (points == 0 || snapped != 0) return;
  try {
    std::string where = "the street network is empty";
    if (!g.arrays.index_boxes.empty()) {
      const index::Box& all = g.arrays.index_boxes[g.arrays.index_boxes.size() - 1];  // the root covers every segment
      where = fmt::format("the streets span latitude {:.5f} to {:.5f} and longitude {:.5f} to {:.5f}", all.min_y * 1e-7,
                          all.max_y * 1e-7, all.min_x * 1e-7, all.max_x * 1e-7);
    }
    notices::warn(fmt::format(
        "none of the {} points snapped to the streets within {} m; {}, and points are (latitude, longitude) pairs",
        points, max_snap_distance, where));
  } catch (...) {
    // A warning that cannot be formatted is dropped.
  }
}

}  // namespace pelmor_core::streets
