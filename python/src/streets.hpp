#pragma once
// The StreetNetwork Python class: the object owning a street graph with its
// compiled-profile cache and elevation provenance, its type object and the
// borrowing helpers of its method bodies.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "borrow.hpp"
#include "classes.hpp"
#include "pelmor_core/streets/elevation.hpp"
#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/streets/modes.hpp"
#include "py.hpp"

namespace pelmor_py::streets {

// The artifact file an object was loaded from.
struct ArtifactSource {
  std::string path;
  std::uint32_t checksums[2] = {0, 0};
};

struct StreetNetwork {
  pelmor_core::streets::graph::StreetNetwork graph;
  pelmor_core::streets::modes::ProfileCache profiles;
  std::optional<ArtifactSource> artifact_source;
  std::optional<pelmor_core::streets::ElevationMeta> elevation_metadata;
  std::uint64_t streets_bytes_read = 0;
};

struct PyStreetNetwork {
  PyObject_HEAD
  BorrowFlag borrow;
  StreetNetwork* streets;
};

// Creates the class (called once, by module creation).
Ref make_type();

inline PyStreetNetwork& object_of(PyObject* self) { return *reinterpret_cast<PyStreetNetwork*>(self); }

// The object borrowed shared (getters, the edge layer) for the scope.
class ReadAccess {
 public:
  explicit ReadAccess(PyObject* self) : borrow_(object_of(self).borrow), streets_(object_of(self).streets) {}
  const StreetNetwork& operator*() const { return *streets_; }
  const StreetNetwork* operator->() const { return streets_; }

 private:
  SharedBorrow borrow_;
  const StreetNetwork* streets_;
};

// The object borrowed exclusively (street queries, which may extend the
// profile cache) for the scope.
class WriteAccess {
 public:
  explicit WriteAccess(PyObject* self) : borrow_(object_of(self).borrow), streets_(object_of(self).streets) {}
  StreetNetwork& operator*() const { return *streets_; }
  StreetNetwork* operator->() const { return streets_; }

 private:
  ExclusiveBorrow borrow_;
  StreetNetwork* streets_;
};

}  // namespace pelmor_py::streets
