// The street-graph installers: the stop links' checks, then the network's
// own install.
#include "pelmor_network/queries/street_installers.hpp"

#include <fmt/format.h>

#include <utility>

#include "pelmor_network/queries/arguments.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/streets.hpp"

namespace pelmor_network::queries {

namespace {

// Turns any `expected<void, E>` into a `QueryResult<void>`, keeping only the text of the error's
// `message()`.
template <class E>
QueryResult<void> installed(const std::expected<void, E>& result) {
  if (!result) return value_error(result.error().message());
  return {};
}

}  // namespace

// Each link's public stop id is resolved to the network's stop index. The first unknown id, or the
// first stop without a coordinate, ends the call with an error before anything is installed.
QueryResult<void> set_street_network(TransportNetwork& net, const WalkingStreetsQuery& query) {
  std::vector<streets::graph::StopLink> links;
  links.reserve(query.stop_links.size());
  for (const auto& [stop_id, edge, fraction, connector] : query.stop_links) {
    PELMOR_TRY(const StopIdx stop, resolve_stop(net, stop_id));
    if (!stop_coordinate(net, stop))
      return value_error(fmt::format("stop link for {}: the stop carries no coordinate", debug_quote(stop_id)));
    // The stored link keeps the edge, fraction and connector from the query, but replaces the
    // public id with the resolved index.
    links.push_back({stop.value, edge, fraction, connector});
  }
  // The payload's stop count is left unset here. The vertex, edge and coordinate arrays are copied
  // from the query, while the resolved links are moved in.
  streets::graph::StreetPayload payload;  // the stop count comes from the timetable
  payload.vertex_count = query.vertex_count;
  payload.edges = query.edges;
  payload.coordinate_offsets = query.coordinate_offsets;
  payload.longitudes = query.longitudes;
  payload.latitudes = query.latitudes;
  payload.stop_links = std::move(links);
  return installed(install_walking_streets(net, std::move(payload)));
}

// Forwards the modes and arrays unchanged; any install error comes back only as its message.
QueryResult<void> set_multimodal_streets(TransportNetwork& net, std::vector<std::string> modes,
                                         streets::MultimodalArrays arrays) {
  return installed(install_multimodal_streets(net, std::move(modes), std::move(arrays)));
}

QueryResult<void> install_elevations(TransportNetwork& net, std::vector<float> elevations) {
  return installed(install_walking_elevations(net, std::move(elevations)));
}

QueryResult<void> install_street_attributes(TransportNetwork& net, streets::graph::StreetAttributes attributes) {
  return installed(install_walking_attributes(net, std::move(attributes)));
}

// The qualified name calls the network-level installer rather than this function itself, so it
// does not recurse.
QueryResult<void> install_walking_hierarchy(TransportNetwork& net) {
  return installed(pelmor_network::install_walking_hierarchy(net));
}

}  // namespace pelmor_network::queries
