#pragma once
// The StreetNetwork Python class: the object owning a street graph with its
// compiled-profile cache and elevation provenance, its type object and the
// borrowing helpers of its method bodies.
#include <memory>

#include "borrow.hpp"
#include "classes.hpp"
#include "pelmor_network/queries/street_graph.hpp"
#include "py.hpp"

namespace pelmor_py::streets {

// The graph with its compiled-profile cache and elevation provenance.
using StreetNetwork = pelmor_network::queries::StreetGraph;

struct PyStreetNetwork {
  PyObject_HEAD
  BorrowFlag borrow;
  StreetNetwork* streets;
};

// Creates the class (called once, by module creation).
Ref make_type();

// A new Python StreetNetwork owning `streets`.
Ref wrap(std::unique_ptr<StreetNetwork> streets);

inline PyStreetNetwork& object_of(PyObject* self) { return *reinterpret_cast<PyStreetNetwork*>(self); }

// The object borrowed shared for the scope: every method only reads it (the
// compiled-profile cache that queries extend guards itself), so any number of
// threads query one object at once.
class ReadAccess {
 public:
  explicit ReadAccess(PyObject* self) : borrow_(object_of(self).borrow), streets_(object_of(self).streets) {}
  const StreetNetwork& operator*() const { return *streets_; }
  const StreetNetwork* operator->() const { return streets_; }

 private:
  SharedBorrow borrow_;
  const StreetNetwork* streets_;
};

}  // namespace pelmor_py::streets
