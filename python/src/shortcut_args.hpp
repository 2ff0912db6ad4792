#pragma once
// The walking and window arguments both shortcut precomputes of
// TransportNetwork check, in their order and with their messages.
#include <cstdint>

namespace pelmor_py::shortcut_args {

// The walking speed in metres per second, after refusing a speed that is not
// positive and finite, a transfer time that is negative or not finite, and a
// window whose start exceeds its end (each a ValueError, in that order).
double checked_walking_speed(double walking_speed_kmph, double max_transfer_time, std::uint32_t min_departure,
                             std::uint32_t max_departure);

}  // namespace pelmor_py::shortcut_args
