#pragma once
// The long-format rows of the cost matrices: the per-request cost columns of
// the engine gathered column by column into one result block, one entry per
// reached (request, destination) pair.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pelmor_core/memory/result_buffer.hpp"
#include "pelmor_core/routers/raptor/cost_products.hpp"

namespace pelmor_network::queries {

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
  std::size_t access_stop = 0, piece_offsets = 0, piece_kind = 0, piece_stop = 0, piece_other = 0, piece_seconds = 0;
  // The requests, left with their geometry parts only.
  std::vector<CostColumns> requests;
};

// Gathers the numeric columns (the piece columns with `pieces`) of `rows`
// into one table, column by column; each request's part is freed as soon as
// it is copied, so that the worker slabs of a column go back while the table
// fills.
CostTable gather_columns(std::vector<CostColumns>&& rows, bool pieces);

// Row lists, one per request, each turned into columns for `inputs` (the
// rows consumed), ready for gather_columns.
std::vector<CostColumns> columns_of_lists(
    std::vector<std::vector<pelmor_core::routers::raptor::costs::CostRow>>&& lists,
    const pelmor_core::routers::raptor::costs::CostInputs& inputs);

}  // namespace pelmor_network::queries
