#pragma once
// The result dict of the point matrix methods: {"matrix", "unsnapped_from",
// "unsnapped_to"}, the two unsnapped arrays alone, and the cost table of a
// point cost matrix with them.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "numpy.hpp"
#include "pelmor_network/point_matrix.hpp"
#include "pelmor_network/queries/cost_matrix.hpp"

namespace pelmor_py::point_results {

// Sets "unsnapped_from" and "unsnapped_to" of `dict`: the positions of the
// points off the walking network, as uint32 arrays.
void put_unsnapped(const Ref& dict, std::vector<std::uint32_t>&& from, std::vector<std::uint32_t>&& to);

// {"matrix": cells in `shape`, "unsnapped_from", "unsnapped_to"}.
Ref point_result(pelmor_network::points::PointMatrix&& result, std::initializer_list<npy_intp> shape);

// cost_rows_dict of the table, then "unsnapped_from" and "unsnapped_to".
Ref point_cost_result(pelmor_network::queries::PointCostTable&& found, bool geometries, bool pieces);

}  // namespace pelmor_py::point_results
