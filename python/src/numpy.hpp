#pragma once
// NumPy C API access for every source file of the module (module.cpp imports
// the API once at module creation, PELMOR_NUMPY_IMPORT defined there), and
// arrays over engine result buffers.
#include "py.hpp"

#define PY_ARRAY_UNIQUE_SYMBOL pelmor_ARRAY_API
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#ifndef PELMOR_NUMPY_IMPORT
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "pelmor_core/memory/result_buffer.hpp"

namespace pelmor_py {

bool import_numpy();

template <class T>
constexpr int numpy_type();
template <>
constexpr int numpy_type<std::uint8_t>() { return NPY_UINT8; }
template <>
constexpr int numpy_type<std::uint16_t>() { return NPY_UINT16; }
template <>
constexpr int numpy_type<std::uint32_t>() { return NPY_UINT32; }
template <>
constexpr int numpy_type<std::uint64_t>() { return NPY_UINT64; }
template <>
constexpr int numpy_type<std::int32_t>() { return NPY_INT32; }
template <>
constexpr int numpy_type<std::int64_t>() { return NPY_INT64; }
template <>
constexpr int numpy_type<float>() { return NPY_FLOAT32; }
template <>
constexpr int numpy_type<double>() { return NPY_FLOAT64; }

// Wraps an owned buffer, without copying, as a one-dimensional array whose
// base object keeps the buffer alive; the array is then reshaped to `shape`
// when one is given (the element count must match).
Ref array_from_owned(void* data, std::size_t count, int type, void (*free_buffer)(void*), void* owner,
                     std::initializer_list<npy_intp> shape);

// Wraps an engine result buffer without copying: the array's base object
// gives the buffer back to the result cache when the last array over it dies.
template <class T>
Ref to_numpy(pelmor_core::memory::ResultBuffer<T>&& values, std::initializer_list<npy_intp> shape = {}) {
  auto* owner = new pelmor_core::memory::ResultBuffer<T>(std::move(values));
  return array_from_owned(owner->data(), owner->size(), numpy_type<T>(),
                          [](void* p) { delete static_cast<pelmor_core::memory::ResultBuffer<T>*>(p); }, owner,
                          shape);
}

// Wraps a vector without copying, the same way (for results that do not come
// from the result cache).
template <class T>
Ref to_numpy(std::vector<T>&& values, std::initializer_list<npy_intp> shape = {}) {
  auto* owner = new std::vector<T>(std::move(values));
  return array_from_owned(owner->data(), owner->size(), numpy_type<T>(),
                          [](void* p) { delete static_cast<std::vector<T>*>(p); }, owner, shape);
}

}  // namespace pelmor_py
