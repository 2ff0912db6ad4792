// The cost columns of every request gathered column by column into one
// result block, and row lists turned into such columns.
#include "pelmor_network/queries/cost_table.hpp"

#include <algorithm>
#include <cstring>

namespace pelmor_network::queries {

namespace {

using pelmor_core::memory::ResultBuffer;

// Frees a part's storage.
template <class V>
void release(V& part) {
  V().swap(part);
}

// One column of every request, concatenated at `out`; each request's part is
// freed once copied.
template <class V, class T>
void gather(std::vector<CostColumns>& rows, V CostColumns::*column, T* out) {
  for (CostColumns& r : rows) {
    V& part = r.*column;
    if (!part.empty()) std::memcpy(out, part.data(), part.size() * sizeof(T));
    out += part.size();
    release(part);
  }
}

// Room for `count` values of T at the end of a layout of `bytes` bytes; the
// offset of the room.
template <class T>
std::size_t place(std::size_t& bytes, std::size_t count) {
  const std::size_t at = bytes;
  bytes += (count * sizeof(T) + 63) / 64 * 64;
  return at;
}

template <class T>
T* column_at(const CostTable& t, std::size_t offset) {
  return reinterpret_cast<T*>(t.block->data() + offset);
}

}  // namespace

CostTable gather_columns(std::vector<CostColumns>&& rows, bool pieces) {
  CostTable t;
  t.requests = std::move(rows);
  for (const CostColumns& r : t.requests) {
    t.rows += r.size();
    t.pieces += r.piece_kind.size();
  }
  std::size_t bytes = 0;
  t.from = place<std::uint32_t>(bytes, t.rows);
  t.to = place<std::uint32_t>(bytes, t.rows);
  t.travel_time = place<std::uint32_t>(bytes, t.rows);
  t.rides = place<std::uint32_t>(bytes, t.rows);
  t.transit_distance = place<double>(bytes, t.rows);
  t.walk_distance = place<double>(bytes, t.rows);
  t.emissions = place<double>(bytes, t.rows);
  t.fare = place<double>(bytes, t.rows);
  if (pieces) {
    t.access_stop = place<std::uint32_t>(bytes, t.rows);
    t.piece_offsets = place<std::uint64_t>(bytes, t.rows + 1);
    t.piece_kind = place<std::uint8_t>(bytes, t.pieces);
    t.piece_stop = place<std::uint32_t>(bytes, t.pieces);
    t.piece_other = place<std::uint32_t>(bytes, t.pieces);
    t.piece_seconds = place<std::uint32_t>(bytes, t.pieces);
  }
  t.block = std::make_shared<ResultBuffer<std::uint8_t>>(ResultBuffer<std::uint8_t>::uninitialised(bytes));
  std::vector<CostColumns>& held = t.requests;

  // Column after column, "from" first while the row counts can be read.
  // Unmapping a column's slabs from several threads at once costs more than
  // the copies, so one thread does it all.
  std::uint32_t* from = column_at<std::uint32_t>(t, t.from);
  for (std::size_t i = 0; i < held.size(); ++i) from = std::fill_n(from, held[i].size(), static_cast<std::uint32_t>(i));
  gather(held, &CostColumns::to, column_at<std::uint32_t>(t, t.to));
  gather(held, &CostColumns::travel_time, column_at<std::uint32_t>(t, t.travel_time));
  gather(held, &CostColumns::rides, column_at<std::uint32_t>(t, t.rides));
  gather(held, &CostColumns::transit_distance, column_at<double>(t, t.transit_distance));
  gather(held, &CostColumns::walk_distance, column_at<double>(t, t.walk_distance));
  gather(held, &CostColumns::emissions, column_at<double>(t, t.emissions));
  gather(held, &CostColumns::fare, column_at<double>(t, t.fare));
  if (pieces) {
    gather(held, &CostColumns::access_stop, column_at<std::uint32_t>(t, t.access_stop));
    // The piece offsets read the piece counts before the piece kinds go.
    std::uint64_t* offsets = column_at<std::uint64_t>(t, t.piece_offsets);
    *offsets++ = 0;
    std::uint64_t piece_base = 0;
    for (CostColumns& r : held) {
      for (const std::uint64_t end : r.piece_end) *offsets++ = piece_base + end;
      piece_base += r.piece_kind.size();
      release(r.piece_end);
    }
    gather(held, &CostColumns::piece_kind, column_at<std::uint8_t>(t, t.piece_kind));
    gather(held, &CostColumns::piece_stop, column_at<std::uint32_t>(t, t.piece_stop));
    gather(held, &CostColumns::piece_other, column_at<std::uint32_t>(t, t.piece_other));
    gather(held, &CostColumns::piece_seconds, column_at<std::uint32_t>(t, t.piece_seconds));
  }
  return t;
}

std::vector<CostColumns> columns_of_lists(
    std::vector<std::vector<pelmor_core::routers::raptor::costs::CostRow>>&& lists,
    const pelmor_core::routers::raptor::costs::CostInputs& inputs) {
  std::vector<CostColumns> out;
  out.reserve(lists.size());
  for (auto& list : lists)
    out.push_back(pelmor_core::routers::raptor::cost_products::columns_of(std::move(list), inputs));
  return out;
}

}  // namespace pelmor_network::queries
