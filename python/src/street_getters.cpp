// Read-only views of StreetNetwork: counts, stored coordinates and their
// bounds, per-slot car arrays, elevations and their provenance.
#include <cmath>
#include <limits>

#include "pelmor_core/streets/numeric.hpp"
#include "streets.hpp"

namespace pelmor_py::streets {

namespace {

using pelmor_core::streets::fixed_to_degrees;

Ref elevation_dict(const pelmor_core::streets::ElevationMeta& meta) {
  Ref d = check(PyDict_New());
  set_item(d, "source", to_py(meta.source));
  set_item(d, "sampling_interval", to_py(meta.sampling_interval));
  set_item(d, "nodata_policy", to_py(meta.nodata_policy));
  set_item(d, "coverage", to_py(meta.coverage));
  set_item(d, "inferred_edges", to_py(meta.inferred_edges));
  return d;
}

// A getter whose body reads the object borrowed shared.
template <Ref (*Read)(const StreetNetwork&)>
PyObject* read_getter(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess streets(self);
    return Read(*streets);
  });
}

template <class T, class F>
Ref list_of(std::size_t n, F&& item) {
  Ref list = check(PyList_New(Py_ssize_t(n)));
  for (std::size_t i = 0; i < n; ++i) PyList_SET_ITEM(list.get(), Py_ssize_t(i), item(i).release());
  return list;
}

Ref vertex_count(const StreetNetwork& s) { return to_py(s.graph.vertex_count()); }

Ref edge_count(const StreetNetwork& s) { return to_py(s.graph.edge_count()); }

Ref coordinates(const StreetNetwork& s) {
  const auto& a = s.graph.arrays;
  return list_of<Ref>(a.longitudes.size(), [&](std::size_t i) {
    return tuple(fixed_to_degrees(a.longitudes[i]), fixed_to_degrees(a.latitudes[i]));
  });
}

Ref coordinate_bounds(const StreetNetwork& s) {
  const auto& a = s.graph.arrays;
  if (a.longitudes.empty()) return none();
  constexpr double inf = std::numeric_limits<double>::infinity();
  double west = inf, south = inf, east = -inf, north = -inf;
  for (std::size_t i = 0; i < a.longitudes.size(); ++i) {
    const double lon = fixed_to_degrees(a.longitudes[i]), lat = fixed_to_degrees(a.latitudes[i]);
    west = std::fmin(west, lon);
    south = std::fmin(south, lat);
    east = std::fmax(east, lon);
    north = std::fmax(north, lat);
  }
  return tuple(west, south, east, north);
}

Ref car_attributes(const StreetNetwork& s) {
  if (!s.graph.car_attributes) return none();
  const auto& c = *s.graph.car_attributes;
  Ref speeds = list_of<Ref>(c.speeds.size(), [&](std::size_t i) { return to_py(double(c.speeds[i])); });
  const std::string_view junctions(reinterpret_cast<const char*>(c.junctions.data()), c.junctions.size());
  return tuple(std::move(speeds), bytes_to_py(junctions));
}

Ref elevation_metadata(const StreetNetwork& s) {
  return s.elevation_metadata ? elevation_dict(*s.elevation_metadata) : none();
}

Ref coordinate_elevations(const StreetNetwork& s) {
  if (!s.graph.coordinate_elevations) return none();
  const auto& e = *s.graph.coordinate_elevations;
  return list_of<Ref>(e.size(), [&](std::size_t i) { return to_py(double(e[i])); });
}

PyGetSetDef kGetters[] = {
    getter("elevation_metadata", &read_getter<&elevation_metadata>,
           "The elevation provenance as a dict (source, sampling_interval, nodata_policy,\n"
           "coverage, inferred_edges), or None when the network carries no elevations."),
    getter("_coordinate_elevations", &read_getter<&coordinate_elevations>,
           "Internal: the per-coordinate elevations aligned with `_coordinates` (NaN where\n"
           "there is no data), or None when the network carries no elevations."),
    getter("_coordinates", &read_getter<&coordinates>,
           "The stored geometry coordinates as `(longitude, latitude)` degrees."),
    getter("_coordinate_bounds", &read_getter<&coordinate_bounds>,
           "Internal: the bounding box of the stored coordinates as `(west, south, east, north)`\n"
           "degrees, or None for an empty geometry section; zone generators take a\n"
           "network's extent from it."),
    getter("_car_attributes", &read_getter<&car_attributes>,
           "Internal: the per-slot car arrays as `(speeds, junctions)`, or None without a car\n"
           "build."),
    getter("vertex_count", &read_getter<&vertex_count>, nullptr),
    getter("edge_count", &read_getter<&edge_count>, nullptr),
};
MethodTable kTable{{}, kGetters};
const bool kRegistered = register_table(ClassId::StreetNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::streets
