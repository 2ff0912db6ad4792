// The street_footpaths module function: a transient walking graph built from
// the caller's arrays, the footpath search over its linked stops with the
// interpreter lock released, the rows returned as four NumPy arrays.
#include "street_footpaths.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "numpy.hpp"
#include "params.hpp"
#include "pelmor_core/streets/footpaths.hpp"
#include "pelmor_core/streets/graph.hpp"

namespace pelmor_py::streets {

namespace {

using pelmor_core::streets::FootpathRow;
using pelmor_core::streets::graph::InputEdge;
using pelmor_core::streets::graph::StopLink;

using EdgeRecord = std::tuple<std::uint32_t, std::uint32_t, double>;
using LinkRecord = std::tuple<std::uint32_t, std::uint32_t, double, double>;

constexpr auto kStreetFootpaths = params::module_function(
    "street_footpaths", params::Required<std::uint32_t>{"vertex_count"},
    params::Required<std::vector<EdgeRecord>>{"edges"},
    params::Required<std::vector<std::uint32_t>>{"coordinate_offsets"},
    params::Required<std::vector<double>>{"longitudes"}, params::Required<std::vector<double>>{"latitudes"},
    params::Required<std::vector<LinkRecord>>{"stop_links"}, params::Required<double>{"walking_speed"},
    params::Required<double>{"max_seconds"});

// The stop count the links make: the largest position plus one.
std::uint32_t linked_stop_count(const std::vector<LinkRecord>& links) {
  std::uint32_t count = 0;
  for (const auto& link : links) {
    const std::uint32_t position = std::get<0>(link);
    if (position == std::numeric_limits<std::uint32_t>::max()) value_error("stop link position out of range");
    count = std::max(count, position + 1);
  }
  return count;
}

PyObject* street_footpaths(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const auto [vertex_count, edge_records, offsets, longitudes, latitudes, link_records, walking_speed,
                max_seconds] = kStreetFootpaths.extract(kStreetFootpaths.parse(args, nargs, kwnames));
    if (!std::isfinite(walking_speed) || walking_speed <= 0.0)
      value_error("walking_speed must be a positive, finite number");
    if (!std::isfinite(max_seconds) || max_seconds < 0.0)
      value_error("max_seconds must be a non-negative, finite number");
    if (max_seconds > 4294967295.0) value_error("max_seconds overflows the router clock; narrow it");
    const std::uint32_t stop_count = linked_stop_count(link_records);

    std::vector<InputEdge> edges;
    edges.reserve(edge_records.size());
    for (const auto& [from, to, length] : edge_records) edges.push_back(InputEdge{from, to, length});
    std::vector<StopLink> links;
    links.reserve(link_records.size());
    for (const auto& [position, edge, fraction, connector] : link_records)
      links.push_back(StopLink{position, edge, fraction, connector});

    std::vector<FootpathRow> rows;
    std::optional<std::string> failure;
    {
      NoGil released;
      auto graph = pelmor_core::streets::graph::build_network({.vertex_count = vertex_count,
                                                               .stop_count = stop_count,
                                                               .edges = edges,
                                                               .coordinate_offsets = offsets,
                                                               .longitudes = longitudes,
                                                               .latitudes = latitudes,
                                                               .stop_links = std::move(links),
                                                               .attributes = nullptr,
                                                               .elevations = std::nullopt});
      if (graph)
        rows = pelmor_core::streets::stop_transfers(*graph, walking_speed, max_seconds);
      else
        failure = graph.error().message();
    }
    if (failure) value_error(*failure);

    std::vector<std::uint32_t> from_index(rows.size()), to_index(rows.size()), seconds(rows.size());
    std::vector<double> meters(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      from_index[i] = rows[i].from.value;
      to_index[i] = rows[i].to.value;
      seconds[i] = rows[i].seconds;
      meters[i] = rows[i].meters;
    }
    return tuple(to_numpy(std::move(from_index)), to_numpy(std::move(to_index)), to_numpy(std::move(seconds)),
                 to_numpy(std::move(meters)));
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
    "the `set_street_network` one.");

}  // namespace

PyMethodDef& street_footpaths_def() {
  static PyMethodDef def = kStreetFootpaths.def(&street_footpaths, kStreetFootpathsDoc);
  return def;
}

}  // namespace pelmor_py::streets
