#pragma once
// Walks and layers of a network's walking graph as street edges and rows:
// the walk between two coordinates, from a coordinate to a stop and between
// two stops as the edge pieces they pass, the installed footpaths and the
// stop links as rows with public stop ids.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_core/streets/paths.hpp"

namespace pelmor_network::queries {

// The walked path, none when a point does not snap, an end has no link or
// coordinate, or no path joins them.
using WalkEdges = std::optional<streets::paths::WalkedPath>;

// Needs the walking graph (its refusal otherwise).
QueryResult<WalkEdges> direct_walk_edges(const TransportNetwork& net, double from_lat, double from_lon, double to_lat,
                                         double to_lon, double max_snap_distance);
// Refusals in order: "stop index out of range", the walking graph.
QueryResult<WalkEdges> coordinate_stop_walk_edges(const TransportNetwork& net, double lat, double lon,
                                                  std::uint32_t stop_index, double max_snap_distance);
// Refusals in order: each stop index, the walking graph.
QueryResult<WalkEdges> transfer_walk_edges(const TransportNetwork& net, std::uint32_t from_index,
                                           std::uint32_t to_index);

// The installed footpaths as (from stop id, to stop id, seconds), by origin.
std::vector<std::tuple<std::string, std::string, std::uint32_t>> transfer_edges(const TransportNetwork& net);

// One (stop id, connector metres, longitude, latitude) per stop link of the
// walking graph; its refusal without one.
QueryResult<std::vector<std::tuple<std::string, double, double, double>>> connector_layer(const TransportNetwork& net);

}  // namespace pelmor_network::queries
