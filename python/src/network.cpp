// The TransportNetwork class: its type object and the wrapping of a network
// record in a new instance.
#include "network.hpp"

#include <new>

#include "pelmor_core/invariant.hpp"

namespace pelmor_py::network {

namespace {

PyTypeObject* g_type = nullptr;

constexpr const char* kClassDoc = "A routable public-transport network built from GTFS data.";

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "No constructor defined for %s", _PyType_Name(type));
  return nullptr;
}

void dealloc(PyObject* self) {
  auto* obj = reinterpret_cast<PyNetwork*>(self);
  delete obj->net;
  obj->borrow.~BorrowFlag();
  PyTypeObject* tp = Py_TYPE(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

}  // namespace

Ref make_type() {
  PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc)},
      {Py_tp_doc, const_cast<char*>(kClassDoc)},
      {Py_tp_methods, collected_methods(ClassId::TransportNetwork).data()},
      {Py_tp_getset, collected_getters(ClassId::TransportNetwork).data()},
      {0, nullptr},
  };
  PyType_Spec spec{"_pelmor.TransportNetwork", static_cast<int>(sizeof(PyNetwork)), 0, Py_TPFLAGS_DEFAULT, slots};
  Ref t = check(PyType_FromSpec(&spec));
  g_type = reinterpret_cast<PyTypeObject*>(t.get());
  return t;
}

PyTypeObject* type() { return g_type; }

Ref wrap(std::unique_ptr<TransportNetwork> net) {
  PyTypeObject* tp = type();
  pelmor_core::check_invariant(tp != nullptr, "TransportNetwork type used before module creation");
  Ref obj = check(tp->tp_alloc(tp, 0));
  auto* o = reinterpret_cast<PyNetwork*>(obj.get());
  new (&o->borrow) BorrowFlag();
  o->net = net.release();
  return obj;
}

}  // namespace pelmor_py::network
