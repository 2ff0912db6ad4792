// The long-format cost dictionary: the per-request columns gathered column by
// column into one result block, whose columns NumPy takes over.
#include "cost_columns.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "numpy.hpp"

namespace pelmor_py::cost_columns {

namespace {

using pelmor_core::memory::ResultBuffer;
using Block = std::shared_ptr<ResultBuffer<std::uint8_t>>;

// Frees a part's storage.
template <class V>
void release(V& part) {
  V().swap(part);
}

// Calls `copy(i)` for every request index, spread over the task arena.
template <class Copy>
void per_request(std::size_t count, Copy&& copy) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) copy(i);
  });
}

// One column of every request, concatenated at `out` (request i's part at
// `starts[i]`).  The requests go in batches: a batch is copied in parallel,
// then its parts are freed on this thread (unmapping slabs from several
// threads at once costs more than the copies), so that the column's slabs go
// back while the table fills.
template <class V, class T>
void gather(std::vector<CostColumns>& rows, const std::vector<std::size_t>& starts, V CostColumns::*column, T* out) {
  constexpr std::size_t kBatches = 16;
  const std::size_t batch = std::max<std::size_t>(1, (rows.size() + kBatches - 1) / kBatches);
  for (std::size_t first = 0; first < rows.size(); first += batch) {
    const std::size_t last = std::min(rows.size(), first + batch);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(first, last), [&](const tbb::blocked_range<std::size_t>& range) {
      for (std::size_t i = range.begin(); i != range.end(); ++i) {
        const V& part = rows[i].*column;
        if (!part.empty()) std::memcpy(out + starts[i], part.data(), part.size() * sizeof(T));
      }
    });
    for (std::size_t i = first; i < last; ++i) release(rows[i].*column);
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

// `count` values of T at `offset` of the block, as an array that keeps the
// block alive.
template <class T>
Ref column_array(const Block& block, std::size_t offset, std::size_t count) {
  return array_from_owned(block->data() + offset, count, numpy_type<T>(),
                          [](void* p) { delete static_cast<Block*>(p); }, new Block(block), {});
}

Ref geometry_list(std::vector<CostColumns>& rows, std::size_t total_rows) {
  Ref list = check(PyList_New(Py_ssize_t(total_rows)));
  Py_ssize_t i = 0;
  for (CostColumns& r : rows) {
    std::uint64_t start = 0;
    for (std::size_t k = 0; k < r.has_geometry.size(); ++k) {
      const std::uint64_t end = r.geometry_end[k];
      Ref item = r.has_geometry[k]
                     ? bytes_to_py(std::string_view(reinterpret_cast<const char*>(r.geometry_bytes.data()) + start,
                                                    end - start))
                     : none();
      PyList_SET_ITEM(list.get(), i++, item.release());
      start = end;
    }
    release(r.has_geometry);
    release(r.geometry_end);
    release(r.geometry_bytes);
  }
  return list;
}

}  // namespace

CostTable gather_columns(std::vector<CostColumns>&& rows, bool pieces) {
  CostTable t;
  t.requests = std::move(rows);
  // Where each request's rows and pieces start in the table.
  std::vector<std::size_t> row_starts(t.requests.size()), piece_starts(t.requests.size());
  for (std::size_t i = 0; i < t.requests.size(); ++i) {
    row_starts[i] = t.rows;
    piece_starts[i] = t.pieces;
    t.rows += t.requests[i].size();
    t.pieces += t.requests[i].piece_kind.size();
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

  // Column after column, "from" and the piece offsets first while the row
  // and piece counts can be read.
  std::uint32_t* from = column_at<std::uint32_t>(t, t.from);
  per_request(held.size(), [&](std::size_t i) {
    std::fill_n(from + row_starts[i], held[i].size(), static_cast<std::uint32_t>(i));
  });
  if (pieces) {
    std::uint64_t* offsets = column_at<std::uint64_t>(t, t.piece_offsets);
    offsets[0] = 0;
    per_request(held.size(), [&](std::size_t i) {
      std::uint64_t* at = offsets + 1 + row_starts[i];
      for (const std::uint64_t end : held[i].piece_end) *at++ = piece_starts[i] + end;
    });
    for (CostColumns& r : held) release(r.piece_end);
  }
  gather(held, row_starts, &CostColumns::to, column_at<std::uint32_t>(t, t.to));
  gather(held, row_starts, &CostColumns::travel_time, column_at<std::uint32_t>(t, t.travel_time));
  gather(held, row_starts, &CostColumns::rides, column_at<std::uint32_t>(t, t.rides));
  gather(held, row_starts, &CostColumns::transit_distance, column_at<double>(t, t.transit_distance));
  gather(held, row_starts, &CostColumns::walk_distance, column_at<double>(t, t.walk_distance));
  gather(held, row_starts, &CostColumns::emissions, column_at<double>(t, t.emissions));
  gather(held, row_starts, &CostColumns::fare, column_at<double>(t, t.fare));
  if (pieces) {
    gather(held, row_starts, &CostColumns::access_stop, column_at<std::uint32_t>(t, t.access_stop));
    gather(held, piece_starts, &CostColumns::piece_kind, column_at<std::uint8_t>(t, t.piece_kind));
    gather(held, piece_starts, &CostColumns::piece_stop, column_at<std::uint32_t>(t, t.piece_stop));
    gather(held, piece_starts, &CostColumns::piece_other, column_at<std::uint32_t>(t, t.piece_other));
    gather(held, piece_starts, &CostColumns::piece_seconds, column_at<std::uint32_t>(t, t.piece_seconds));
  }
  return t;
}

Ref cost_rows_dict(CostTable&& table, bool geometries, bool pieces) {
  CostTable t = std::move(table);
  const Block& b = t.block;
  Ref dict = check(PyDict_New());
  set_item(dict, "from", column_array<std::uint32_t>(b, t.from, t.rows));
  set_item(dict, "to", column_array<std::uint32_t>(b, t.to, t.rows));
  set_item(dict, "travel_time_s", column_array<std::uint32_t>(b, t.travel_time, t.rows));
  set_item(dict, "rides", column_array<std::uint32_t>(b, t.rides, t.rows));
  set_item(dict, "transit_distance", column_array<double>(b, t.transit_distance, t.rows));
  set_item(dict, "walk_distance", column_array<double>(b, t.walk_distance, t.rows));
  set_item(dict, "emissions", column_array<double>(b, t.emissions, t.rows));
  set_item(dict, "fare", column_array<double>(b, t.fare, t.rows));
  if (geometries) set_item(dict, "geometry", geometry_list(t.requests, t.rows));
  if (pieces) {
    set_item(dict, "access_stop", column_array<std::uint32_t>(b, t.access_stop, t.rows));
    set_item(dict, "piece_offsets", column_array<std::uint64_t>(b, t.piece_offsets, t.rows + 1));
    set_item(dict, "piece_kind", column_array<std::uint8_t>(b, t.piece_kind, t.pieces));
    set_item(dict, "piece_stop", column_array<std::uint32_t>(b, t.piece_stop, t.pieces));
    set_item(dict, "piece_other", column_array<std::uint32_t>(b, t.piece_other, t.pieces));
    set_item(dict, "piece_seconds", column_array<std::uint32_t>(b, t.piece_seconds, t.pieces));
  }
  return dict;
}

}  // namespace pelmor_py::cost_columns
