#pragma once
// The long-format dictionary of the cost matrices: one entry per reached
// (request, destination) pair, gathered from the per-request cost columns of
// the engine.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pelmor_core/memory/result_buffer.hpp"
#include "pelmor_core/routers/raptor/cost_products.hpp"
#include "py.hpp"

namespace pelmor_py::cost_columns {

using pelmor_core::routers::raptor::cost_products::CostColumns;

// The numeric columns of every request concatenated into one result block
// (taken from the result cache as a whole, so that a later result of a
// similar size reuses its memory), with the byte offset of each column.
struct CostTable {
  std::shared_ptr<pelmor_core::memory::ResultBuffer<std::uint8_t>> block;
  std::size_t rows = 0;
  std::size_t pieces = 0;
  std::size_t from = 0, to = 0, travel_time = 0, rides = 0;
  std::size_t transit_distance = 0, walk_distance = 0, emissions = 0, fare = 0;
  std::size_t access_stop = 0, piece_offsets = 0, piece_kind = 0, piece_stop = 0, piece_other = 0,
              piece_seconds = 0;
  // The requests, left with their geometry parts only.
  std::vector<CostColumns> requests;
};

// Gathers the numeric columns (the piece columns with `pieces`) of `rows`
// into one table, column by column; each request's part is freed as soon as
// it is copied, so that the worker slabs of a column go back while the table
// fills.  No Python object is touched: runs without the interpreter lock.
CostTable gather_columns(std::vector<CostColumns>&& rows, bool pieces);

// {"from", "to", "travel_time_s", "rides" (uint32), "transit_distance",
// "walk_distance", "emissions", "fare" (float64)}, then with `geometries` the
// list "geometry" (WKB bytes or None per row), then with `pieces`
// "access_stop" (uint32), "piece_offsets" (uint64, one more than the rows),
// "piece_kind" (uint8), "piece_stop", "piece_other", "piece_seconds"
// (uint32).  "from" is the position of the row's request.  The arrays share
// the table's block without copying it.
Ref cost_rows_dict(CostTable&& table, bool geometries, bool pieces);

}  // namespace pelmor_py::cost_columns
