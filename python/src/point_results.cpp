// The result dict of the point matrix methods.
#include "point_results.hpp"

#include <utility>

namespace pelmor_py::point_results {

void put_unsnapped(const Ref& dict, std::vector<std::uint32_t>&& from, std::vector<std::uint32_t>&& to) {
  set_item(dict, "unsnapped_from", to_numpy(std::move(from)));
  set_item(dict, "unsnapped_to", to_numpy(std::move(to)));
}

Ref point_result(pelmor_network::points::PointMatrix&& result, std::initializer_list<npy_intp> shape) {
  Ref dict = check(PyDict_New());
  set_item(dict, "matrix", to_numpy(std::move(result.cells), shape));
  put_unsnapped(dict, std::move(result.unsnapped_from), std::move(result.unsnapped_to));
  return dict;
}

}  // namespace pelmor_py::point_results
