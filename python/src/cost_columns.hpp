#pragma once
// The long-format dictionary of the cost matrices: one entry per reached
// (request, destination) pair, built from the per-request cost columns of
// the engine.
#include <vector>

#include "pelmor_core/routers/raptor/cost_products.hpp"
#include "py.hpp"

namespace pelmor_py::cost_columns {

using pelmor_core::routers::raptor::cost_products::CostColumns;

// {"from", "to", "travel_time_s", "rides" (uint32), "transit_distance",
// "walk_distance", "emissions", "fare" (float64)}, then with `geometries` the
// list "geometry" (WKB bytes or None per row), then with `pieces`
// "access_stop" (uint32), "piece_offsets" (uint64, one more than the rows),
// "piece_kind" (uint8), "piece_stop", "piece_other", "piece_seconds"
// (uint32).  "from" is the position of the row's request in `rows`.  The
// numeric columns share one result block; the requests' parts are consumed
// column by column, each freed as soon as it is copied, so that the worker
// slabs of a column go back while the result fills.
Ref cost_rows_dict(std::vector<CostColumns>&& rows, bool geometries, bool pieces);

}  // namespace pelmor_py::cost_columns
