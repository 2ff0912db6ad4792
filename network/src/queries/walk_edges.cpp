// Walks and layers of a network's walking graph as street edges and rows.
#include "pelmor_network/queries/walk_edges.hpp"

#include "pelmor_network/ids.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/street_walks.hpp"
#include "pelmor_core/streets/layers.hpp"
#include "pelmor_core/streets/snap.hpp"

namespace pelmor_network::queries {

namespace {

using timetable::StopIdx;

// An index equal to stop_count is already out of range, and the error is reported before any
// street lookup.
QueryResult<StopIdx> stop_index(const TransportNetwork& net, std::uint32_t index) {
  if (index >= net.timetable().stop_count) return value_error("stop index out of range");
  return StopIdx(index);
}

}  // namespace

// Missing streets is an error, but an endpoint that fails to snap gives an empty WalkEdges
// instead.
QueryResult<WalkEdges> direct_walk_edges(const TransportNetwork& net, double from_lat, double from_lon, double to_lat,
                                         double to_lon, double max_snap_distance) {
  PELMOR_TRY(const auto* g, installed_streets(net));
  const auto from = streets::snap(*g, from_lat, from_lon, max_snap_distance);
  const auto to = streets::snap(*g, to_lat, to_lon, max_snap_distance);
  if (!from || !to) return WalkEdges{};
  return streets::paths::walk_path_edges(*g, *from, *to, from_lat, from_lon, to_lat, to_lon);
}

QueryResult<WalkEdges> coordinate_stop_walk_edges(const TransportNetwork& net, double lat, double lon,
                                                  std::uint32_t stop_index_value, double max_snap_distance) {
  // The stop index is validated first, so a bad index is reported even on a network without
  // streets.
  PELMOR_TRY(const StopIdx stop, stop_index(net, stop_index_value));
  PELMOR_TRY(const auto* g, installed_streets(net));
  const auto from = streets::snap(*g, lat, lon, max_snap_distance);
  if (!from) return WalkEdges{};
  // The stop end needs both a snap and a feed coordinate. Lacking either gives an empty result,
  // not an error.
  const auto to = walks::stop_walk_end(net, *g, stop);
  if (!to) return WalkEdges{};
  // The path runs from the snapped coordinate to the stop's snap, drawn between the raw coordinate
  // and the stop's coordinate.
  return streets::paths::walk_path_edges(*g, *from, to->snap, lat, lon, to->lat, to->lon);
}

QueryResult<WalkEdges> transfer_walk_edges(const TransportNetwork& net, std::uint32_t from_index,
                                           std::uint32_t to_index) {
  PELMOR_TRY(const StopIdx from_stop, stop_index(net, from_index));
  PELMOR_TRY(const StopIdx to_stop, stop_index(net, to_index));
  PELMOR_TRY(const auto* g, installed_streets(net));
  const auto from = walks::stop_walk_end(net, *g, from_stop);
  if (!from) return WalkEdges{};
  const auto to = walks::stop_walk_end(net, *g, to_stop);
  if (!to) return WalkEdges{};
  return streets::paths::walk_path_edges(*g, from->snap, to->snap, from->lat, from->lon, to->lat, to->lon);
}

// Lists every transfer as (from id, to id, seconds), grouped by origin stop in index order. The
// reserve covers all transfers at once.
std::vector<std::tuple<std::string, std::string, std::uint32_t>> transfer_edges(const TransportNetwork& net) {
  std::vector<std::tuple<std::string, std::string, std::uint32_t>> out;
  out.reserve(net.transfers.size());
  for (std::uint32_t s = 0; s < net.transfers.stop_count(); ++s) {
    // The origin's public id is computed once per stop and shared by all of its outgoing
    // transfers.
    const std::string from = public_stop_id(net, StopIdx(s));
    for (const auto& t : net.transfers.from_stop(StopIdx(s)))
      out.emplace_back(from, public_stop_id(net, t.to), t.seconds);
  }
  return out;
}

// Each connector row becomes (stop id, connector, longitude, latitude). Longitude comes before
// latitude.
QueryResult<std::vector<std::tuple<std::string, double, double, double>>> connector_layer(const TransportNetwork& net) {
  PELMOR_TRY(const auto* g, installed_streets(net));
  const auto rows = streets::layers::connector_layer(*g);
  std::vector<std::tuple<std::string, double, double, double>> out;
  out.reserve(rows.size());
  for (const auto& r : rows)
    out.emplace_back(public_stop_id(net, StopIdx(r.stop)), r.connector, r.longitude, r.latitude);
  return out;
}

}  // namespace pelmor_network::queries
