#pragma once
// The aggregation module functions: decay-weighted opportunity sums and
// nearest destinations over cost matrices the caller already has.
#include "py.hpp"

namespace pelmor_py::access {

PyMethodDef& aggregate_opportunity_sums_def();
PyMethodDef& aggregate_opportunity_sums_f64_def();
PyMethodDef& aggregate_nearest_def();
PyMethodDef& aggregate_nearest_f64_def();

}  // namespace pelmor_py::access
