// The long-format cost dictionary: the per-request columns gathered column by
// column into one result block, whose columns NumPy takes over.
#include "cost_columns.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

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
