#pragma once
// The long-format dictionary of the cost matrices: one entry per reached
// (request, destination) pair, from the engine's cost table.
#include "pelmor_network/queries/cost_table.hpp"
#include "py.hpp"

namespace pelmor_py::cost_columns {

using pelmor_network::queries::CostColumns;
using pelmor_network::queries::CostTable;

// {"from", "to", "travel_time_s", "rides" (uint32), "transit_distance",
// "walk_distance", "emissions", "fare" (float64)}, then with `geometries` the
// list "geometry" (WKB bytes or None per row), then with `pieces`
// "access_stop" (uint32), "piece_offsets" (uint64, one more than the rows),
// "piece_kind" (uint8), "piece_stop", "piece_other", "piece_seconds"
// (uint32).  "from" is the position of the row's request.  The arrays share
// the table's block without copying it.
Ref cost_rows_dict(CostTable&& table, bool geometries, bool pieces);

}  // namespace pelmor_py::cost_columns
