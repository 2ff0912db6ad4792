// The long-format cost dictionary, gathered column by column from the
// per-request columns into result buffers that NumPy takes over.
#include "cost_columns.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "numpy.hpp"

namespace pelmor_py::cost_columns {

namespace {

using pelmor_core::memory::ResultBuffer;

// Gives a vector's storage back.
template <class T>
void release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

// One column of every request, concatenated into an array; each request's
// part is released once copied, and the freed memory returned to the system
// before the next column is gathered.
template <class T>
Ref gather(std::vector<CostColumns>& rows, std::vector<T> CostColumns::*column) {
  std::size_t total = 0;
  for (const CostColumns& r : rows) total += (r.*column).size();
  auto out = ResultBuffer<T>::uninitialised(total);
  T* at = out.data();
  for (CostColumns& r : rows) {
    std::vector<T>& part = r.*column;
    if (!part.empty()) std::memcpy(at, part.data(), part.size() * sizeof(T));
    at += part.size();
    release(part);
  }
  malloc_trim(0);
  return to_numpy(std::move(out));
}

// Per-row ends of every request, made global and led by 0.
Ref gather_offsets(std::vector<CostColumns>& rows, std::size_t total_rows) {
  auto out = ResultBuffer<std::uint64_t>::uninitialised(total_rows + 1);
  std::uint64_t* at = out.data();
  *at++ = 0;
  std::uint64_t base = 0;
  for (CostColumns& r : rows) {
    for (const std::uint64_t end : r.piece_end) *at++ = base + end;
    base += r.piece_kind.size();
    release(r.piece_end);
  }
  return to_numpy(std::move(out));
}

Ref gather_geometries(std::vector<CostColumns>& rows, std::size_t total_rows) {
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

Ref cost_rows_dict(std::vector<CostColumns>&& rows, bool geometries, bool pieces) {
  std::vector<CostColumns> held = std::move(rows);
  std::size_t total = 0;
  for (const CostColumns& r : held) total += r.size();

  auto from = ResultBuffer<std::uint32_t>::uninitialised(total);
  std::uint32_t* at = from.data();
  for (std::size_t i = 0; i < held.size(); ++i) at = std::fill_n(at, held[i].size(), static_cast<std::uint32_t>(i));

  Ref dict = check(PyDict_New());
  set_item(dict, "from", to_numpy(std::move(from)));
  set_item(dict, "to", gather(held, &CostColumns::to));
  set_item(dict, "travel_time_s", gather(held, &CostColumns::travel_time));
  set_item(dict, "rides", gather(held, &CostColumns::rides));
  set_item(dict, "transit_distance", gather(held, &CostColumns::transit_distance));
  set_item(dict, "walk_distance", gather(held, &CostColumns::walk_distance));
  set_item(dict, "emissions", gather(held, &CostColumns::emissions));
  set_item(dict, "fare", gather(held, &CostColumns::fare));
  if (geometries) set_item(dict, "geometry", gather_geometries(held, total));
  if (pieces) {
    set_item(dict, "access_stop", gather(held, &CostColumns::access_stop));
    set_item(dict, "piece_offsets", gather_offsets(held, total));
    set_item(dict, "piece_kind", gather(held, &CostColumns::piece_kind));
    set_item(dict, "piece_stop", gather(held, &CostColumns::piece_stop));
    set_item(dict, "piece_other", gather(held, &CostColumns::piece_other));
    set_item(dict, "piece_seconds", gather(held, &CostColumns::piece_seconds));
  }
  return dict;
}

}  // namespace pelmor_py::cost_columns
