// Catchment fields of TransportNetwork: _catchment_walk_field,
// _catchment_directed_field and _arrive_by_catchment_walk_field.
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "network.hpp"
#include "numpy.hpp"
#include "params.hpp"
#include "pelmor_network/queries/catchment_fields.hpp"
#include "worker_pools.hpp"

namespace pelmor_py::catchment_fields {

namespace {

namespace queries = pelmor_network::queries;
using network::ReadAccess;
using namespace params;

using Point = std::tuple<double, double>;
using CostRow = std::tuple<std::uint32_t, double>;
using SeedRow = std::tuple<std::uint32_t, double, std::uint32_t, double>;

// Descriptors shared by the three field methods; every one of them is required.
constexpr Required<Point> kOrigin{"origin"};
constexpr Required<double> kWalkingSpeedMps{"walking_speed"};
constexpr Required<double> kCutoff{"cutoff_seconds"};
constexpr Required<double> kSnapDistance{"max_snap_distance"};

// The origin tuple is read as (latitude, longitude), in that order.
std::pair<double, double> lat_lon(const Point& p) { return {std::get<0>(p), std::get<1>(p)}; }

// Copies (stop index, seconds) rows into StopCost values in the given order. Duplicates and an
// empty list pass through as they are.
std::vector<queries::StopCost> stop_costs(const std::vector<CostRow>& rows) {
  std::vector<queries::StopCost> out;
  out.reserve(rows.size());
  for (const auto& [stop, seconds] : rows) out.push_back({stop, seconds});
  return out;
}

// (latitudes, longitudes, seconds) as three float64 arrays.
Ref field_arrays(queries::CatchmentField&& field) {
  return tuple(to_numpy(std::move(field.latitudes)), to_numpy(std::move(field.longitudes)),
               to_numpy(std::move(field.seconds)));
}

// Per the doc, stop_costs rows are (stop index, seconds) and walking_speed is in metres per
// second.
constexpr auto kWalkField = method("_catchment_walk_field", kOrigin, Required<std::vector<CostRow>>{"stop_costs"},
                                   kWalkingSpeedMps, kCutoff, kSnapDistance);

PyObject* catchment_walk_field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kWalkField.parse(args, nargs, kwnames);
    // The network is borrowed before extraction, and the rows are turned into StopCost before
    // released. The search body therefore only reads C++ values that are already built.
    ReadAccess net(self);
    const auto [origin, costs, walking_speed, cutoff_seconds, max_snap_distance] = kWalkField.extract(a);
    const auto listed = stop_costs(costs);
    auto result = released([&] {
      return queries::catchment_walk_field(*net, lat_lon(origin), listed, walking_speed, cutoff_seconds,
                                           max_snap_distance);
    });
    return field_arrays(or_raise(std::move(result)));
  });
}

constexpr auto kDirectedField =
    method("_catchment_directed_field", kOrigin, Required<std::vector<CostRow>>{"stop_costs"},
           Required<std::string>{"mode"}, kCutoff, kSnapDistance);

PyObject* catchment_directed_field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kDirectedField.parse(args, nargs, kwnames);
    ReadAccess net(self);
    const auto [origin, costs, mode, cutoff_seconds, max_snap_distance] = kDirectedField.extract(a);
    const auto listed = stop_costs(costs);
    auto result = released([&] {
      // mode is passed on as the raw string, without any checking here.
      return queries::catchment_directed_field(*net, lat_lon(origin), listed, mode, cutoff_seconds, max_snap_distance);
    });
    return field_arrays(or_raise(std::move(result)));
  });
}

constexpr auto kArriveByField =
    method("_arrive_by_catchment_walk_field", kOrigin, Required<std::vector<SeedRow>>{"stop_seeds"}, kWalkingSpeedMps,
           kCutoff, kSnapDistance, kWorkers);

PyObject* arrive_by_catchment_walk_field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kArriveByField.parse(args, nargs, kwnames);
    ReadAccess net(self);
    const auto [origin, rows, walking_speed, cutoff_seconds, max_snap_distance, workers] = kArriveByField.extract(a);
    // Each (stop index, key, rides, slack) row becomes a StopSeed in the same field order. So (7,
    // 900.0, 2, 60.0) seeds stop 7 with key 900 s, 2 rides and 60 s of slack; per the doc, a
    // vertex this seed wins reports max(900 - 60, 0) = 840 s.
    std::vector<queries::StopSeed> seeds;
    seeds.reserve(rows.size());
    for (const auto& [stop, key, rides, slack] : rows) seeds.push_back({stop, key, rides, slack});
    // Only the arrive-by field takes a worker pool, picked from workers under its own name.
    auto result = released([&] {
      return queries::arrive_by_catchment_walk_field(*net, lat_lon(origin), seeds, walking_speed, cutoff_seconds,
                                                     max_snap_distance,
                                                     workers::pool_of("arrive_by_catchment_walk_field", workers));
    });
    return field_arrays(or_raise(std::move(result)));
  });
}

const std::string kWalkFieldDoc = kWalkField.doc(
    "Internal: the door-to-door walking field of a catchment: every street\n"
    "vertex within `cutoff_seconds` of the origin (0 s) or of a stop's\n"
    "links (at the stop's seconds, `(stop index, seconds)`), walking at\n"
    "`walking_speed` metres per second. Returns (latitudes, longitudes,\n"
    "seconds) as float64 arrays.");
const std::string kDirectedFieldDoc = kDirectedField.doc(
    "Internal: the catchment field of a street `mode` on the multimodal\n"
    "graph under its profile, in whole milliseconds: from the origin's\n"
    "snap to an edge the mode may use and each stop's first link serving\n"
    "the mode. Returns (latitudes, longitudes, seconds).");
const std::string kArriveByFieldDoc = kArriveByField.doc(
    "Internal: the arrive-by walking field towards the destination point\n"
    "`origin`, seeded by stops as `(stop index, key, rides, slack)`; per\n"
    "vertex the smallest key, then fewer rides, then the larger slack,\n"
    "reported as its own duration max(key - slack, 0). Returns\n"
    "(latitudes, longitudes, durations).");

PyMethodDef kMethods[] = {
    kDirectedField.def(&catchment_directed_field, kDirectedFieldDoc),
    kWalkField.def(&catchment_walk_field, kWalkFieldDoc),
    kArriveByField.def(&arrive_by_catchment_walk_field, kArriveByFieldDoc),
};
MethodTable kTable{kMethods, {}};
// kTable is defined just above, so it is constructed before register_table receives it during
// static initialisation.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::catchment_fields
