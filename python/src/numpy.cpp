// NumPy arrays made from engine results.
#include "numpy.hpp"

#include <new>

namespace pelmor_py {

namespace {

struct Owned {
  void (*free_buffer)(void*);
  void* owner;
};

void release_owned(PyObject* capsule) {
  auto* o = static_cast<Owned*>(PyCapsule_GetPointer(capsule, "pelmor.buffer"));
  if (o) {
    o->free_buffer(o->owner);
    delete o;
  }
}

}  // namespace

Ref array_from_owned(void* data, std::size_t count, int type, void (*free_buffer)(void*), void* owner,
                     std::initializer_list<npy_intp> shape) {
  // From here on the buffer is ours to free on every failure.
  auto* holder = new (std::nothrow) Owned{free_buffer, owner};
  if (!holder) {
    free_buffer(owner);
    throw std::bad_alloc();
  }
  PyObject* capsule_raw = PyCapsule_New(holder, "pelmor.buffer", &release_owned);
  if (!capsule_raw) {
    free_buffer(owner);
    delete holder;
    raise();
  }
  Ref capsule = Ref::steal(capsule_raw);
  npy_intp dims[1] = {static_cast<npy_intp>(count)};
  Ref array = check(PyArray_SimpleNewFromData(1, dims, type, count ? data : nullptr));
  // With no elements NumPy allocated its own empty buffer; ours is still
  // freed with the capsule.  The array steals the reference to its base
  // object, also when setting it fails.
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), capsule.release()) < 0) raise();
  if (shape.size() == 0) return array;
  PyArray_Dims newshape{const_cast<npy_intp*>(shape.begin()), static_cast<int>(shape.size())};
  return check(PyArray_Newshape(reinterpret_cast<PyArrayObject*>(array.get()), &newshape, NPY_CORDER));
}

}  // namespace pelmor_py
