// The long-format cost dictionary, gathered column by column from the
// per-request columns into one result block whose columns NumPy takes over.
#include "cost_columns.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "numpy.hpp"

namespace pelmor_py::cost_columns {

namespace {

using pelmor_core::memory::ResultBuffer;
using Block = std::shared_ptr<ResultBuffer<std::uint8_t>>;

// Where each column lies in the one result block of the dictionary: the
// block is taken from the result cache as a whole, so that a later
// dictionary of a similar size reuses its memory.
class Layout {
 public:
  // Room for `count` values of T; their byte offset in the block.
  template <class T>
  std::size_t add(std::size_t count) {
    const std::size_t at = bytes_;
    bytes_ += (count * sizeof(T) + 63) / 64 * 64;
    return at;
  }
  void allocate() {
    block_ = std::make_shared<ResultBuffer<std::uint8_t>>(ResultBuffer<std::uint8_t>::uninitialised(bytes_));
  }
  template <class T>
  T* at(std::size_t offset) const {
    return reinterpret_cast<T*>(block_->data() + offset);
  }
  const Block& block() const { return block_; }

 private:
  std::size_t bytes_ = 0;
  Block block_;
};

// `count` values of T at `data` inside the block, as an array that keeps the
// block alive.
template <class T>
Ref column_array(const Block& block, T* data, std::size_t count) {
  return array_from_owned(data, count, numpy_type<T>(), [](void* p) { delete static_cast<Block*>(p); },
                          new Block(block), {});
}

// Frees a part's storage.
template <class V>
void release(V& part) {
  V().swap(part);
}

// One column of every request, concatenated at `out`; each request's part is
// freed once copied, so the slabs of the column go back as it fills.
template <class V, class T>
void gather(std::vector<CostColumns>& rows, V CostColumns::*column, T* out) {
  for (CostColumns& r : rows) {
    V& part = r.*column;
    if (!part.empty()) std::memcpy(out, part.data(), part.size() * sizeof(T));
    out += part.size();
    release(part);
  }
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

Ref cost_rows_dict(std::vector<CostColumns>&& rows, bool geometries, bool pieces) {
  std::vector<CostColumns> held = std::move(rows);
  std::size_t total = 0, total_pieces = 0;
  for (const CostColumns& r : held) {
    total += r.size();
    total_pieces += r.piece_kind.size();
  }
  // The geometry bytes become Python objects first, and leave the parts.
  Ref geometry = geometries ? geometry_list(held, total) : Ref();

  Layout layout;
  const std::size_t from_offset = layout.add<std::uint32_t>(total);
  const std::size_t to_offset = layout.add<std::uint32_t>(total);
  const std::size_t time_offset = layout.add<std::uint32_t>(total);
  const std::size_t rides_offset = layout.add<std::uint32_t>(total);
  const std::size_t transit_offset = layout.add<double>(total);
  const std::size_t walk_offset = layout.add<double>(total);
  const std::size_t emissions_offset = layout.add<double>(total);
  const std::size_t fare_offset = layout.add<double>(total);
  std::size_t access_offset = 0, offsets_offset = 0, kind_offset = 0, stop_offset = 0, other_offset = 0,
              seconds_offset = 0;
  if (pieces) {
    access_offset = layout.add<std::uint32_t>(total);
    offsets_offset = layout.add<std::uint64_t>(total + 1);
    kind_offset = layout.add<std::uint8_t>(total_pieces);
    stop_offset = layout.add<std::uint32_t>(total_pieces);
    other_offset = layout.add<std::uint32_t>(total_pieces);
    seconds_offset = layout.add<std::uint32_t>(total_pieces);
  }
  layout.allocate();
  std::uint32_t* from = layout.at<std::uint32_t>(from_offset);
  std::uint32_t* to = layout.at<std::uint32_t>(to_offset);
  std::uint32_t* travel_time = layout.at<std::uint32_t>(time_offset);
  std::uint32_t* ride_count = layout.at<std::uint32_t>(rides_offset);
  double* transit = layout.at<double>(transit_offset);
  double* walk = layout.at<double>(walk_offset);
  double* emissions = layout.at<double>(emissions_offset);
  double* fare = layout.at<double>(fare_offset);
  std::uint32_t* access = layout.at<std::uint32_t>(access_offset);
  std::uint64_t* piece_offsets = layout.at<std::uint64_t>(offsets_offset);
  std::uint8_t* piece_kind = layout.at<std::uint8_t>(kind_offset);
  std::uint32_t* piece_stop = layout.at<std::uint32_t>(stop_offset);
  std::uint32_t* piece_other = layout.at<std::uint32_t>(other_offset);
  std::uint32_t* piece_seconds = layout.at<std::uint32_t>(seconds_offset);

  // Column by column, so that the slabs of each column go back as the result fills.
  std::uint32_t* from_at = from;
  for (std::size_t i = 0; i < held.size(); ++i)
    from_at = std::fill_n(from_at, held[i].size(), static_cast<std::uint32_t>(i));
  gather(held, &CostColumns::to, to);
  gather(held, &CostColumns::travel_time, travel_time);
  gather(held, &CostColumns::rides, ride_count);
  gather(held, &CostColumns::transit_distance, transit);
  gather(held, &CostColumns::walk_distance, walk);
  gather(held, &CostColumns::emissions, emissions);
  gather(held, &CostColumns::fare, fare);
  if (pieces) {
    gather(held, &CostColumns::access_stop, access);
    std::uint64_t* offsets_at = piece_offsets;
    *offsets_at++ = 0;
    std::uint64_t piece_base = 0;
    for (CostColumns& r : held) {
      for (const std::uint64_t end : r.piece_end) *offsets_at++ = piece_base + end;
      piece_base += r.piece_kind.size();
      release(r.piece_end);
    }
    gather(held, &CostColumns::piece_kind, piece_kind);
    gather(held, &CostColumns::piece_stop, piece_stop);
    gather(held, &CostColumns::piece_other, piece_other);
    gather(held, &CostColumns::piece_seconds, piece_seconds);
  }

  const Block& block = layout.block();
  Ref dict = check(PyDict_New());
  set_item(dict, "from", column_array(block, from, total));
  set_item(dict, "to", column_array(block, to, total));
  set_item(dict, "travel_time_s", column_array(block, travel_time, total));
  set_item(dict, "rides", column_array(block, ride_count, total));
  set_item(dict, "transit_distance", column_array(block, transit, total));
  set_item(dict, "walk_distance", column_array(block, walk, total));
  set_item(dict, "emissions", column_array(block, emissions, total));
  set_item(dict, "fare", column_array(block, fare, total));
  if (geometries) set_item(dict, "geometry", std::move(geometry));
  if (pieces) {
    set_item(dict, "access_stop", column_array(block, access, total));
    set_item(dict, "piece_offsets", column_array(block, piece_offsets, total + 1));
    set_item(dict, "piece_kind", column_array(block, piece_kind, total_pieces));
    set_item(dict, "piece_stop", column_array(block, piece_stop, total_pieces));
    set_item(dict, "piece_other", column_array(block, piece_other, total_pieces));
    set_item(dict, "piece_seconds", column_array(block, piece_seconds, total_pieces));
  }
  return dict;
}

}  // namespace pelmor_py::cost_columns
