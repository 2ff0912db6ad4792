#pragma once
// The long-format dictionary of the cost matrices: one entry per reached
// (request, destination) pair, from the engine's cost table, and its
// street-policy form with the street and rental columns.
#include "pelmor_network/queries/cost_table.hpp"
#include "pelmor_network/queries/policy_costs.hpp"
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

// cost_rows_dict of the policy table without pieces ("from" the origin's
// position, "to" the destination's), then "street_distance" (float64),
// "access_stop", "egress_stop", "rental_transfers", "rental_minutes"
// (uint32), entry k of every column describing the same row.
Ref policy_cost_rows_dict(pelmor_network::queries::PolicyCostTable&& table, bool geometries);

}  // namespace pelmor_py::cost_columns
