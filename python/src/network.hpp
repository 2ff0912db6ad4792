#pragma once
// The TransportNetwork Python class: its object layout and type object.
#include <memory>

#include "classes.hpp"
#include "py.hpp"

namespace pelmor_py::network {

// The network state every query reads; filled by construction and loading.
struct TransportNetwork {};

struct PyNetwork {
  PyObject_HEAD
  BorrowFlag borrow;
  TransportNetwork* net;
};

// Creates the class (called once, by module creation).
Ref make_type();

// The created type object (borrowed), for building instances.
PyTypeObject* type();

}  // namespace pelmor_py::network
