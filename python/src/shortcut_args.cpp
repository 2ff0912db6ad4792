// The walking and window checks of the shortcut precomputes.
#include "shortcut_args.hpp"

#include <cmath>

#include "py.hpp"

namespace pelmor_py::shortcut_args {

double checked_walking_speed(double walking_speed_kmph, double max_transfer_time, std::uint32_t min_departure,
                             std::uint32_t max_departure) {
  if (!(walking_speed_kmph > 0.0 && std::isfinite(walking_speed_kmph)))
    value_error("walking_speed_kmph must be a positive, finite number");
  if (!(std::isfinite(max_transfer_time) && max_transfer_time >= 0.0))
    value_error("max_transfer_time must be a non-negative, finite number");
  if (min_departure > max_departure) value_error("min_departure must not exceed max_departure");
  return walking_speed_kmph / 3.6;
}

}  // namespace pelmor_py::shortcut_args
