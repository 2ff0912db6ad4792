#pragma once
// The warning of a call none of whose points snapped to the streets: such
// points are usually outside the extract or given as (longitude, latitude).
#include <cstddef>

#include "pelmor_core/streets/graph.hpp"

namespace pelmor_core::streets {

// Warns (pelmor_core::notices) when a call had points and none of them snapped,
// naming the street graph's bounding box.
void warn_if_none_snapped(const graph::StreetNetwork& g, std::size_t points, std::size_t snapped,
                          double max_snap_distance);

}  // namespace pelmor_core::streets
