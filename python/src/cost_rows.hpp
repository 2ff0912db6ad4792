#pragma once
// Cost matrices given as two-dimensional NumPy arrays, and their copy into
// owned cost rows (one per origin) that worker threads read without the
// interpreter.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "args.hpp"
#include "numpy.hpp"
#include "pelmor_core/access/decay.hpp"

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

// Every origin's cells, origin-major, one per destination, as the matrix
// holds them: 4294967295 (uint32) or a non-finite value (float64) is
// unreached.
template <class T>
struct CostRows {
  std::size_t origins = 0;
  std::size_t destinations = 0;
  std::vector<T> cells;

  std::span<const T> row(std::size_t origin) const {
    return std::span<const T>(cells).subspan(origin * destinations, destinations);
  }
};

// The matrix's cells copied in index order.
CostRows<std::uint32_t> cost_rows(const Matrix2D<std::uint32_t>& matrix);
CostRows<double> cost_rows(const Matrix2D<double>& matrix);

}  // namespace pelmor_py
