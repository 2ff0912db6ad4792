// Python forms of a street graph's stored data shared by the getters of both
// classes.
#include "street_views.hpp"

#include <string_view>

#include "pelmor_network/queries/street_views.hpp"

namespace pelmor_py::streets {

namespace queries = pelmor_network::queries;

// Each field is converted on its own, and a failed conversion raises before the dict is returned.
Ref elevation_dict(const pelmor_core::streets::ElevationMeta& meta) {
  Ref d = check(PyDict_New());
  set_item(d, "source", to_py(meta.source));
  set_item(d, "sampling_interval", to_py(meta.sampling_interval));
  set_item(d, "nodata_policy", to_py(meta.nodata_policy));
  set_item(d, "coverage", to_py(meta.coverage));
  set_item(d, "inferred_edges", to_py(meta.inferred_edges));
  return d;
}

// An empty geometry section gives no bounds, which becomes None rather than a tuple.
Ref coordinate_bounds(const pelmor_core::streets::graph::StreetNetwork& g) {
  const auto b = queries::coordinate_bounds(g);
  return b ? tuple(b->west, b->south, b->east, b->north) : none();
}

// Speeds are widened to Python floats one slot at a time, while the junction codes are passed as
// their raw bytes. Both arrays are indexed by slot.
Ref car_attributes(const pelmor_core::streets::graph::StreetNetwork& g) {
  if (!g.car_attributes) return none();
  const auto& c = *g.car_attributes;
  Ref speeds = check(PyList_New(Py_ssize_t(c.speeds.size())));
  for (std::size_t i = 0; i < c.speeds.size(); ++i)
    PyList_SET_ITEM(speeds.get(), Py_ssize_t(i), to_py(double(c.speeds[i])).release());
  const std::string_view junctions(reinterpret_cast<const char*>(c.junctions.data()), c.junctions.size());
  return tuple(std::move(speeds), bytes_to_py(junctions));
}

// Highway codes and permission bytes are widened to unsigned so they convert as Python ints; a
// missing value becomes None for that row alone, not for the whole list.
Ref edge_layer_rows(const pelmor_core::streets::graph::StreetNetwork& g) {
  const auto rows = queries::edge_rows(g);
  Ref out = check(PyList_New(Py_ssize_t(rows.size())));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    Ref highway = r.highway ? to_py(unsigned(*r.highway)) : none();
    Ref permissions = r.permissions ? tuple(unsigned(r.permissions->first), unsigned(r.permissions->second)) : none();
    PyList_SET_ITEM(out.get(), Py_ssize_t(i),
                    tuple(float_list(r.xs), float_list(r.ys), r.length, std::move(highway), std::move(permissions))
                        .release());
  }
  return out;
}

}  // namespace pelmor_py::streets
