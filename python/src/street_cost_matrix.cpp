// Street cost matrices of StreetNetwork: cost_matrix in long format, with
// WKB geometries and timed edge pieces on request.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "numpy.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_core/streets/cost_rows.hpp"
#include "street_modes.hpp"
#include "workers.hpp"

namespace pelmor_py::streets {

namespace {

namespace directed = pelmor_core::streets::directed;
namespace profile = pelmor_core::streets::profile;
using pelmor_core::memory::ResultBuffer;
using namespace params;

constexpr auto kCostMatrix =
    method("cost_matrix", kOrigins, kDestinations, kMode, kMaxSeconds, kSnapDistance, Required<bool>{"geometries"},
           kCarModel, NoneDefault<std::vector<double>>{"multipliers"}, Default<bool>{"street_edges", false}, kWorkers);

// Positions of the absent snaps, ascending.
std::vector<std::uint32_t> unsnapped(const std::vector<std::optional<pelmor_core::streets::Snap>>& snaps) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < snaps.size(); ++i)
    if (!snaps[i]) out.push_back(static_cast<std::uint32_t>(i));
  return out;
}

Ref pieces_to_py(const std::vector<directed::TimedPiece>& pieces) {
  Ref list = check(PyList_New(Py_ssize_t(pieces.size())));
  for (std::size_t i = 0; i < pieces.size(); ++i)
    PyList_SET_ITEM(list.get(), Py_ssize_t(i), tuple(pieces[i].edge, pieces[i].share, pieces[i].seconds).release());
  return list;
}

// The long-format dict of the rows, cells by origin then destination.
Ref cost_dict(directed::CostRows& rows, bool geometries, bool street_edges) {
  std::size_t count = 0;
  for (const auto& row : rows.rows)
    count += std::size_t(std::ranges::count_if(row, [](const auto& cell) { return cell.has_value(); }));
  auto from = ResultBuffer<std::uint32_t>::uninitialised(count), to = ResultBuffer<std::uint32_t>::uninitialised(count),
       seconds = ResultBuffer<std::uint32_t>::uninitialised(count);
  auto network = ResultBuffer<double>::uninitialised(count), connector = ResultBuffer<double>::uninitialised(count);
  Ref geometry_list = check(PyList_New(0));
  Ref edge_list = check(PyList_New(0));
  std::size_t k = 0;
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    for (std::size_t j = 0; j < rows.rows[i].size(); ++j) {
      const auto& cell = rows.rows[i][j];
      if (!cell) continue;
      from.data()[k] = static_cast<std::uint32_t>(i);
      to.data()[k] = static_cast<std::uint32_t>(j);
      seconds.data()[k] = cell->travel_time_s;
      network.data()[k] = cell->network_distance;
      connector.data()[k] = cell->connector_distance;
      ++k;
      if (cell->geometry) {
        const auto wkb = pelmor_core::geometry::wkb_line_string(*cell->geometry);
        append(geometry_list, bytes_to_py({reinterpret_cast<const char*>(wkb.data()), wkb.size()}));
      }
      if (street_edges) append(edge_list, pieces_to_py(cell->street_edges));
    }
    decltype(rows.rows)::value_type().swap(rows.rows[i]);
  }
  Ref d = check(PyDict_New());
  set_item(d, "from", to_numpy(std::move(from)));
  set_item(d, "to", to_numpy(std::move(to)));
  set_item(d, "travel_time_s", to_numpy(std::move(seconds)));
  set_item(d, "network_distance", to_numpy(std::move(network)));
  set_item(d, "connector_distance", to_numpy(std::move(connector)));
  if (geometries) set_item(d, "geometry", std::move(geometry_list));
  if (street_edges) set_item(d, "street_edges", std::move(edge_list));
  set_item(d, "unsnapped_from", to_numpy(unsnapped(rows.origin_snaps)));
  set_item(d, "unsnapped_to", to_numpy(unsnapped(rows.destination_snaps)));
  return d;
}

PyObject* cost_matrix(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kCostMatrix.parse(args, nargs, kwnames);
    WriteAccess s(self);
    const auto [origins, destinations, mode, max_seconds, max_snap_distance, geometries, car_model, multipliers,
                street_edges, workers] = kCostMatrix.extract(a);
    const auto& p = s->profiles.profile(compiled(*s, mode, car_model));
    std::optional<profile::CompiledStreetProfile> weighted;
    if (multipliers) {
      if (auto ok = pelmor_core::streets::modes::check_edge_multipliers(*multipliers, s->graph.edge_count()); !ok)
        value_error(profile::message(ok.error()));
      auto w = profile::weighted(p, *multipliers, s->graph.arrays.slot_edges);
      if (!w) value_error(profile::message(w.error()));
      weighted.emplace(std::move(*w));
    }
    const directed::CostRequest request{&p, weighted ? &*weighted : &p, max_seconds, max_snap_distance, geometries,
                                        street_edges};
    const auto from = lat_lons(origins), to = lat_lons(destinations);
    directed::CostRows rows;
    {
      NoGil released;
      rows = workers::with_workers("cost_matrix", workers, [&] {
        logging::ProgressTicker ticker("street matrix", from.size());
        return directed::street_cost_rows(s->graph, from, to, request, ticker.callback());
      });
    }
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
