#pragma once
// Installers of a network's street graphs from caller arrays: the walking
// graph with its stop links, the multimodal graph, and the elevations,
// street attributes and hierarchy attached to the walking graph.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/streets/multimodal.hpp"

namespace pelmor_network::queries {

// (stop id, edge, fraction along it, connector metres).
using StopLinkRow = std::tuple<std::string, std::uint32_t, double, double>;

struct WalkingStreetsQuery {
  std::uint32_t vertex_count = 0;
  std::vector<streets::graph::InputEdge> edges;
  std::vector<std::uint32_t> coordinate_offsets;
  std::vector<double> longitudes, latitudes;
  std::vector<StopLinkRow> stop_links;
};

// Per link in order: its stop id (KeyErrors), then "stop link for {}: the
// stop carries no coordinate"; then the graph's own refusal (ValueError).
QueryResult<void> set_street_network(TransportNetwork& net, const WalkingStreetsQuery& query);

// The graph's own refusal is a ValueError; on refusal nothing changes.
QueryResult<void> set_multimodal_streets(TransportNetwork& net, std::vector<std::string> modes,
                                         streets::MultimodalArrays arrays);
QueryResult<void> install_elevations(TransportNetwork& net, std::vector<float> elevations);
QueryResult<void> install_street_attributes(TransportNetwork& net, streets::graph::StreetAttributes attributes);
QueryResult<void> install_walking_hierarchy(TransportNetwork& net);

}  // namespace pelmor_network::queries
