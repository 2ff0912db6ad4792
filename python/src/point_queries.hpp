#pragma once
// What the point matrix methods share: the walking limits and the two point
// lists after their checks, and the {"matrix", "unsnapped_from",
// "unsnapped_to"} result.
#include <utility>
#include <vector>

#include "numpy.hpp"
#include "pelmor_core/network/point_links.hpp"
#include "pelmor_core/network/point_matrix.hpp"
#include "street_modes.hpp"

namespace pelmor_py::point_queries {

// The walking limits and both point lists as (latitude, longitude) pairs.
struct WalkInputs {
  pelmor_core::network::points::WalkLimits limits;
  std::vector<std::pair<double, double>> from, to;
};

// Refused in this order: the walking options, the origins, the destinations.
WalkInputs walk_inputs(double walking_speed_kmph, double max_walking_time, double max_snap_distance,
                       const std::vector<streets::LatLon>& origins, const std::vector<streets::LatLon>& destinations);

// {"matrix": cells in `shape`, "unsnapped_from", "unsnapped_to"}.
Ref point_result(pelmor_core::network::points::PointMatrix&& result, std::initializer_list<npy_intp> shape);

}  // namespace pelmor_py::point_queries
