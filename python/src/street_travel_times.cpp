// Street-only travel times and reach of StreetNetwork: travel_time,
// travel_time_matrix, _reached_vertices and the _street_edge_layer rows.
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "numpy.hpp"
#include "pelmor_network/queries/street_queries.hpp"
#include "reports.hpp"
#include "street_modes.hpp"
#include "street_views.hpp"
#include "worker_pools.hpp"

namespace pelmor_py::streets {

namespace {

namespace queries = pelmor_network::queries;
using namespace params;

// TupleLatLon accepts only a Python tuple of exactly two floats, so a list or an array row for
// origin or destination is refused during extract.
constexpr auto kTravelTime = method("travel_time", Required<TupleLatLon>{"origin"},
                                    Required<TupleLatLon>{"destination"}, kMode, kMaxSeconds, kSnapDistance, kCarModel);

// The network is borrowed before the arguments are extracted, and the query runs with plain C++
// values inside released.
PyObject* travel_time(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kTravelTime.parse(args, nargs, kwnames);
    ReadAccess s(self);
    auto [origin, destination, mode, max_seconds, max_snap_distance, car_model] = kTravelTime.extract(a);
    // street_mode folds the mode name and the optional car model into one engine record, and
    // lat_lon turns each checked tuple into an engine point.
    const queries::StreetTravelTimeQuery query{lat_lon(origin), lat_lon(destination),
                                               street_mode(std::move(mode), car_model), max_seconds, max_snap_distance};
    auto seconds = released([&] { return queries::street_travel_time(*s, query); });
    // An unsnappable coordinate is an engine error and raises here, while an unreachable
    // destination is a successful empty result.
    const auto shown = or_raise(std::move(seconds));
    // A value present means whole seconds; an empty value, meaning not reachable within
    // max_seconds, becomes None.
    return shown ? to_py(*shown) : none();
  });
}

// kWorkers sets the thread count of the pool built for this call; all the other arguments match
// travel_time, but with lists of points.
constexpr auto kTravelTimeMatrix = method("travel_time_matrix", kStreetOrigins, kStreetDestinations, kMode, kMaxSeconds,
                                          kSnapDistance, kCarModel, kWorkers);

PyObject* travel_time_matrix(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kTravelTimeMatrix.parse(args, nargs, kwnames);
    ReadAccess s(self);
    auto [origins, destinations, mode, max_seconds, max_snap_distance, car_model, workers] =
        kTravelTimeMatrix.extract(a);
    const queries::StreetMatrixQuery query{lat_lons(origins), lat_lons(destinations),
                                           street_mode(std::move(mode), car_model), max_seconds, max_snap_distance};
    // reports lives outside released and stays alive for the whole engine call, so the query can
    // report into it through reporting().
    logging::QueryReports reports;
    auto result = released([&] {
      // pool_of builds the worker pool named for this method, using the workers argument; the
      // engine runs one search per origin on that pool.
      return queries::street_travel_time_matrix(*s, query, workers::pool_of("travel_time_matrix", workers),
                                                reports.reporting());
    });
    auto m = or_raise(std::move(result));
    Ref d = check(PyDict_New());
    // cells is moved into a 2-D array whose shape is the origin and destination counts. For
    // example, 3 origins and 2 destinations give 6 cells shaped (3, 2), row-major by origin.
    set_item(d, "matrix", to_numpy(std::move(m.cells), {npy_intp(m.origins), npy_intp(m.destinations)}));
    // Points that failed to snap do not raise here as they do in travel_time; their positions are
    // returned in these two index arrays.
    set_item(d, "unsnapped_from", to_numpy(std::move(m.unsnapped.from)));
    set_item(d, "unsnapped_to", to_numpy(std::move(m.unsnapped.to)));
    return d;
  });
}

// axis picks the budget's unit: per the docstring, "time" means seconds and "distance" means
// street metres.
constexpr auto kReachedVertices =
    method("_reached_vertices", Required<TupleLatLon>{"origin"}, kMode, Required<double>{"budget"},
           Required<std::string>{"axis"}, kSnapDistance, kCarModel);

PyObject* reached_vertices(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kReachedVertices.parse(args, nargs, kwnames);
    ReadAccess s(self);
    auto [origin, mode, budget, axis, max_snap_distance, car_model] = kReachedVertices.extract(a);
    const queries::ReachedVerticesQuery query{lat_lon(origin), street_mode(std::move(mode), car_model), budget,
                                              std::move(axis), max_snap_distance};
    auto result = released([&] { return queries::street_reached_vertices(*s, query); });
    auto reached = or_raise(std::move(result));
    // The three arrays line up by index, giving one latitude, longitude and cost per reached
    // vertex.
    return tuple(to_numpy(std::move(reached.latitudes)), to_numpy(std::move(reached.longitudes)),
                 to_numpy(std::move(reached.costs)));
  });
}

// This is a no-argument method, so its second parameter is ignored; the rows are built under a
// shared borrow without releasing the interpreter lock.
PyObject* street_edge_layer(PyObject* self, PyObject*) {
  return boundary([&] {
    ReadAccess s(self);
    return edge_layer_rows(s->graph);
  });
}

const std::string kTravelTimeDoc = kTravelTime.doc(
    "The travel time in whole seconds from `origin` to `destination` under\n"
    "`mode`, or `None` when the destination is not reachable within\n"
    "`max_seconds`.\n\n"
    "Coordinates are `(latitude, longitude)` in EPSG:4326. A coordinate that does\n"
    "not snap to a street the mode may use within `max_snap_distance` metres\n"
    "raises `ValueError`: unreachable and unsnappable are different answers.");
const std::string kTravelTimeMatrixDoc = kTravelTimeMatrix.doc(
    "The origins x destinations travel-time matrix under `mode`, in whole\n"
    "seconds with the largest u32 value (4294967295) for unreachable, together\n"
    "with the index lists of the coordinates that did not snap, "
    "matching the dict the transit point matrices return.\n\n"
    "Coordinates are `(latitude, longitude)` in EPSG:4326. Returns a dict with\n"
    "\"matrix\" (uint32, shape (len(origins), len(destinations))),\n"
    "\"unsnapped_from\" and \"unsnapped_to\" (ascending uint32 positions).\n"
    "One search per origin runs on the worker pool with the interpreter lock\n"
    "released; `workers` sets the threads of a pool built for this call.");
const std::string kReachedVerticesDoc = kReachedVertices.doc(
    "Internal: the street vertices `mode` reaches from `origin` as\n"
    "`(latitudes, longitudes, costs)` arrays, bounded by `budget` on the chosen\n"
    "`axis` (seconds for `\"time\"`, street metres for `\"distance\"`). A street catchment's target universe.");

// method_noargs has no parameter spec to generate a signature from, so the "$self" line and the
// "--" separator are written by hand. The string is declared at namespace scope before kMethods so
// its c_str() pointer stays valid for as long as the table uses it.
const std::string kStreetEdgeLayerDoc =
    "_street_edge_layer($self)\n--\n\n"
    "Internal: one row per edge for drawing a street layer, `(xs, ys, length,\n"
    "highway, (forward, reverse))`: polyline coordinates, stored length, the\n"
    "highway-class code and the mode-permission bytes (None without street\n"
    "attributes), in the graph's edge order, the index space the searches and\n"
    "the `street_edges` provenance speak.";

// The order of entries here does not affect how Python looks the methods up by name.
PyMethodDef kMethods[] = {
    kReachedVertices.def(&reached_vertices, kReachedVerticesDoc),
    kTravelTimeMatrix.def(&travel_time_matrix, kTravelTimeMatrixDoc),
    method_noargs("_street_edge_layer", &street_edge_layer, kStreetEdgeLayerDoc.c_str()),
    kTravelTime.def(&travel_time, kTravelTimeDoc),
};
// This table has only methods; StreetNetwork's getters are registered through a separate table.
MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::StreetNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::streets
