// The checked walking inputs and the result dict of the point matrix methods.
#include "point_queries.hpp"

#include "errors.hpp"
#include "points.hpp"

namespace pelmor_py::point_queries {

WalkInputs walk_inputs(double walking_speed_kmph, double max_walking_time, double max_snap_distance,
                       const std::vector<streets::LatLon>& origins, const std::vector<streets::LatLon>& destinations) {
  WalkInputs out{{or_raise(points::validated_walking_speed(walking_speed_kmph, max_walking_time, max_snap_distance)),
                  max_walking_time, max_snap_distance},
                 streets::lat_lons(origins),
                 streets::lat_lons(destinations)};
  or_raise(validate_points(out.from));
  or_raise(validate_points(out.to));
  return out;
}

Ref point_result(pelmor_core::network::points::PointMatrix&& result, std::initializer_list<npy_intp> shape) {
  Ref dict = check(PyDict_New());
  set_item(dict, "matrix", to_numpy(std::move(result.cells), shape));
  set_item(dict, "unsnapped_from", to_numpy(std::move(result.unsnapped_from)));
  set_item(dict, "unsnapped_to", to_numpy(std::move(result.unsnapped_to)));
  return dict;
}

}  // namespace pelmor_py::point_queries
