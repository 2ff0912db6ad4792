#pragma once
// Frontier tables handed to Python: the engine's columns as NumPy arrays.
#include "pelmor_network/queries/frontier_table.hpp"
#include "py.hpp"

namespace pelmor_py::frontiers {

// {"from_index", "to_index", "departure_s", "arrival_s", "travel_time_s",
// "rides" (uint32), "emissions" (float64), "frontier" (bool)}: arrays that
// take over the columns without copying.
Ref columns_dict(pelmor_network::queries::FrontierColumns&& columns);

}  // namespace pelmor_py::frontiers
