#pragma once
// The TransportNetwork Python class: the object owning a network record, its
// type object and the borrowing helpers of its method bodies.
#include <memory>

#include "borrow.hpp"
#include "classes.hpp"
#include "pelmor_network/network.hpp"
#include "py.hpp"

namespace pelmor_py::network {

using pelmor_network::TransportNetwork;

struct PyNetwork {
  PyObject_HEAD
  BorrowFlag borrow;
  TransportNetwork* net;
};

// Creates the class (called once, by module creation).
Ref make_type();

// The created type object (borrowed), for building instances.
PyTypeObject* type();

// A new Python TransportNetwork owning `net`.
Ref wrap(std::unique_ptr<TransportNetwork> net);

inline PyNetwork& object_of(PyObject* self) { return *reinterpret_cast<PyNetwork*>(self); }

// The network borrowed shared (getters, queries) for the scope:
//   ReadAccess net(self); net->feed ...
// Fails with RuntimeError "Already mutably borrowed" while an installer runs.
class ReadAccess {
 public:
  explicit ReadAccess(PyObject* self) : borrow_(object_of(self).borrow), net_(object_of(self).net) {}
  const TransportNetwork& operator*() const { return *net_; }
  const TransportNetwork* operator->() const { return net_; }

 private:
  SharedBorrow borrow_;
  const TransportNetwork* net_;
};

// A getter or no-argument method whose body reads the network borrowed
// shared: Read(net) gives the result.
template <Ref (*Read)(const TransportNetwork&)>
PyObject* read_getter(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess net(self);
    return Read(*net);
  });
}
template <Ref (*Read)(const TransportNetwork&)>
PyObject* read_method(PyObject* self, PyObject*) {
  return read_getter<Read>(self, nullptr);
}

// The network borrowed exclusively (installers, precomputations) for the
// scope.  Fails with RuntimeError "Already borrowed" while any call holds it.
// Taking it makes the network forget the artifact file it was loaded from,
// whether the call then succeeds or not: its content may change from here on.
class WriteAccess {
 public:
  explicit WriteAccess(PyObject* self) : borrow_(object_of(self).borrow), net_(object_of(self).net) {
    net_->artifact_source.reset();
  }
  TransportNetwork& operator*() const { return *net_; }
  TransportNetwork* operator->() const { return net_; }

 private:
  ExclusiveBorrow borrow_;
  TransportNetwork* net_;
};

}  // namespace pelmor_py::network
