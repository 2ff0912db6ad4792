// The TransportNetwork class: its type object and the wrapping of a network
// record in a new instance.
#include "network.hpp"

#include <new>

#include "pelmor_core/invariant.hpp"

namespace pelmor_py::network {

namespace {

// Null until make_type runs; wrap checks for that.
PyTypeObject* g_type = nullptr;

constexpr const char* kClassDoc = "A routable public-transport network built from GTFS data.";

// Installed as tp_new, so calling TransportNetwork() raises TypeError; instances come only from
// wrap.
PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "No constructor defined for %s", _PyType_Name(type));
  return nullptr;
}

}  // namespace

// dealloc_owner is given &PyNetwork::net as the member the instance owns.
Ref make_type() {
  Ref t = make_class("_pelmor.TransportNetwork", ClassId::TransportNetwork, static_cast<int>(sizeof(PyNetwork)),
                     &no_constructor, &dealloc_owner<PyNetwork, &PyNetwork::net>, kClassDoc);
  g_type = reinterpret_cast<PyTypeObject*>(t.get());
  return t;
}

PyTypeObject* type() { return g_type; }

Ref wrap(std::unique_ptr<TransportNetwork> net) {
  PyTypeObject* tp = type();
  pelmor_core::check_invariant(tp != nullptr, "TransportNetwork type used before module creation");
  // The invariant is checked before allocating, so a use before module creation fails without
  // allocating anything.
  Ref obj = check(tp->tp_alloc(tp, 0));
  auto* o = reinterpret_cast<PyNetwork*>(obj.get());
  // The object's memory comes from tp_alloc, so BorrowFlag is constructed in place before any
  // borrow touches it.
  new (&o->borrow) BorrowFlag();
  // Ownership moves from the unique_ptr to the instance; the deallocator given in make_type is
  // then responsible for it.
  o->net = net.release();
  return obj;
}

}  // namespace pelmor_py::network
