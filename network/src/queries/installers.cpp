// The trip-layer and footpath installers: their checks in order, then the
// network's own install.
#include "pelmor_network/queries/installers.hpp"

#include <fmt/format.h>

#include <cmath>

#include "pelmor_network/queries/inputs.hpp"

namespace pelmor_network::queries {

namespace {

using transfers::Edge;

template <class E>
QueryResult<void> installed(const std::expected<void, E>& result) {
  if (!result) return value_error(result.error().message());
  return {};
}

QueryResult<void> check_meters(double meters, std::size_t position) {
  if (!std::isfinite(meters) || meters < 0.0)
    return value_error(fmt::format("footpath {} has a negative or non-finite length", position));
  return {};
}

}  // namespace

QueryResult<void> set_trip_distances(TransportNetwork& net, const std::vector<TripDistanceRow>& rows) {
  return installed(install_trip_distances(net, rows));
}

QueryResult<void> set_leg_geometries(TransportNetwork& net, const std::vector<geometry::Polyline>& polylines,
                                     const std::vector<TripPositionRow>& rows) {
  return installed(install_leg_geometries(net, polylines, rows));
}

QueryResult<void> set_transfers(TransportNetwork& net, const std::vector<FootpathRow>& footpaths) {
  std::vector<Edge> edges;
  edges.reserve(footpaths.size());
  for (std::size_t j = 0; j < footpaths.size(); ++j) {
    const auto& [from_id, to_id, seconds, meters] = footpaths[j];
    PELMOR_CHECK(check_meters(meters, j));
    PELMOR_TRY(const StopIdx from, resolve_stop(net, from_id));
    PELMOR_TRY(const StopIdx to, resolve_stop(net, to_id));
    edges.push_back(Edge{from, to, seconds, meters});
  }
  return installed(install_footpaths(net, edges));
}

QueryResult<void> set_transfer_arrays(TransportNetwork& net, const TransferArraysQuery& query) {
  PELMOR_TRY(const std::vector<StopIdx> resolved, resolve_stops(net, query.stop_ids));
  if (!query.columns) return refuse(ErrorKind::Type, "The given array is not contiguous");
  const FootpathColumns& c = *query.columns;
  const std::size_t n = c.from_index.size();
  if (c.to_index.size() != n || c.seconds.size() != n || c.meters.size() != n)
    return value_error("footpath arrays must all have the same length");

  std::vector<Edge> edges;
  edges.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    PELMOR_CHECK(check_meters(c.meters[k], k));
    const std::uint32_t from = c.from_index[k], to = c.to_index[k];
    if (from >= resolved.size() || to >= resolved.size())
      return value_error(fmt::format("footpath {} references a position outside stop_ids", k));
    edges.push_back(Edge{resolved[from], resolved[to], c.seconds[k], c.meters[k]});
  }
  return installed(install_footpaths(net, edges));
}

}  // namespace pelmor_network::queries
