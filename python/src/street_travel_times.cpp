// Street-only travel times and reach of StreetNetwork: travel_time,
// travel_time_matrix, _reached_vertices and the _street_edge_layer rows.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "numpy.hpp"
#include "pelmor_core/streets/products.hpp"
#include "pelmor_core/streets/profile_snap.hpp"
#include "street_modes.hpp"
#include "street_views.hpp"
#include "workers.hpp"

namespace pelmor_py::streets {

namespace {

namespace directed = pelmor_core::streets::directed;
using namespace params;

constexpr auto kTravelTime = method("travel_time", Required<LatLon>{"origin"}, Required<LatLon>{"destination"}, kMode,
                                    kMaxSeconds, kSnapDistance, kCarModel);

PyObject* travel_time(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kTravelTime.parse(args, nargs, kwnames);
    WriteAccess s(self);
    const auto [origin, destination, mode, max_seconds, max_snap_distance, car_model] = kTravelTime.extract(a);
    const auto& p = s->profiles.profile(compiled(*s, mode, car_model));
    const auto [olat, olon] = origin;
    const auto [dlat, dlon] = destination;
    const auto o = or_raise(snap_endpoint(*s, "origin", p, olat, olon, max_snap_distance));
    const auto d = or_raise(snap_endpoint(*s, "destination", p, dlat, dlon, max_snap_distance));
    if (olat == dlat && olon == dlon) return directed::millis_budget(max_seconds) ? to_py(0) : none();
    const auto seconds = directed::directed_travel_time(s->graph, o, d, p, max_seconds);
    return seconds ? to_py(*seconds) : none();
  });
}

constexpr auto kTravelTimeMatrix =
    method("travel_time_matrix", kOrigins, kDestinations, kMode, kMaxSeconds, kSnapDistance, kCarModel, kWorkers);

PyObject* travel_time_matrix(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kTravelTimeMatrix.parse(args, nargs, kwnames);
    WriteAccess s(self);
    const auto [origins, destinations, mode, max_seconds, max_snap_distance, car_model, workers] =
        kTravelTimeMatrix.extract(a);
    const auto& p = s->profiles.profile(compiled(*s, mode, car_model));
    const auto from = lat_lons(origins), to = lat_lons(destinations);
    directed::DirectedMatrix m;
    {
      NoGil released;
      workers::with_workers("travel_time_matrix", workers, [&] {
        logging::ProgressTicker ticker("street matrix", from.size());
        m = directed::directed_matrix_with_progress(s->graph, from, to, max_seconds, max_snap_distance, p,
                                                    ticker.callback());
      });
    }
    Ref result = check(PyDict_New());
    set_item(result, "matrix",
             to_numpy(std::move(m.cells), {static_cast<npy_intp>(from.size()), static_cast<npy_intp>(to.size())}));
    set_item(result, "unsnapped_from", to_numpy(std::move(m.unsnapped_origins)));
    set_item(result, "unsnapped_to", to_numpy(std::move(m.unsnapped_destinations)));
    return result;
  });
}

constexpr auto kReachedVertices =
    method("_reached_vertices", Required<LatLon>{"origin"}, kMode, Required<double>{"budget"},
           Required<std::string>{"axis"}, kSnapDistance, kCarModel);

PyObject* reached_vertices(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kReachedVertices.parse(args, nargs, kwnames);
    WriteAccess s(self);
    const auto [origin, mode, budget, axis, max_snap_distance, car_model] = kReachedVertices.extract(a);
    if (axis != "time" && axis != "distance")
      value_error("axis must be 'time' or 'distance', not " + debug_quote(axis));
    const auto& p = s->profiles.profile(compiled(*s, mode, car_model));
    const auto [lat, lon] = origin;
    std::vector<double> lats, lons, costs;
    {
      NoGil released;
      if (const auto snap = pelmor_core::streets::snap_for_profile(s->graph, p, lat, lon, max_snap_distance)) {
        const auto reached = axis == "time" ? directed::directed_reached_vertices(s->graph, *snap, p, budget)
                                            : directed::directed_reached_vertices_meters(s->graph, *snap, p, budget);
        const auto coordinates = s->graph.vertex_coordinates();
        for (const auto& [vertex, cost] : reached) {
          const auto [vlon, vlat] = coordinates[vertex];
          if (!std::isfinite(vlon) || !std::isfinite(vlat)) continue;
          lats.push_back(vlat);
          lons.push_back(vlon);
          costs.push_back(cost);
        }
      }
    }
    return tuple(to_numpy(std::move(lats)), to_numpy(std::move(lons)), to_numpy(std::move(costs)));
  });
}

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

const std::string kStreetEdgeLayerDoc =
    "_street_edge_layer($self)\n--\n\n"
    "Internal: one row per edge for drawing a street layer, `(xs, ys, length,\n"
    "highway, (forward, reverse))`: polyline coordinates, stored length, the\n"
    "highway-class code and the mode-permission bytes (None without street\n"
    "attributes), in the graph's edge order, the index space the searches and\n"
    "the `street_edges` provenance speak.";

PyMethodDef kMethods[] = {
    kReachedVertices.def(&reached_vertices, kReachedVerticesDoc),
    kTravelTimeMatrix.def(&travel_time_matrix, kTravelTimeMatrixDoc),
    method_noargs("_street_edge_layer", &street_edge_layer, kStreetEdgeLayerDoc.c_str()),
    kTravelTime.def(&travel_time, kTravelTimeDoc),
};
MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::StreetNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::streets
