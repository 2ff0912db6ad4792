// Walking answers of TransportNetwork on its walking street network, without
// transit: the stops reached from one coordinate, direct walking matrices and
// the stops reached from many coordinates.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "journeys.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/network_walking.hpp"
#include "street_modes.hpp"

namespace pelmor_py::network {

namespace {

namespace queries = pelmor_network::queries;
using namespace params;
using pelmor_py::streets::kDestinations;
using pelmor_py::streets::kOrigins;
using pelmor_py::streets::lat_lons;
using pelmor_py::streets::LatLon;

// ---- access_stops -------------------------------------------------------------

constexpr auto kAccessStops = method("access_stops", Required<double>{"lat"}, Required<double>{"lon"}, kWalkingSpeed,
                                     kMaxWalkingTime, kMaxSnapDistance);

// Parses and extracts the arguments, takes read access to the network, and runs the access-stop
// query inside released. A refused result is raised through or_raise before any dict is built, so
// the caller gets either the whole stop-to-seconds dict or an exception from boundary.
PyObject* access_stops(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kAccessStops.parse(args, nargs, kwnames);
    const auto [lat, lon, speed_kmph, max_walking_time, max_snap_distance] = kAccessStops.extract(a);
    // The read access lives until the lambda given to boundary returns, so *net stays valid both
    // during the query and while the result is turned into Python objects.
    ReadAccess net(self);
    auto times = released([&] {
      return queries::access_stops(*net, lat, lon, {speed_kmph, max_walking_time, max_snap_distance});
    });
    return journeys::stop_times_dict(or_raise(std::move(times)));
  });
}

// ---- _walk_matrix -------------------------------------------------------------

constexpr auto kWalkMatrix =
    method("_walk_matrix", kOrigins, kDestinations, kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance);

// Builds the query from both coordinate lists and runs it in released, then copies the rows into a
// list of lists. For 2 origins and 3 destinations the answer is 2 lists of 3 cells, each None or
// (seconds, meters).
PyObject* walk_matrix(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kWalkMatrix.parse(args, nargs, kwnames);
    const auto [origins, destinations, speed_kmph, max_walking_time, max_snap_distance] = kWalkMatrix.extract(a);
    ReadAccess net(self);
    const queries::WalkMatrixQuery query{
        lat_lons(origins), lat_lons(destinations), {speed_kmph, max_walking_time, max_snap_distance}};
    const auto rows = or_raise(released([&] { return queries::walk_matrix(*net, query); }));
    // PyList_New leaves every slot empty. If a later check throws, Ref still frees the partly
    // filled list, because CPython lists tolerate empty slots on deallocation.
    Ref out = check(PyList_New(Py_ssize_t(rows.size())));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      Ref row = check(PyList_New(Py_ssize_t(rows[i].size())));
      for (std::size_t j = 0; j < rows[i].size(); ++j) {
        const auto& cell = rows[i][j];
        // PyList_SET_ITEM steals the reference, so release() hands ownership of the cell's tuple
        // or None to the row instead of dropping it.
        PyList_SET_ITEM(row.get(), Py_ssize_t(j), (cell ? tuple(cell->seconds, cell->meters) : none()).release());
      }
      // The row's ownership moves into the outer list only after all of its cells are set.
      PyList_SET_ITEM(out.get(), Py_ssize_t(i), row.release());
    }
    return out;
  });
}

// ---- _link_walking_stops ------------------------------------------------------

constexpr auto kLinkWalkingStops = method("_link_walking_stops", Required<std::vector<LatLon>>{"points"},
                                          kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance);

// Finds, per input point, the stops reachable on foot, keeping the point order. The output list
// has one entry per point: None when the query gives nothing for it, else a list of (stop,
// seconds, meters) tuples.
PyObject* link_walking_stops(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kLinkWalkingStops.parse(args, nargs, kwnames);
    const auto [points, speed_kmph, max_walking_time, max_snap_distance] = kLinkWalkingStops.extract(a);
    ReadAccess net(self);
    const auto coordinates = lat_lons(points);
    const auto links = or_raise(released([&] {
      return queries::link_walking_stops(*net, coordinates, {speed_kmph, max_walking_time, max_snap_distance});
    }));
    Ref out = check(PyList_New(Py_ssize_t(links.size())));
    for (std::size_t i = 0; i < links.size(); ++i) {
      // Starts as None and is replaced by a list only when the query produced links for this
      // point; either way it fills slot i.
      Ref item = none();
      if (links[i]) {
        item = check(PyList_New(Py_ssize_t(links[i]->size())));
        for (std::size_t k = 0; k < links[i]->size(); ++k) {
          const auto& [stop, seconds, meters] = (*links[i])[k];
          PyList_SET_ITEM(item.get(), Py_ssize_t(k), tuple(stop, seconds, meters).release());
        }
      }
      PyList_SET_ITEM(out.get(), Py_ssize_t(i), item.release());
    }
    return out;
  });
}

// ---- table ---------------------------------------------------------------------

const std::string kAccessStopsDoc = kAccessStops.doc(
    "Walking seconds from a coordinate to every stop reachable on foot.\n\n"
    "The coordinate is snapped to the walking street network within\n"
    "``max_snap_distance`` meters; returns a dict from stop id to whole\n"
    "seconds, stops beyond ``max_walking_time`` left out. Raises ValueError\n"
    "when no street network is installed (set_street_network) or the\n"
    "coordinate does not snap.");
const std::string kWalkMatrixDoc = kWalkMatrix.doc(
    "Direct walking times between two coordinate lists: one row per origin,\n"
    "one cell per destination, each None (a point that does not snap, or a\n"
    "walk beyond ``max_walking_time``) or ``(seconds, meters)``. Internal.");
const std::string kLinkWalkingStopsDoc = kLinkWalkingStops.doc(
    "The stops reachable on foot from each point: per point None when it does\n"
    "not snap to the walking network, else a list of ``(stop_id, seconds,\n"
    "meters)``. Walking is undirected, so the lists serve access and egress\n"
    "alike. Internal.");

// One entry per method, each pairing its C function with the docstring built from its parameter
// spec.
PyMethodDef kMethods[] = {
    kAccessStops.def(&access_stops, kAccessStopsDoc),
    kWalkMatrix.def(&walk_matrix, kWalkMatrixDoc),
    kLinkWalkingStops.def(&link_walking_stops, kLinkWalkingStopsDoc),
};

// The second member is left empty; only the methods are supplied.
MethodTable kTable{kMethods, {}};
// kRegistered is never read here. Initializing it is what makes register_table run when this
// file's statics are initialized.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::network
