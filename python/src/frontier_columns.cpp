// A frontier table's columns as NumPy arrays.
#include "frontier_columns.hpp"

#include <utility>
#include <vector>

#include "numpy.hpp"

namespace pelmor_py::frontiers {

Ref columns_dict(pelmor_network::queries::FrontierColumns&& columns) {
  Ref dict = check(PyDict_New());
  // Each column is inserted under its key, and a failed insert is raised through check_status.
  auto put = [&](const char* key, Ref array) { check_status(PyDict_SetItemString(dict.get(), key, array.get())); };
  // Each column is moved into its array rather than copied.
  put("from_index", to_numpy(std::move(columns.from_index)));
  put("to_index", to_numpy(std::move(columns.to_index)));
  put("departure_s", to_numpy(std::move(columns.departure)));
  put("arrival_s", to_numpy(std::move(columns.arrival)));
  put("travel_time_s", to_numpy(std::move(columns.travel_time)));
  put("rides", to_numpy(std::move(columns.rides)));
  put("emissions", to_numpy(std::move(columns.emissions)));
  // The frontier marks are moved onto the heap so their storage outlives this function; the NumPy
  // bool array points at that storage, one byte per mark, and its deleter frees the vector when
  // the array is released.
  auto* marks = new std::vector<std::uint8_t>(std::move(columns.frontier));
  put("frontier", array_from_owned(marks->data(), marks->size(), NPY_BOOL,
                                   [](void* p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, marks, {}));
  return dict;
}

}  // namespace pelmor_py::frontiers
