// The trip-layer and footpath installers: their checks in order, then the
// network's own install.
#include "pelmor_network/queries/installers.hpp"

#include <fmt/format.h>

#include <cmath>

#include "pelmor_core/transfers_closure.hpp"
#include "pelmor_network/ids.hpp"
#include "pelmor_network/queries/inputs.hpp"

namespace pelmor_network::queries {

namespace {

using transfers::Edge;

template <class E>
QueryResult<void> installed(const std::expected<void, E>& result) {
  if (!result) return value_error(result.error().message());
  return {};
}

// Rejects a footpath length that is NaN, infinite or below zero; a length of exactly 0.0 passes.
// `position` is only used in the message, so row 3 with -1.0 m is reported as "footpath 3 has a
// negative or non-finite length".
QueryResult<void> check_meters(double meters, std::size_t position) {
  if (!std::isfinite(meters) || meters < 0.0)
    return value_error(fmt::format("footpath {} has a negative or non-finite length", position));
  return {};
}

// Builds the set, warns when it is not closed, then installs it.
QueryResult<void> install_checked(TransportNetwork& net, const std::vector<Edge>& edges,
                                  const FootpathWarning& warning) {
  // The edges are built against the timetable's stop count, so a failure from `from_edges` ends
  // the call before any closure check or install.
  auto built = Transfers::from_edges(net.timetable().stop_count, edges);
  if (!built) return value_error(built.error().message());
  // A set that is not transitively closed is still installed. The check only decides whether the
  // warning callback is consulted.
  const transfers::ClosureCheck check = transfers::check_closure(*built);
  // With no warning callback, an open set installs silently. With one, a false return from the
  // callback turns the warning into an Interrupted refusal, and nothing is installed.
  if (!check.closed() && warning) {
    // Read only on this open branch, where the check names the first two-edge walk that lacks an
    // equally fast direct edge.
    const transfers::OpenChain& c = *check.first;
    const std::string message = fmt::format(
        "footpaths are not transitively closed: {} two-edge walks have no direct edge as fast (the first: '{}' -> "
        "'{}' -> '{}', {} s), so some answers can come out later than the walks allow; install the shortest walk "
        "between every two stops the edges join",
        check.open_chains, public_stop_id(net, c.from), public_stop_id(net, c.via), public_stop_id(net, c.to),
        c.seconds);
    if (!warning(message)) return refuse(ErrorKind::Interrupted, message);
  }
  // The built set reaches the network only after every check has passed. A refused, failed or
  // interrupted call leaves the installed footpaths as they were.
  install_footpaths(net, std::move(*built));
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

// Rows are processed in order, and the first bad row stops the whole set. Within a row, the length
// is checked before either stop id, so a row with both a negative length and an unknown stop
// reports the length.
QueryResult<void> set_transfers(TransportNetwork& net, const std::vector<FootpathRow>& footpaths,
                                const FootpathWarning& warning) {
  std::vector<Edge> edges;
  edges.reserve(footpaths.size());
  for (std::size_t j = 0; j < footpaths.size(); ++j) {
    const auto& [from_id, to_id, seconds, meters] = footpaths[j];
    PELMOR_CHECK(check_meters(meters, j));
    PELMOR_TRY(const StopIdx from, resolve_stop(net, from_id));
    PELMOR_TRY(const StopIdx to, resolve_stop(net, to_id));
    edges.push_back(Edge{from, to, seconds, meters});
  }
  return install_checked(net, edges, warning);
}

// In the column form, `from_index` and `to_index` are positions into `query.stop_ids`, not stop
// indices. With stop_ids [A, B, C], from 2 to 0 is an edge C -> A.
QueryResult<void> set_transfer_arrays(TransportNetwork& net, const TransferArraysQuery& query,
                                      const FootpathWarning& warning) {
  // Every stop id is resolved before the columns are looked at, so an unknown id is reported even
  // when the columns are missing.
  PELMOR_TRY(const std::vector<StopIdx> resolved, resolve_stops(net, query.stop_ids));
  if (!query.columns) return refuse(ErrorKind::Type, "The given array is not contiguous");
  const FootpathColumns& c = *query.columns;
  const std::size_t n = c.from_index.size();
  // All four columns must match `from_index` in length before any row is read. Otherwise the loop
  // would index past the shorter ones.
  if (c.to_index.size() != n || c.seconds.size() != n || c.meters.size() != n)
    return value_error("footpath arrays must all have the same length");

  std::vector<Edge> edges;
  edges.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    PELMOR_CHECK(check_meters(c.meters[k], k));
    const std::uint32_t from = c.from_index[k], to = c.to_index[k];
    // A position equal to `resolved.size()` is already outside the list. With three stop_ids, only
    // 0, 1 and 2 are accepted.
    if (from >= resolved.size() || to >= resolved.size())
      return value_error(fmt::format("footpath {} references a position outside stop_ids", k));
    edges.push_back(Edge{resolved[from], resolved[to], c.seconds[k], c.meters[k]});
  }
  return install_checked(net, edges, warning);
}

}  // namespace pelmor_network::queries
