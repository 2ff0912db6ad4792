// Read-only views of StreetNetwork: counts, stored coordinates and their
// bounds, per-slot car arrays, elevations and their provenance.
#include "pelmor_network/queries/street_views.hpp"
#include "street_views.hpp"
#include "streets.hpp"

namespace pelmor_py::streets {

namespace {

// A getter whose body reads the object borrowed shared.
template <Ref (*Read)(const StreetNetwork&)>
PyObject* read_getter(PyObject* self, void*) {
  // The shared borrow is held only while Read builds its Python value, and it is dropped before
  // the result leaves boundary.
  return boundary([&] {
    ReadAccess streets(self);
    return Read(*streets);
  });
}

// PyList_SET_ITEM takes over the reference released from each item and does no checking, so all n
// slots are filled in index order before the list is returned.
template <class T, class F>
Ref list_of(std::size_t n, F&& item) {
  Ref list = check(PyList_New(Py_ssize_t(n)));
  for (std::size_t i = 0; i < n; ++i) PyList_SET_ITEM(list.get(), Py_ssize_t(i), item(i).release());
  return list;
}

Ref vertex_count(const StreetNetwork& s) { return to_py(s.graph.vertex_count()); }

Ref edge_count(const StreetNetwork& s) { return to_py(s.graph.edge_count()); }

// Each tuple keeps the pair order that coordinate_degrees yields; the getter's docstring gives
// that order as (longitude, latitude).
Ref coordinates(const StreetNetwork& s) {
  const auto degrees = pelmor_network::queries::coordinate_degrees(s.graph);
  return list_of<Ref>(degrees.size(), [&](std::size_t i) { return tuple(degrees[i].first, degrees[i].second); });
}

Ref bounds(const StreetNetwork& s) { return coordinate_bounds(s.graph); }

Ref car_arrays(const StreetNetwork& s) { return car_attributes(s.graph); }

// An object with no elevation metadata gives None rather than an empty dict.
Ref elevation_metadata(const StreetNetwork& s) {
  return s.elevation_metadata ? elevation_dict(*s.elevation_metadata) : none();
}

// Index i lines up with index i of `_coordinates`, and each stored value is widened to a Python
// float; a graph with no elevation array gives None.
Ref coordinate_elevations(const StreetNetwork& s) {
  if (!s.graph.coordinate_elevations) return none();
  const auto& e = *s.graph.coordinate_elevations;
  return list_of<Ref>(e.size(), [&](std::size_t i) { return to_py(double(e[i])); });
}

// Every entry goes through read_getter, so each attribute read holds a shared borrow of the
// network while it converts.
PyGetSetDef kGetters[] = {
    getter("elevation_metadata", &read_getter<&elevation_metadata>,
           "The elevation provenance as a dict (source, sampling_interval, nodata_policy,\n"
           "coverage, inferred_edges), or None when the network carries no elevations."),
    getter("_coordinate_elevations", &read_getter<&coordinate_elevations>,
           "Internal: the per-coordinate elevations aligned with `_coordinates` (NaN where\n"
           "there is no data), or None when the network carries no elevations."),
    getter("_coordinates", &read_getter<&coordinates>,
           "The stored geometry coordinates as `(longitude, latitude)` degrees."),
    getter("_coordinate_bounds", &read_getter<&bounds>,
           "Internal: the bounding box of the stored coordinates as `(west, south, east, north)`\n"
           "degrees, or None for an empty geometry section; zone generators take a\n"
           "network's extent from it."),
    getter("_car_attributes", &read_getter<&car_arrays>,
           "Internal: the per-slot car arrays as `(speeds (km/h), junctions)`, or None without a car\n"
           "build."),
    getter("vertex_count", &read_getter<&vertex_count>, nullptr),
    getter("edge_count", &read_getter<&edge_count>, nullptr),
};
// This table has only getters and no methods.
MethodTable kTable{{}, kGetters};
// The initializer of kRegistered is what runs register_table, during this file's static
// initialization, and adds these getters to the StreetNetwork class.
const bool kRegistered = register_table(ClassId::StreetNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::streets
