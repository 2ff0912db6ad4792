// Two-dimensional NumPy cost matrices read cell by cell, whatever their
// strides, into owned cost rows.
#include "cost_rows.hpp"

#include <fmt/format.h>

#include <cstring>
#include <limits>

namespace pelmor_py {

void check_matrix(PyObject* o, std::string_view param, int type, std::string_view dtype) {
  if (!PyArray_Check(o))
    argument_error(PyExc_TypeError, param, fmt::format("'{}' object is not a NumPy array", type_name(o)));
  auto* arr = reinterpret_cast<PyArrayObject*>(o);
  if (PyArray_TYPE(arr) != type || !PyArray_ISNOTSWAPPED(arr)) {
    Ref shown = Ref::steal(PyObject_Str(reinterpret_cast<PyObject*>(PyArray_DESCR(arr))));
    const char* text = shown ? PyUnicode_AsUTF8(shown.get()) : nullptr;
    if (!text) PyErr_Clear();
    argument_error(PyExc_TypeError, param,
                   fmt::format("expected an array of dtype {}, got {}", dtype, text ? text : "another dtype"));
  }
  if (PyArray_NDIM(arr) != 2)
    argument_error(PyExc_TypeError, param,
                   fmt::format("expected a two-dimensional array, got {} dimensions", PyArray_NDIM(arr)));
}

namespace {

constexpr double kUnreached = std::numeric_limits<double>::infinity();

double cell_value(std::uint32_t v) { return v == std::numeric_limits<std::uint32_t>::max() ? kUnreached : double(v); }
double cell_value(double v) { return v; }

template <class T>
CostRows copy_rows(const Matrix2D<T>& matrix) {
  CostRows out{matrix.rows(), matrix.columns(), {}};
  if (out.destinations == 0) return out;  // the origin count may be anything
  out.cells.resize(out.origins * out.destinations);
  PyArrayObject* arr = matrix.get();
  const auto* base = static_cast<const char*>(PyArray_DATA(arr));
  const npy_intp row_stride = PyArray_STRIDE(arr, 0), column_stride = PyArray_STRIDE(arr, 1);
  const bool aligned = PyArray_ISALIGNED(arr);
  double* cell = out.cells.data();
  for (std::size_t o = 0; o < out.origins; ++o) {
    const char* row = base + npy_intp(o) * row_stride;
    if (aligned && column_stride == npy_intp(sizeof(T))) {
      const T* values = reinterpret_cast<const T*>(row);
      for (std::size_t d = 0; d < out.destinations; ++d) cell[d] = cell_value(values[d]);
    } else {
      // Unaligned buffers (np.frombuffer at an odd offset) are copied out
      // element by element.
      for (std::size_t d = 0; d < out.destinations; ++d) {
        T v;
        std::memcpy(&v, row + npy_intp(d) * column_stride, sizeof(T));
        cell[d] = cell_value(v);
      }
    }
    cell += out.destinations;
  }
  return out;
}

}  // namespace

CostRows cost_rows(const Matrix2D<std::uint32_t>& matrix) { return copy_rows(matrix); }
CostRows cost_rows(const Matrix2D<double>& matrix) { return copy_rows(matrix); }

}  // namespace pelmor_py
