// Street cost matrices of StreetNetwork: cost_matrix in long format, with
// WKB geometries and timed edge pieces on request.
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "numpy.hpp"
#include "pelmor_network/queries/street_queries.hpp"
#include "reports.hpp"
#include "street_modes.hpp"
#include "worker_pools.hpp"

namespace pelmor_py::streets {

namespace {

namespace queries = pelmor_network::queries;
using namespace params;

// Registers StreetNetwork.cost_matrix. The coordinates, mode, limits and flags become a
// StreetCostQuery, which runs with the lock released on a worker pool chosen from `workers`.
// cost_dict then moves the resulting columns into a dict of NumPy arrays. The geometries and
// street_edges flags both shape the query and decide which optional keys the dict gets. A failed
// table becomes an exception through or_raise.
constexpr auto kCostMatrix = method(
    "cost_matrix", kStreetOrigins, kStreetDestinations, kMode, kMaxSeconds, kSnapDistance, Required<bool>{"geometries"},
    kCarModel, NoneDefault<std::vector<double>>{"multipliers"}, Default<bool>{"street_edges", false}, kWorkers);

// Each piece becomes a three-element tuple (edge, share, seconds), kept in the order the table
// stores them.
Ref pieces_to_py(const std::vector<queries::TimedPiece>& pieces) {
  Ref list = check(PyList_New(Py_ssize_t(pieces.size())));
  for (std::size_t i = 0; i < pieces.size(); ++i)
    PyList_SET_ITEM(list.get(), Py_ssize_t(i), tuple(pieces[i].edge, pieces[i].share, pieces[i].seconds).release());
  return list;
}

// The long-format dict of the table.
Ref cost_dict(queries::StreetCostTable& t, bool geometries, bool street_edges) {
  // The table is taken by non-const reference because its columns are moved out. After this call
  // the table's vectors are left empty.
  Ref d = check(PyDict_New());
  set_item(d, "from", to_numpy(std::move(t.from)));
  set_item(d, "to", to_numpy(std::move(t.to)));
  set_item(d, "travel_time_s", to_numpy(std::move(t.travel_time)));
  set_item(d, "network_distance", to_numpy(std::move(t.network_distance)));
  set_item(d, "connector_distance", to_numpy(std::move(t.connector_distance)));
  // The "geometry" key is present only when requested. Each WKB byte vector is reinterpreted as
  // chars and copied into a Python bytes object.
  if (geometries) {
    Ref list = check(PyList_New(Py_ssize_t(t.geometry.size())));
    for (std::size_t i = 0; i < t.geometry.size(); ++i) {
      const auto& wkb = t.geometry[i];
      PyList_SET_ITEM(list.get(), Py_ssize_t(i),
                      bytes_to_py({reinterpret_cast<const char*>(wkb.data()), wkb.size()}).release());
    }
    set_item(d, "geometry", std::move(list));
  }
  // Likewise, "street_edges" is added only on request, as one list of piece tuples per table row.
  if (street_edges) {
    Ref list = check(PyList_New(Py_ssize_t(t.street_edges.size())));
    for (std::size_t i = 0; i < t.street_edges.size(); ++i)
      PyList_SET_ITEM(list.get(), Py_ssize_t(i), pieces_to_py(t.street_edges[i]).release());
    set_item(d, "street_edges", std::move(list));
  }
  // The unsnapped positions are always added, whichever flags are set.
  set_item(d, "unsnapped_from", to_numpy(std::move(t.unsnapped.from)));
  set_item(d, "unsnapped_to", to_numpy(std::move(t.unsnapped.to)));
  return d;
}

PyObject* cost_matrix(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kCostMatrix.parse(args, nargs, kwnames);
    ReadAccess s(self);
    // The binding order follows kCostMatrix. multipliers stays an optional, so None reaches the
    // query as an empty optional.
    auto [origins, destinations, mode, max_seconds, max_snap_distance, geometries, car_model, multipliers, street_edges,
          workers] = kCostMatrix.extract(a);
    const queries::StreetCostQuery query{lat_lons(origins),
                                         lat_lons(destinations),
                                         street_mode(std::move(mode), car_model),
                                         max_seconds,
                                         max_snap_distance,
                                         geometries,
                                         std::move(multipliers),
                                         street_edges};
    logging::QueryReports reports;
    // "cost_matrix" names the pool. A worker count of None selects the shared pool, as the
    // docstring states, and this call builds no pool of its own.
    auto table = released([&] {
      return queries::street_cost_matrix(*s, query, workers::pool_of("cost_matrix", workers), reports.reporting());
    });
    auto rows = or_raise(std::move(table));
    // The same flags that shaped the query are passed again, so the dict only looks for columns
    // the query was asked to fill.
    return cost_dict(rows, geometries, street_edges);
  });
}

const std::string kCostMatrixDoc = kCostMatrix.doc(
    "Street costs between coordinate sets under `mode`, in long format: one row\n"
    "per reachable (origin, destination) pair, ordered by origin then\n"
    "destination position.\n\n"
    "Coordinates are `(latitude, longitude)` in EPSG:4326. Returns a dict of\n"
    "equal-length columns \"from\", \"to\" (positions), \"travel_time_s\",\n"
    "\"network_distance\" (metres along the streets) and \"connector_distance\"\n"
    "(metres between the points and the streets), then the ascending positions\n"
    "\"unsnapped_from\" and \"unsnapped_to\" of the coordinates that did not snap.\n\n"
    "geometries : bool\n"
    "    Attach each row's shape as a little-endian WKB LineString under\n"
    "    \"geometry\". Without geometries a metres-only search runs, which never\n"
    "    assembles a shape; its numbers are identical to the reconstructed legs'.\n"
    "multipliers : list of float or None\n"
    "    Exposure objective: one multiplier per physical edge in the graph's\n"
    "    edge order (as `_street_edge_layer` lists them), each finite and at\n"
    "    least 1. Search and route choice use the weighted costs and\n"
    "    `max_seconds` bounds the weighted cost; the reported seconds are the\n"
    "    chosen route's true time.\n"
    "street_edges : bool\n"
    "    Attach the traversed edge pieces as lists of `(edge, share, seconds)`\n"
    "    under \"street_edges\".\n"
    "workers : int or None\n"
    "    Threads of a pool built for this call; None uses the shared pool.");

PyMethodDef kMethods[] = {kCostMatrix.def(&cost_matrix, kCostMatrixDoc)};
MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::StreetNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::streets
