// The result dict of the point matrix methods.
#include "point_results.hpp"

#include <utility>

#include "cost_columns.hpp"

namespace pelmor_py::point_results {

// Both index lists are moved into numpy arrays under fixed keys; the caller's vectors are left
// moved-from.
void put_unsnapped(const Ref& dict, std::vector<std::uint32_t>&& from, std::vector<std::uint32_t>&& to) {
  set_item(dict, "unsnapped_from", to_numpy(std::move(from)));
  set_item(dict, "unsnapped_to", to_numpy(std::move(to)));
}

// The caller-given shape must account for every cell. For example, shape {2, 3} needs exactly 6
// cells.
Ref point_result(pelmor_network::points::PointMatrix&& result, std::initializer_list<npy_intp> shape) {
  Ref dict = check(PyDict_New());
  set_item(dict, "matrix", to_numpy(std::move(result.cells), shape));
  put_unsnapped(dict, std::move(result.unsnapped_from), std::move(result.unsnapped_to));
  return dict;
}

Ref point_cost_result(pelmor_network::queries::PointCostTable&& found, bool geometries, bool pieces) {
  // The unsnapped indices are added to the same dict the cost rows built, next to its columns.
  Ref dict = cost_columns::cost_rows_dict(std::move(found.table), geometries, pieces);
  put_unsnapped(dict, std::move(found.unsnapped_from), std::move(found.unsnapped_to));
  return dict;
}

}  // namespace pelmor_py::point_results
