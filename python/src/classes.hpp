#pragma once
// Method and getter tables of the module's classes.  Every source file that
// adds methods to a class contributes one static table, registered at load
// time of the shared object; all tables of a class are collected when its
// type object is created.
#include <memory>
#include <span>
#include <vector>

#include "py.hpp"

namespace pelmor_py {

enum class ClassId { TransportNetwork, StreetNetwork };
inline constexpr int kClassCount = 2;

struct MethodTable {
  std::span<PyMethodDef> methods;
  std::span<PyGetSetDef> getters;
  MethodTable* next = nullptr;
};

// Lock-free push at the head of the class's list; call from a static initialiser.
bool register_table(ClassId cls, MethodTable& table) noexcept;

// All methods and getters registered for the class, each list ending with
// its sentinel.  The storage lives as long as the process.
std::span<PyMethodDef> collected_methods(ClassId cls);
std::span<PyGetSetDef> collected_getters(ClassId cls);

using FastKw = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
using NoArgs = PyObject* (*)(PyObject*, PyObject*);
using Getter = PyObject* (*)(PyObject*, void*);

inline PyMethodDef method_kw(const char* name, FastKw f, const char* doc) {
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f)), METH_FASTCALL | METH_KEYWORDS, doc};
}
inline PyMethodDef static_kw(const char* name, FastKw f, const char* doc) {
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f)),
          METH_FASTCALL | METH_KEYWORDS | METH_STATIC, doc};
}
inline PyMethodDef method_noargs(const char* name, NoArgs f, const char* doc) {
  return {name, f, METH_NOARGS, doc};
}
inline PyGetSetDef getter(const char* name, Getter f, const char* doc) {
  return {name, f, nullptr, doc, nullptr};
}

// Creates the heap type `qualified_name` ("_pelmor.X") whose instances are
// `size` bytes, with every method and getter registered for the class.
Ref make_class(const char* qualified_name, ClassId cls, int size, newfunc construct, destructor dealloc,
               const char* doc);

// tp_dealloc of an instance that holds a borrow flag `borrow` and owns the
// object behind its pointer member `Owned`.
template <class Instance, auto Owned>
void dealloc_owner(PyObject* self) {
  auto* obj = reinterpret_cast<Instance*>(self);
  delete (obj->*Owned);
  std::destroy_at(&obj->borrow);
  PyTypeObject* tp = Py_TYPE(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

}  // namespace pelmor_py
