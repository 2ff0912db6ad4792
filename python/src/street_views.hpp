#pragma once
// Python forms of a street graph's stored data shared by the getters of
// StreetNetwork and TransportNetwork: elevation provenance, coordinate
// bounds, car arrays and the edge layer rows.
#include "pelmor_network/queries/street_graph.hpp"
#include "py.hpp"

namespace pelmor_py::streets {

// {"source", "sampling_interval", "nodata_policy", "coverage", "inferred_edges"} in this order.
Ref elevation_dict(const pelmor_core::streets::ElevationMeta& meta);

// (west, south, east, north) degrees over the stored coordinates; None without any.
Ref coordinate_bounds(const pelmor_core::streets::graph::StreetNetwork& g);

// (per-slot speeds as floats, per-slot junction codes as bytes); None without car arrays.
Ref car_attributes(const pelmor_core::streets::graph::StreetNetwork& g);

// One (xs, ys, length, highway or None, (forward, reverse) or None) per edge.
Ref edge_layer_rows(const pelmor_core::streets::graph::StreetNetwork& g);

}  // namespace pelmor_py::streets
