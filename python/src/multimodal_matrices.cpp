// TransportNetwork._car_park_drive_seconds and _multimodal_direct_matrix:
// street-only answers on the multimodal graph for the street policies.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/multimodal_matrices.hpp"
#include "street_modes.hpp"
#include "worker_pools.hpp"

namespace pelmor_py::network {

namespace {

namespace queries = pelmor_network::queries;
using namespace params;
using pelmor_py::streets::CarModel;
using pelmor_py::streets::kDestinations;
using pelmor_py::streets::kOrigins;
using pelmor_py::streets::lat_lons;
using pelmor_py::streets::LatLon;

// `car_model` must be passed but may be None; `facilities` is converted to a list of LatLon.
constexpr auto kCarParkDrive =
    method("_car_park_drive_seconds", Required<double>{"latitude"}, Required<double>{"longitude"},
           Required<std::vector<LatLon>>{"facilities"}, Required<std::optional<CarModel>>{"car_model"},
           Required<double>{"max_seconds"}, Required<double>{"max_snap_distance"}, Required<bool>{"geometries"});

// Builds the query with no car model, then fills one in only when `car_model` is not None, taking
// the car model from street_mode("car", ...). Returns a list with one entry per facility row: None
// for a missing row, else a 4-tuple.
PyObject* car_park_drive_seconds(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kCarParkDrive.parse(args, nargs, kwnames);
    auto [latitude, longitude, facilities, car_model, max_seconds, max_snap_distance, geometries] =
        kCarParkDrive.extract(a);
    queries::CarParkQuery query{{latitude, longitude}, lat_lons(facilities), std::nullopt,
                                max_seconds,           max_snap_distance,    geometries};
    if (car_model) query.car_model = pelmor_py::streets::street_mode("car", car_model).car_model;
    // The borrow is taken after argument conversion, so argument errors never touch the borrow
    // flag.
    ReadAccess net(self);
    const auto rows = or_raise(released([&] { return queries::car_park_drive_seconds(*net, query); }));
    // PyList_New leaves the slots empty; every slot is filled below before the list is returned,
    // and PyList_SET_ITEM takes over the released reference.
    Ref out = check(PyList_New(Py_ssize_t(rows.size())));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      Ref item = none();
      if (const auto& r = rows[i]) {
        Ref geometry =
            r->geometry
                ? bytes_to_py(std::string_view(reinterpret_cast<const char*>(r->geometry->data()), r->geometry->size()))
                : none();
        item = tuple(r->seconds, r->network_m, r->connector_m, std::move(geometry));
      }
      PyList_SET_ITEM(out.get(), Py_ssize_t(i), item.release());
    }
    return out;
  });
}

// kWorkers selects the pool that runs the origins in parallel.
constexpr auto kDirectMatrix = method("_multimodal_direct_matrix", kOrigins, kDestinations,
                                      Required<std::string>{"mode"}, Required<double>{"max_seconds"}, kWorkers);

Ref index_list(const std::vector<std::uint32_t>& positions) {
  Ref out = check(PyList_New(Py_ssize_t(positions.size())));
  for (std::size_t i = 0; i < positions.size(); ++i)
    PyList_SET_ITEM(out.get(), Py_ssize_t(i), to_py(positions[i]).release());
  return out;
}

// Runs the matrix inside released on the "multimodal_direct_matrix" worker pool, then builds one
// list per origin with an int or None per destination, followed by the two unsnapped-position
// lists.
PyObject* multimodal_direct_matrix(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kDirectMatrix.parse(args, nargs, kwnames);
    auto [origins, destinations, mode, max_seconds, workers] = kDirectMatrix.extract(a);
    const queries::MultimodalMatrixQuery query{lat_lons(origins), lat_lons(destinations), std::move(mode), max_seconds};
    ReadAccess net(self);
    auto m = or_raise(released([&] {
      return queries::multimodal_direct_matrix(*net, query, workers::pool_of("multimodal_direct_matrix", workers));
    }));
    const std::size_t rows = query.origins.size(), columns = query.destinations.size();
    // A matrix repeats few distinct seconds: each is made into an int once
    // and shared by its cells.
    const double limit = query.max_seconds;  // no cell exceeds it; NaN and infinity keep the cap
    // One cache slot per second from 0 to the limit: a limit of 600 gives 601 slots. A negative,
    // NaN or infinite limit, or one of 65535 or more, gives 65536 slots.
    std::vector<Ref> ints(limit >= 0.0 && limit < 65535.0 ? std::size_t(limit) + 1 : 65536);
    const auto seconds = [&](std::uint32_t v) {
      // A value past the cache gets a fresh int. A cached value is made once; each cell then
      // borrows its own reference while the cache keeps one.
      if (v >= ints.size()) return to_py(v);
      if (!ints[v]) ints[v] = to_py(v);
      return Ref::borrow(ints[v].get());
    };
    Ref out = check(PyList_New(Py_ssize_t(rows)));
    for (std::size_t i = 0; i < rows; ++i) {
      Ref row = check(PyList_New(Py_ssize_t(columns)));
      for (std::size_t j = 0; j < columns; ++j) {
        // An empty optional becomes None in the row.
        const auto cell = m.seconds(i, j);
        PyList_SET_ITEM(row.get(), Py_ssize_t(j), (cell ? seconds(*cell) : none()).release());
      }
      PyList_SET_ITEM(out.get(), Py_ssize_t(i), row.release());
    }
    // The unsnapped positions come from the matrix result, and each is converted to an int.
    return tuple(std::move(out), index_list(m.unsnapped_origins), index_list(m.unsnapped_destinations));
  });
}

const std::string kCarParkDriveDoc = kCarParkDrive.doc(
    "Car drives on the multimodal street graph from a coordinate to each\n"
    "car-park facility, one search for all: per facility None (beyond\n"
    "``max_seconds``, unreachable by car, or not snapped within\n"
    "``max_snap_distance``) or ``(seconds, network_meters,\n"
    "connector_meters, geometry)``, the geometry a WKB LineString with\n"
    "``geometries``, else None. A facility on the coordinate itself is\n"
    "``(0, 0.0, 0.0, ...)``. ``car_model`` is None or the six-member delay\n"
    "model. Internal.");
const std::string kDirectMatrixDoc = kDirectMatrix.doc(
    "Door-to-door seconds of one street mode (not the car) on the multimodal\n"
    "street graph, every point snapped within 1600 m, origins in parallel.\n\n"
    "Returns ``(rows, unsnapped_origins, unsnapped_destinations)``: one list\n"
    "per origin with an int or None per destination, and the ascending\n"
    "positions of the points that did not snap. Internal.");

PyMethodDef kMethods[] = {
    kCarParkDrive.def(&car_park_drive_seconds, kCarParkDriveDoc),
    kDirectMatrix.def(&multimodal_direct_matrix, kDirectMatrixDoc),
};

MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::network
