// Street legs rebuilt in full: footpath edges, walks between points and from
// car parks, and one mode's directed legs on the multimodal graph.
#include "pelmor_network/queries/street_legs.hpp"

#include <fmt/format.h>

#include <cmath>
#include <compare>

#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/street_rows.hpp"
#include "pelmor_network/street_walks.hpp"
#include "pelmor_network/streets.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_core/streets/directed.hpp"
#include "pelmor_core/streets/paths.hpp"
#include "pelmor_core/streets/profile_snap.hpp"

namespace pelmor_network::queries {

namespace {

namespace directed = streets::directed;
using timetable::StopIdx;

// Street legs snap their points within this distance, whatever a caller's own snap distance.
constexpr double kLegSnapMetres = 1600.0;

Wkb line(const std::vector<geometry::Point>& points, bool geometries) {
  if (!geometries) return std::nullopt;
  return geometry::wkb_line_string(points);
}

// Whether a budget admits a leg of no length: finite and not negative.
bool usable_budget(double max_seconds) { return std::isfinite(max_seconds) && !(max_seconds < 0.0); }

WalkParts walked(const streets::paths::WalkedPath& path, double connector, bool geometries) {
  const double network = path.meters - connector;
  return {network < 0.0 ? 0.0 : network, connector, line(path.points, geometries)};
}

}  // namespace

StreetLegParts leg_parts(const streets::directed::StreetLeg& leg, bool geometries) {
  return {leg.seconds, leg.street_meters, leg.connector_meters, line(leg.coordinates, geometries)};
}

StreetLegParts zero_leg(bool geometries, double latitude, double longitude) {
  return {0, 0.0, 0.0, line({{longitude, latitude}, {longitude, latitude}}, geometries)};
}

QueryResult<streets::Snap> multimodal_link(const streets::graph::StreetNetwork& graph,
                                           const streets::profile::CompiledStreetProfile& profile, std::uint32_t edge,
                                           double fraction, double connector) {
  if (edge >= graph.edge_count())
    return value_error(fmt::format("street link edge {} is out of range for the multimodal graph", edge));
  if (!(fraction >= 0.0 && fraction <= 1.0))
    return value_error(fmt::format("street link fraction {} is not a position in [0, 1]", shortest_decimal(fraction)));
  if (!std::isfinite(connector) || connector < 0.0)
    return value_error(
        fmt::format("street link connector {} is not a finite non-negative distance", shortest_decimal(connector)));
  const auto [forward, reverse] = directed::edge_slots(graph, edge);
  if (!(forward && profile.permitted(*forward)) && !(reverse && profile.permitted(*reverse)))
    return value_error(fmt::format("street link edge {} is not traversable by the requested mode", edge));
  return streets::Snap{edge, fraction, connector};
}

QueryResult<std::optional<TransferParts>> transfer_leg(const TransportNetwork& net, const std::string& from_stop,
                                                       const std::string& to_stop, bool geometries,
                                                       const std::optional<TransferMode>& transfer_mode) {
  PELMOR_TRY(const StopIdx from, resolve_stop(net, from_stop));
  PELMOR_TRY(const StopIdx to, resolve_stop(net, to_stop));
  PELMOR_TRY(const Transfers* set, policy_transfers(net, transfer_mode));
  for (const auto& edge : set->from_stop(from)) {
    if (edge.to != to) continue;
    Wkb wkb;
    if (geometries)
      if (auto walk = walks::transfer_walk(net, from, to)) wkb = std::move(walk->wkb);
    return TransferParts{edge.seconds, edge.meters, std::move(wkb)};
  }
  return std::nullopt;
}

QueryResult<std::optional<WalkParts>> walk_between(const TransportNetwork& net, std::pair<double, double> from,
                                                   std::pair<double, double> to, double max_snap_distance,
                                                   bool geometries) {
  PELMOR_TRY(const streets::graph::StreetNetwork* g, installed_streets(net));
  const auto a = streets::snap(*g, from.first, from.second, max_snap_distance);
  if (!a) return std::nullopt;
  const auto b = streets::snap(*g, to.first, to.second, max_snap_distance);
  if (!b) return std::nullopt;
  if (from == to) return WalkParts{0.0, 0.0, line({{from.second, from.first}, {to.second, to.first}}, geometries)};
  const auto path = streets::paths::walk_path_edges(*g, *a, *b, from.first, from.second, to.first, to.second);
  if (!path) return std::nullopt;
  return walked(*path, a->distance + b->distance, geometries);
}

QueryResult<std::optional<WalkParts>> car_park_walk_leg(const TransportNetwork& net, std::pair<double, double> at,
                                                        const std::string& stop, double max_snap_distance,
                                                        bool geometries) {
  PELMOR_TRY(const streets::graph::StreetNetwork* g, installed_streets(net));
  PELMOR_TRY(const StopIdx s, resolve_stop(net, stop));
  const auto point = stop_coordinate(net, s);
  if (!point) return std::nullopt;
  const auto facility = streets::snap(*g, at.first, at.second, max_snap_distance);
  if (!facility) return std::nullopt;
  std::optional<streets::paths::WalkedPath> best;
  double best_connector = 0.0;
  for (const auto& link : g->stop_links.links) {
    if (link.stop != s.value) continue;
    const streets::Snap snap{link.edge, link.fraction, link.connector};
    auto path = streets::paths::walk_path_edges(*g, *facility, snap, at.first, at.second, point->first, point->second);
    if (!path) continue;
    if (!best || std::strong_order(path->meters, best->meters) < 0) {
      best = std::move(path);
      best_connector = facility->distance + link.connector;
    }
  }
  if (!best) return std::nullopt;
  return walked(*best, best_connector, geometries);
}

QueryResult<std::optional<StreetLegParts>> multimodal_leg(const TransportNetwork& net, const MultimodalLegQuery& q) {
  PELMOR_TRY(const CompiledStreetProfile* p, multimodal_profile(net, q.mode));
  PELMOR_TRY(const StopIdx s, resolve_stop(net, q.stop));
  const auto point = stop_coordinate(net, s);
  if (!point) return value_error("the stop has no coordinates to rebuild the street leg from");
  check_invariant(net.multimodal_streets.has_value(), "profile lookup checked");
  const auto& g = *net.multimodal_streets;
  PELMOR_TRY(const streets::Snap link, multimodal_link(g, *p, q.edge, q.fraction, q.connector));
  const auto snapped = streets::snap_for_profile(g, *p, q.latitude, q.longitude, kLegSnapMetres);
  if (!snapped) return value_error("coordinate too far from the multimodal street network");
  const std::pair<double, double> here{q.latitude, q.longitude};
  if (here == *point) {
    if (!usable_budget(q.max_seconds)) return std::nullopt;
    return zero_leg(q.geometries, q.latitude, q.longitude);
  }
  const auto leg = q.egress ? directed::directed_leg(g, link, *snapped, *p, *point, here, q.max_seconds)
                            : directed::directed_leg(g, *snapped, link, *p, here, *point, q.max_seconds);
  if (!leg) return std::nullopt;
  return leg_parts(*leg, q.geometries);
}

QueryResult<std::optional<StreetLegParts>> multimodal_direct_leg(const TransportNetwork& net,
                                                                 std::pair<double, double> origin,
                                                                 std::pair<double, double> destination,
                                                                 const std::string& mode, double max_seconds,
                                                                 bool geometries) {
  PELMOR_TRY(const CompiledStreetProfile* p, multimodal_profile(net, mode));
  check_invariant(net.multimodal_streets.has_value(), "profile lookup checked");
  const auto& g = *net.multimodal_streets;
  const auto a = streets::snap_for_profile(g, *p, origin.first, origin.second, kLegSnapMetres);
  const auto b = streets::snap_for_profile(g, *p, destination.first, destination.second, kLegSnapMetres);
  if (!a || !b) return std::nullopt;
  if (origin == destination) {
    if (!usable_budget(max_seconds)) return std::nullopt;
    return zero_leg(geometries, origin.first, origin.second);
  }
  const auto leg = directed::directed_leg(g, *a, *b, *p, origin, destination, max_seconds);
  if (!leg) return std::nullopt;
  return leg_parts(*leg, geometries);
}

}  // namespace pelmor_network::queries
