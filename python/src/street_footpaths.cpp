// The street_footpaths module function: the caller's arrays handed to the
// engine's footpath query with the interpreter lock released, the rows
// returned as four NumPy arrays.
#include "street_footpaths.hpp"

#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "numpy.hpp"
#include "params.hpp"
#include "pelmor_network/queries/street_footpaths.hpp"

namespace pelmor_py::streets {

namespace {

namespace queries = pelmor_network::queries;

using EdgeRecord = std::tuple<std::uint32_t, std::uint32_t, double>;
using LinkRecord = std::tuple<std::uint32_t, std::uint32_t, double, double>;

// Provides the `street_footpaths` module function. It copies the caller's edge and stop-link
// tuples into a StreetFootpathsQuery and runs the footpath query with the interpreter lock
// released. The resulting rows come back as a tuple of four NumPy arrays: from index, to index,
// seconds and meters. Unlike the class methods, it is exposed through street_footpaths_def instead
// of a registered method table.
constexpr auto kStreetFootpaths = params::module_function(
    "street_footpaths", params::Required<std::uint32_t>{"vertex_count"},
    params::Required<std::vector<EdgeRecord>>{"edges"},
    params::Required<std::vector<std::uint32_t>>{"coordinate_offsets"},
    params::Required<std::vector<double>>{"longitudes"}, params::Required<std::vector<double>>{"latitudes"},
    params::Required<std::vector<LinkRecord>>{"stop_links"}, params::Required<double>{"walking_speed"},
    params::Required<double>{"max_seconds"});

PyObject* street_footpaths(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    // Parsed and extracted in one expression. The Args object is a temporary that lives only to
    // the end of this statement, which is why the values are bound by value.
    auto [vertex_count, edge_records, offsets, longitudes, latitudes, link_records, walking_speed, max_seconds] =
        kStreetFootpaths.extract(kStreetFootpaths.parse(args, nargs, kwnames));
    // The edges and stop_links slots start empty and are filled from the tuples below. Arrays that
    // already match the query's types are moved in as they are.
    queries::StreetFootpathsQuery query{vertex_count,         {}, std::move(offsets), std::move(longitudes),
                                        std::move(latitudes), {}, walking_speed,      max_seconds};
    query.edges.reserve(edge_records.size());
    for (const auto& [from, to, length] : edge_records) query.edges.push_back(queries::InputEdge{from, to, length});
    query.stop_links.reserve(link_records.size());
    // Each stop link is (position, edge, fraction, connector). Position indexes the caller's
    // stop-id list, and the returned from and to indices refer back to those positions.
    for (const auto& [position, edge, fraction, connector] : link_records)
      query.stop_links.push_back(queries::StopLink{position, edge, fraction, connector});

    // The query is moved into the engine call, so it must not be used after this line.
    auto result = released([&] { return queries::street_footpaths(std::move(query)); });
    auto rows = or_raise(std::move(result));
    // Tuple order is from_index, to_index, seconds, meters.
    return tuple(to_numpy(std::move(rows.from_index)), to_numpy(std::move(rows.to_index)),
                 to_numpy(std::move(rows.seconds)), to_numpy(std::move(rows.meters)));
  });
}

const std::string kStreetFootpathsDoc = kStreetFootpaths.doc(
    "The walking footpaths of a street payload: every within-cutoff walk\n"
    "between the linked stops, from the core's bounded street search run in\n"
    "parallel over stops. `stop_links` are `(position, edge, fraction,\n"
    "connector)` records whose positions index the caller's stop-id list,\n"
    "and the returned `from_index` / `to_index` are those positions;\n"
    "seconds round up, meters are the exact street-path length, self-walks\n"
    "are dropped, and the edges come sorted by `(from, to)`. The payload is\n"
    "the `set_street_network` one. `walking_speed` is in metres per second\n"
    "(1.2 is a brisk walk; the query methods take km/h), `max_seconds` the\n"
    "longest walk in seconds.");

}  // namespace

PyMethodDef& street_footpaths_def() {
  // A function-local static builds the PyMethodDef once on first use and returns the same object
  // on every later call.
  static PyMethodDef def = kStreetFootpaths.def(&street_footpaths, kStreetFootpathsDoc);
  return def;
}

}  // namespace pelmor_py::streets
