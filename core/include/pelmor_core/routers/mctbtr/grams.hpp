#pragma once
// The grams arithmetic of the multi-criteria trip-based routers: both
// distances of a ride are measured from the trip's first stop, and the sum is
// rounded to the microgram once.
#include "pelmor_core/routers/mc/grams.hpp"

namespace pelmor_core::routers::mctbtr {

// Grams after riding from a stop `from_start` metres along the trip to one
// `to_start` metres along it, with `grams` carried in.
inline double ride_grams(float to_start, float from_start, double factor, double grams) {
  return mc::round_grams(double(to_start) / 1000.0 * factor - double(from_start) / 1000.0 * factor + grams);
}

// The grams a rider boarding `from_start` metres along the trip with `grams`
// would carry had it boarded at the first stop: what every later stop adds to.
inline double trip_start_grams(float from_start, double factor, double grams) {
  return mc::round_grams(double(from_start) / -1000.0 * factor + grams);
}

}  // namespace pelmor_core::routers::mctbtr
