// The StreetNetwork class: its type object and its constructor from street
// arrays.
#include "streets.hpp"

#include "pelmor_core/invariant.hpp"

#include <new>
#include <tuple>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "params.hpp"
#include "street_arrays.hpp"

namespace pelmor_py::streets {

namespace {

using namespace params;

// The constructor reuses the module-function parameter machinery under the name "StreetNetwork",
// and its array arguments are bundled by multimodal_arrays before the graph is built.
const auto kConstructor =
    module_function("StreetNetwork", kVertexCount, kEdges, kCoordinateOffsets, kLongitudes, kLatitudes, kEdgeHighway,
                    kEdgeSurface, kEdgeSmoothness, kEdgeFlags, kAccessForward, kAccessReverse, kFacilityForward,
                    kFacilityReverse, kCoordinateElevations, kElevationMetadata, kCarAttributes);

// The class docstring is taken from this spec's doc, so it includes the constructor's parameter
// list.
const std::string kClassDoc = kConstructor.doc("A routable street network built from an OpenStreetMap extract.");

// The constructor's arguments in vectorcall form: positional items, then the
// keyword values with their names.
Args constructor_args(PyObject* args, PyObject* kwargs) {
  // items holds the positional arguments first, then the keyword values in dict order. The k-th
  // name in names matches items[nargs + k], which is the vectorcall layout that parse expects.
  std::vector<PyObject*> items;
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  for (Py_ssize_t i = 0; i < nargs; ++i) items.push_back(PyTuple_GET_ITEM(args, i));
  Ref names;
  // With no keyword arguments, names stays empty and parse receives a null names tuple.
  if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
    names = check(PyTuple_New(PyDict_GET_SIZE(kwargs)));
    Py_ssize_t pos = 0, k = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      // PyTuple_SET_ITEM takes over one reference, but PyDict_Next only lends the key, so a new
      // reference is taken first.
      PyTuple_SET_ITEM(names.get(), k++, Ref::borrow(key).release());
      items.push_back(value);
    }
  }
  // nargs counts only the positional items; the keyword values after them are counted by the
  // length of names.
  return kConstructor.parse(items.data(), nargs, names.get());
}

// make_type sets this pointer once, and wrap reads it to allocate objects of the same type.
PyTypeObject* g_type = nullptr;

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return boundary([&] {
    const Args a = constructor_args(args, kwargs);
    // The graph is built before any Python object exists. If tp_alloc then fails, owned still
    // holds the graph and frees it.
    auto owned = std::make_unique<StreetNetwork>(
        or_raise(pelmor_network::queries::build_street_graph(multimodal_arrays(kConstructor.extract(a)))));
    Ref obj = check(type->tp_alloc(type, 0));
    auto* o = reinterpret_cast<PyStreetNetwork*>(obj.get());
    // tp_alloc returns raw memory, so the borrow flag is constructed in place before any
    // ReadAccess can read it.
    new (&o->borrow) BorrowFlag();
    // Ownership moves from owned to the object here; dealloc_owner is the deleter registered for
    // the streets member.
    o->streets = owned.release();
    return obj;
  });
}

}  // namespace

// The type is built with construct as its constructor and dealloc_owner as its deallocator, and it
// is recorded in g_type for wrap.
Ref make_type() {
  Ref t = make_class("_pelmor.StreetNetwork", ClassId::StreetNetwork, static_cast<int>(sizeof(PyStreetNetwork)),
                     &construct, &dealloc_owner<PyStreetNetwork, &PyStreetNetwork::streets>, kClassDoc.c_str());
  g_type = reinterpret_cast<PyTypeObject*>(t.get());
  return t;
}

// wrap does the same allocation steps as construct, but for a network built in C++. make_type must
// have run first, which check_invariant enforces.
Ref wrap(std::unique_ptr<StreetNetwork> streets) {
  pelmor_core::check_invariant(g_type != nullptr, "StreetNetwork type used before module creation");
  // If allocation fails here, the unique_ptr streets still owns the network and frees it when the
  // exception leaves this function.
  Ref obj = check(g_type->tp_alloc(g_type, 0));
  auto* o = reinterpret_cast<PyStreetNetwork*>(obj.get());
  new (&o->borrow) BorrowFlag();
  o->streets = streets.release();
  return obj;
}

}  // namespace pelmor_py::streets
