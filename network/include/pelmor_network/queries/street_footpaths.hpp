#pragma once
// The walking footpaths between the stops linked to a street payload, from a
// graph built for the one query.
#include <cstdint>
#include <vector>

#include "pelmor_network/engine.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_core/streets/graph.hpp"

namespace pelmor_network::queries {

using streets::graph::InputEdge;
using streets::graph::StopLink;

// A street payload as the caller gives it: links name stops by position in
// the caller's list.
struct StreetFootpathsQuery {
  std::uint32_t vertex_count = 0;
  std::vector<InputEdge> edges;
  std::vector<std::uint32_t> coordinate_offsets;
  std::vector<double> longitudes;
  std::vector<double> latitudes;
  std::vector<StopLink> stop_links;
  double walking_speed = 0.0;
  double max_seconds = 0.0;
};

// One column per field, one row per footpath, sorted by (from, to).
struct StreetFootpaths {
  std::vector<std::uint32_t> from_index, to_index, seconds;
  std::vector<double> meters;
};

// In order: "walking_speed must be a positive, finite number", "max_seconds
// must be a non-negative, finite number", "max_seconds overflows the router
// clock; narrow it", "stop link position out of range" (a position of
// 4294967295), the graph build's own refusal (all ValueErrors); then every
// within-cutoff walk between distinct linked stops.
QueryResult<StreetFootpaths> street_footpaths(StreetFootpathsQuery query);

}  // namespace pelmor_network::queries
