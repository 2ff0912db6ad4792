// The long-format cost dictionaries: the columns of the engine's cost table,
// which NumPy takes over without copying, and the street-policy columns.
#include "cost_columns.hpp"

#include <string_view>

#include "numpy.hpp"

namespace pelmor_py::cost_columns {

namespace {

using pelmor_core::memory::ResultBuffer;
using Block = std::shared_ptr<ResultBuffer<std::uint8_t>>;

// Frees a part's storage.
template <class V>
void release(V& part) {
  // Swapping with an empty temporary releases the capacity, which clear() would keep.
  V().swap(part);
}

// `count` values of T at `offset` of the block, as an array that keeps the
// block alive.
template <class T>
Ref column_array(const Block& block, std::size_t offset, std::size_t count) {
  // A heap copy of the shared_ptr is handed to the array as its owner. The deleter frees that
  // copy, dropping one reference, so the block lives as long as any column of it. `offset` counts
  // bytes, since the block holds uint8_t.
  return array_from_owned(block->data() + offset, count, numpy_type<T>(),
                          [](void* p) { delete static_cast<Block*>(p); }, new Block(block), {});
}

// PyList_New leaves `total_rows` empty slots that PyList_SET_ITEM fills by index without bounds
// checks. `total_rows` must therefore equal the sum of every request's has_geometry size.
Ref geometry_list(std::vector<CostColumns>& rows, std::size_t total_rows) {
  Ref list = check(PyList_New(Py_ssize_t(total_rows)));
  Py_ssize_t i = 0;
  for (CostColumns& r : rows) {
    // geometry_end holds cumulative end offsets into geometry_bytes. For ends 10, 10, 25 with
    // has_geometry true, false, true, the rows are bytes 0..10, None, and bytes 10..25.
    std::uint64_t start = 0;
    for (std::size_t k = 0; k < r.has_geometry.size(); ++k) {
      const std::uint64_t end = r.geometry_end[k];
      Ref item = r.has_geometry[k]
                     ? bytes_to_py(std::string_view(reinterpret_cast<const char*>(r.geometry_bytes.data()) + start,
                                                    end - start))
                     : none();
      // PyList_SET_ITEM steals the reference, which is why the Ref gives it up.
      PyList_SET_ITEM(list.get(), i++, item.release());
      start = end;
    }
    // Each request's geometry storage is freed as soon as it has been copied into bytes objects,
    // rather than at the end.
    release(r.has_geometry);
    release(r.geometry_end);
    release(r.geometry_bytes);
  }
  return list;
}

}  // namespace

Ref cost_rows_dict(CostTable&& table, bool geometries, bool pieces) {
  // Moving into a local consumes the caller's table. The block is shared through `b` by every
  // column array.
  CostTable t = std::move(table);
  const Block& b = t.block;
  Ref dict = check(PyDict_New());
  // Each offset is the byte position of a column in the block. The row columns all have t.rows
  // entries.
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
    // Row r's pieces are entries piece_offsets[r] to piece_offsets[r + 1], hence rows + 1 offsets.
    // The piece columns have t.pieces entries.
    set_item(dict, "piece_offsets", column_array<std::uint64_t>(b, t.piece_offsets, t.rows + 1));
    set_item(dict, "piece_kind", column_array<std::uint8_t>(b, t.piece_kind, t.pieces));
    set_item(dict, "piece_stop", column_array<std::uint32_t>(b, t.piece_stop, t.pieces));
    set_item(dict, "piece_other", column_array<std::uint32_t>(b, t.piece_other, t.pieces));
    set_item(dict, "piece_seconds", column_array<std::uint32_t>(b, t.piece_seconds, t.pieces));
  }
  return dict;
}

Ref policy_cost_rows_dict(pelmor_network::queries::PolicyCostTable&& table, bool geometries) {
  auto t = std::move(table);
  // Pieces are turned off, so only the base columns come from the block. The street and rental
  // vectors are moved into NumPy after them.
  Ref dict = cost_rows_dict(std::move(t.table), geometries, false);
  set_item(dict, "street_distance", to_numpy(std::move(t.street_distance)));
  set_item(dict, "access_stop", to_numpy(std::move(t.access_stop)));
  set_item(dict, "egress_stop", to_numpy(std::move(t.egress_stop)));
  set_item(dict, "rental_transfers", to_numpy(std::move(t.rental_transfers)));
  set_item(dict, "rental_minutes", to_numpy(std::move(t.rental_minutes)));
  return dict;
}

}  // namespace pelmor_py::cost_columns
