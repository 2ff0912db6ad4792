// Two-dimensional NumPy cost matrices copied, whatever their strides and
// alignment, into owned cost rows.
#include "cost_rows.hpp"

#include <fmt/format.h>

#include <cstring>

namespace pelmor_py {

// The checks run in order: first that the object is an array, then its dtype and byte order, then
// its dimension count. Each failure raises a TypeError naming the parameter.
void check_matrix(PyObject* o, std::string_view param, int type, std::string_view dtype) {
  if (!PyArray_Check(o))
    argument_error(PyExc_TypeError, param, fmt::format("'{}' object is not a NumPy array", type_name(o)));
  auto* arr = reinterpret_cast<PyArrayObject*>(o);
  // A byte-swapped array is refused even with the right dtype, because copy_rows copies cells as
  // raw bytes.
  if (PyArray_TYPE(arr) != type || !PyArray_ISNOTSWAPPED(arr)) {
    // If the dtype cannot be turned into text, the pending error is cleared and a generic phrase
    // is used, so only the argument error is raised.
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

template <class T>
CostRows<T> copy_rows(const Matrix2D<T>& matrix) {
  // The guard below also keeps memcpy away from an empty array's data pointer. A 0 by 5 matrix
  // returns with no cells.
  CostRows<T> out{matrix.rows(), matrix.columns(), {}};
  // Without destinations the origin count may be anything.
  if (out.destinations == 0 || out.origins == 0) return out;
  out.cells.resize(out.origins * out.destinations);
  PyArrayObject* arr = matrix.get();
  const auto* base = static_cast<const char*>(PyArray_DATA(arr));
  const npy_intp row_stride = PyArray_STRIDE(arr, 0), column_stride = PyArray_STRIDE(arr, 1);
  const std::size_t row_bytes = out.destinations * sizeof(T);
  auto* cell = reinterpret_cast<char*>(out.cells.data());
  // A C-contiguous array is copied in one block: for 3 by 4 uint32 cells, that is 48 bytes.
  if (PyArray_IS_C_CONTIGUOUS(arr)) {
    std::memcpy(cell, base, out.origins * row_bytes);
    return out;
  }
  for (std::size_t o = 0; o < out.origins; ++o) {
    // Strides are signed npy_intp, so negative strides from reversed views step backwards
    // correctly.
    const char* row = base + npy_intp(o) * row_stride;
    // Rows whose cells are packed, such as a column-sliced view with unit column stride, are
    // copied a row at a time. Otherwise each cell is copied on its own.
    if (column_stride == npy_intp(sizeof(T))) {
      std::memcpy(cell, row, row_bytes);
    } else {
      // Cells are copied byte-wise: the buffer need not be aligned for T.
      for (std::size_t d = 0; d < out.destinations; ++d)
        std::memcpy(cell + d * sizeof(T), row + npy_intp(d) * column_stride, sizeof(T));
    }
    // The output advances by the packed row size whatever the input's row stride, so `cells` stays
    // origin-major and dense.
    cell += row_bytes;
  }
  return out;
}

}  // namespace

CostRows<std::uint32_t> cost_rows(const Matrix2D<std::uint32_t>& matrix) { return copy_rows(matrix); }
CostRows<double> cost_rows(const Matrix2D<double>& matrix) { return copy_rows(matrix); }

}  // namespace pelmor_py
