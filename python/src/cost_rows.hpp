#pragma once
// Cost matrices given as two-dimensional NumPy arrays, and their copy into
// owned cost rows (one per origin) that worker threads read without the
// interpreter.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "args.hpp"
#include "numpy.hpp"
#include "pelmor_network/queries/aggregation.hpp"

namespace pelmor_py {

// A two-dimensional NumPy array of element type T (native byte order), of any
// strides, held for the duration of the call.
template <class T>
struct Matrix2D {
  Ref array;

  PyArrayObject* get() const { return reinterpret_cast<PyArrayObject*>(array.get()); }
  std::size_t rows() const { return std::size_t(PyArray_DIM(get(), 0)); }
  std::size_t columns() const { return std::size_t(PyArray_DIM(get(), 1)); }
};

// TypeError naming the parameter for anything but a two-dimensional array of
// the dtype `dtype` (uint32 or float64).
void check_matrix(PyObject* o, std::string_view param, int type, std::string_view dtype);

template <class T>
struct Converter<Matrix2D<T>> {
  static Matrix2D<T> from(PyObject* o, std::string_view param) {
    check_matrix(o, param, numpy_type<T>(), std::is_same_v<T, std::uint32_t> ? "uint32" : "float64");
    return Matrix2D<T>{Ref::borrow(o)};
  }
};

// The engine's cost rows: every origin's cells, origin-major.
using pelmor_network::queries::CostRows;

// The matrix's cells copied in index order.
CostRows<std::uint32_t> cost_rows(const Matrix2D<std::uint32_t>& matrix);
CostRows<double> cost_rows(const Matrix2D<double>& matrix);

}  // namespace pelmor_py
