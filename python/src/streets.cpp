// The StreetNetwork class: its type object and its constructor from street
// arrays.
#include "streets.hpp"

#include <new>
#include <tuple>
#include <utility>
#include <vector>

#include "params.hpp"
#include "pelmor_core/streets/multimodal.hpp"

namespace pelmor_py::streets {

namespace {

namespace core = pelmor_core::streets;
using namespace params;

using EdgeTuple = std::tuple<std::uint32_t, std::uint32_t, double>;
using MetaTuple = std::tuple<std::string, double, std::string, double, std::uint32_t>;
using CarTuple =
    std::tuple<std::vector<float>, std::vector<float>, std::vector<std::uint8_t>, std::vector<std::uint8_t>>;

const auto kConstructor = module_function(
    "StreetNetwork", Required<std::uint32_t>{"vertex_count"}, Required<std::vector<EdgeTuple>>{"edges"},
    Required<std::vector<std::uint32_t>>{"coordinate_offsets"}, Required<std::vector<double>>{"longitudes"},
    Required<std::vector<double>>{"latitudes"}, Required<std::vector<std::uint8_t>>{"edge_highway"},
    Required<std::vector<std::uint8_t>>{"edge_surface"}, Required<std::vector<std::uint8_t>>{"edge_smoothness"},
    Required<std::vector<std::uint16_t>>{"edge_flags"}, Required<std::vector<std::uint8_t>>{"access_forward"},
    Required<std::vector<std::uint8_t>>{"access_reverse"}, Required<std::vector<std::uint8_t>>{"facility_forward"},
    Required<std::vector<std::uint8_t>>{"facility_reverse"}, NoneDefault<std::vector<float>>{"coordinate_elevations"},
    NoneDefault<MetaTuple>{"elevation_metadata"}, NoneDefault<CarTuple>{"car_attributes"});

const std::string kClassDoc = kConstructor.doc("A routable street network built from an OpenStreetMap extract.");

// The constructor's arguments in vectorcall form: positional items, then the
// keyword values with their names.
Args constructor_args(PyObject* args, PyObject* kwargs) {
  std::vector<PyObject*> items;
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  for (Py_ssize_t i = 0; i < nargs; ++i) items.push_back(PyTuple_GET_ITEM(args, i));
  Ref names;
  if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
    names = check(PyTuple_New(PyDict_GET_SIZE(kwargs)));
    Py_ssize_t pos = 0, k = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      PyTuple_SET_ITEM(names.get(), k++, Ref::borrow(key).release());
      items.push_back(value);
    }
  }
  return kConstructor.parse(items.data(), nargs, names.get());
}

core::MultimodalArrays converted_arrays(const Args& a) {
  auto [vertex_count, edges, offsets, longitudes, latitudes, highway, surface, smoothness, flags, access_forward,
        access_reverse, facility_forward, facility_reverse, elevations, meta, car] = kConstructor.extract(a);
  core::MultimodalArrays out;
  out.vertex_count = vertex_count;
  out.edges.reserve(edges.size());
  for (const auto& [from, to, length] : edges) out.edges.push_back({from, to, length});
  out.coordinate_offsets = std::move(offsets);
  out.longitudes = std::move(longitudes);
  out.latitudes = std::move(latitudes);
  out.edge_highway = std::move(highway);
  out.edge_surface = std::move(surface);
  out.edge_smoothness = std::move(smoothness);
  out.edge_flags = std::move(flags);
  out.access_forward = std::move(access_forward);
  out.access_reverse = std::move(access_reverse);
  out.facility_forward = std::move(facility_forward);
  out.facility_reverse = std::move(facility_reverse);
  out.coordinate_elevations = std::move(elevations);
  if (meta) {
    auto& [source, interval, policy, coverage, inferred] = *meta;
    out.elevation_metadata = core::ElevationMeta{std::move(source), interval, std::move(policy), coverage, inferred};
  }
  if (car) {
    auto& [speeds_forward, speeds_reverse, junctions_forward, junctions_reverse] = *car;
    out.car = core::CarArrays{std::move(speeds_forward), std::move(speeds_reverse), std::move(junctions_forward),
                              std::move(junctions_reverse)};
  }
  return out;
}

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return boundary([&] {
    const Args a = constructor_args(args, kwargs);
    auto built = core::build_multimodal_core(converted_arrays(a));
    if (!built) value_error(built.error().message());
    auto owned = std::make_unique<StreetNetwork>();
    owned->graph = std::move(built->graph);
    owned->elevation_metadata = std::move(built->elevation_metadata);
    Ref obj = check(type->tp_alloc(type, 0));
    auto* o = reinterpret_cast<PyStreetNetwork*>(obj.get());
    new (&o->borrow) BorrowFlag();
    o->streets = owned.release();
    return obj;
  });
}

}  // namespace

Ref make_type() {
  return make_class("_pelmor.StreetNetwork", ClassId::StreetNetwork, static_cast<int>(sizeof(PyStreetNetwork)),
                    &construct, &dealloc_owner<PyStreetNetwork, &PyStreetNetwork::streets>, kClassDoc.c_str());
}

}  // namespace pelmor_py::streets
