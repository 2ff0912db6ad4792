// Geometry layers of TransportNetwork: the installers of per-trip cumulative
// distances and leg geometries, the trips per distance tier and the
// per-route line components of the package's route layer.
#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "args.hpp"
#include "errors.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_network/geometry_layers.hpp"
#include "pelmor_network/queries/installers.hpp"
#include "pelmor_network/route_lines.hpp"

namespace pelmor_py::network {

namespace {

namespace geo = pelmor_core::geometry;

using DistanceEntry = std::tuple<std::string, std::vector<double>, std::string>;
using PolylineEntry = std::tuple<std::vector<double>, std::vector<double>, std::vector<double>>;
using PositionEntry = std::tuple<std::string, std::uint32_t, std::vector<double>>;

// ---- set_trip_distances --------------------------------------------------------

constexpr auto kSetTripDistances =
    params::method("set_trip_distances", params::Required<std::vector<DistanceEntry>>{"distances"});

// Builds one TripDistanceRow per Python tuple and installs the whole batch with a single installer
// call; whatever that call returns is passed to or_raise, and the Python caller gets None.
PyObject* set_trip_distances(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kSetTripDistances.parse(args, nargs, kwnames);
    // The structured binding takes the values in the order the parameters are declared in
    // kSetTripDistances, so adding a parameter means changing both places.
    auto [distances] = kSetTripDistances.extract(a);
    // Write access is taken only after the arguments have been parsed and extracted, so a
    // malformed argument is rejected before the network is touched.
    WriteAccess net(self);

    std::vector<pelmor_network::TripDistanceRow> rows;
    rows.reserve(distances.size());
    // Each tuple is moved out because `distances` is a local copy that is not read again. Rows
    // keep the input order, so three tuples give three rows in the same order.
    for (auto& [trip_id, meters, provenance] : distances)
      rows.push_back({std::move(trip_id), std::move(meters), std::move(provenance)});
    // No row is checked here; whether the distances are non-decreasing, whether the tier names are
    // known and whether the trips are covered is left to the installer.
    or_raise(pelmor_network::queries::set_trip_distances(*net, rows));
    // The multi-criteria precomputations made from the old distances are dropped here once they exist.
    return none();
  });
}

// ---- set_leg_geometries --------------------------------------------------------

constexpr auto kSetLegGeometries =
    params::method("set_leg_geometries", params::Required<std::vector<PolylineEntry>>{"polylines"},
                   params::Required<std::vector<PositionEntry>>{"trips"});

// Takes two lists that depend on each other: trip rows refer to polylines by their position in the
// first list, and both vectors go to the installer together.
PyObject* set_leg_geometries(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kSetLegGeometries.parse(args, nargs, kwnames);
    auto [polyline_entries, trip_entries] = kSetLegGeometries.extract(a);
    WriteAccess net(self);

    std::vector<geo::Polyline> polylines;
    polylines.reserve(polyline_entries.size());
    // The polylines are appended in list order, so the i-th Python entry becomes polylines[i],
    // which is the index a trip row's `polyline` value names.
    for (auto& [lons, lats, measures] : polyline_entries)
      polylines.push_back(geo::Polyline{std::move(lons), std::move(lats), std::move(measures)});

    std::vector<pelmor_network::TripPositionRow> rows;
    rows.reserve(trip_entries.size());
    // The polyline index is copied unchanged and is not range-checked here. For example, ("t1", 2,
    // [0.0, 150.0]) points at the third polyline and places two stops at measures 0 and 150 along
    // it.
    for (auto& [trip_id, polyline, positions] : trip_entries)
      rows.push_back({std::move(trip_id), polyline, std::move(positions)});
    // The vectors are handed over together because a trip row is meaningful only against this same
    // polyline vector.
    or_raise(pelmor_network::queries::set_leg_geometries(*net, polylines, rows));
    return none();
  });
}

// ---- distance_provenance_counts ------------------------------------------------

PyObject* distance_provenance_counts(PyObject* self, void*) {
  // A getter that builds a fresh dict on each read, from the tier counts computed by
  // distance_tier_counts.
  return boundary([&] {
    ReadAccess net(self);
    Ref counts = check(PyDict_New());
    // Tiers in the order they first occur, so the dict reads like the trips.
    for (const auto& [tier, count] : pelmor_network::distance_tier_counts(*net)) {
      // The tier name is copied into a std::string so that set_item gets a null-terminated key
      // through c_str().
      const std::string name(geo::provenance_name(tier));
      // The count is widened to unsigned long long to select the integer overload of to_py.
      set_item(counts, name.c_str(), to_py(static_cast<unsigned long long>(count)));
    }
    // If distance_tier_counts yields nothing, the loop never runs and an empty dict is returned.
    return counts;
  });
}

// ---- _route_geometries ---------------------------------------------------------

PyObject* route_geometries(PyObject* self, PyObject*) {
  return boundary([&] {
    ReadAccess net(self);
    // route_lines is computed once, and its outer index r becomes the index of the returned Python
    // list.
    const auto routes = pelmor_network::route_lines(*net);
    // The list is created with routes.size() empty slots, and the loop below fills each of them
    // exactly once.
    Ref out = check(PyList_New(Py_ssize_t(routes.size())));
    for (std::size_t r = 0; r < routes.size(); ++r) {
      // A route whose line vector is empty still gets a slot, holding an empty component list.
      Ref components = check(PyList_New(0));
      for (const auto& line : routes[r])
        append(components, tuple(line.mask, float_list(line.longitudes()), float_list(line.latitudes())));
      // PyList_SET_ITEM takes over the reference without increasing it, so the Ref is released
      // instead of being decremented when it goes out of scope.
      PyList_SET_ITEM(out.get(), Py_ssize_t(r), components.release());
    }
    return out;
  });
}

// ---- table ---------------------------------------------------------------------

const std::string kSetTripDistancesDoc = kSetTripDistances.doc(
    "Install per-trip cumulative travel distances.\n\n"
    "``distances`` is a list of ``(trip_id, cumulative_meters, provenance)``\n"
    "tuples: the cumulative distance in meters at every stop of the trip,\n"
    "non-decreasing, and the distance tier (\"shape_dist\", \"shape_linref\",\n"
    "\"osm_relation\", \"map_matched\" or \"crow_fly\"). Rows for trips absent\n"
    "from the timetable (for example quarantined ones) are ignored; every\n"
    "timetable trip must be covered. Replaces earlier distances and drops\n"
    "the McULTRA shortcuts and the multi-criteria TBTR transfer set.");
// The docstrings are namespace-scope std::strings, so they outlive the method table that refers to
// them.
const std::string kSetLegGeometriesDoc = kSetLegGeometries.doc(
    "Install per-trip leg geometries.\n\n"
    "``polylines`` is a list of ``(longitudes, latitudes, measures)`` lists:\n"
    "EPSG:4326 coordinates with a non-decreasing measure at every vertex\n"
    "(for example cumulative meters). ``trips`` is a list of\n"
    "``(trip_id, polyline_index, stop_positions)`` tuples: the measure along\n"
    "the polyline at which each stop of the trip lies. Rows for trips absent\n"
    "from the timetable (for example quarantined ones) are ignored; every\n"
    "timetable trip must be covered. Replaces earlier leg geometries.");

// Binds the Python-facing names to the functions above. The `_route_geometries` entry takes no
// arguments.
PyMethodDef kMethods[] = {
    kSetTripDistances.def(&set_trip_distances, kSetTripDistancesDoc),
    kSetLegGeometries.def(&set_leg_geometries, kSetLegGeometriesDoc),
    method_noargs("_route_geometries", &route_geometries,
                  "_route_geometries($self)\n--\n\n"
                  "Per-route geometry components for ``routes_gdf``, aligned with\n"
                  "``routes``' order. Each component is ``(tier_mask, longitudes,\n"
                  "latitudes)``: mask 1 marks a real shape line, 2 the straight chain of\n"
                  "a pattern's stops, 3 both. Internal."),
};

// A read-only property: the table gives a getter and no setter.
PyGetSetDef kGetters[] = {
    getter("distance_provenance_counts", &distance_provenance_counts,
           "Number of trips per distance-provenance tier, empty before\n"
           "``set_trip_distances``: a dict from tier name to trip count."),
};

MethodTable kTable{kMethods, kGetters};
// Registration happens during static initialisation of this translation unit. Keeping the result
// in kRegistered makes the call run without any other code naming it.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::network
