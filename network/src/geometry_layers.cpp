// The geometry layers of a network: installing trip distances and leg
// geometries, and counting trips per distance tier.
#include "pelmor_network/geometry_layers.hpp"

#include <fmt/format.h>

#include <cfloat>
#include <cmath>

#include "pelmor_core/invariant.hpp"
#include "pelmor_network/mcultra.hpp"
#include "pelmor_network/mctbtr.hpp"

namespace pelmor_network {

namespace {

using timetable::TripIdx;

// The timetable trips built from the GTFS trip with this public id; empty for
// an id the network does not know (or one whose trips were all quarantined).
std::span<const TripIdx> trips_of(const TransportNetwork& net, std::string_view trip_id) {
  auto it = net.trip_ids.find(trip_id);
  if (it == net.trip_ids.end()) return {};
  return it->second;
}

// Round to the nearest 32-bit float as IEEE arithmetic does: values beyond
// the float range become infinite (and are then refused as non-finite)
// instead of relying on an out-of-range conversion.
float to_f32(double d) {
  constexpr double kMax = static_cast<double>(FLT_MAX);
  // Half a unit in the last place above FLT_MAX: from here on, the nearest
  // float is infinity (FLT_MAX has an odd significand, so a tie goes up).
  static const double kOverflow = kMax + std::ldexp(1.0, 103);
  if (std::isfinite(d) && std::fabs(d) > kMax) {
    const float magnitude = std::fabs(d) >= kOverflow ? INFINITY : FLT_MAX;
    return std::signbit(d) ? -magnitude : magnitude;
  }
  return static_cast<float>(d);
}

}  // namespace

std::expected<geometry::DistanceProvenance, LayerError> parse_provenance(std::string_view name) {
  if (auto p = geometry::provenance_from_name(name)) return *p;
  return std::unexpected(LayerError{fmt::format("unknown distance provenance '{}'", name)});
}

std::expected<void, LayerError> install_trip_distances(TransportNetwork& net, std::span<const TripDistanceRow> rows) {
  std::vector<geometry::TripDistances> distances;
  if (!net.trip_ids.empty()) {
    distances.reserve(rows.size());
    for (const auto& row : rows) {
      const auto trips = trips_of(net, row.trip_id);
      if (trips.empty()) continue;
      std::vector<float> cumulative;
      cumulative.reserve(row.meters.size());
      for (double m : row.meters) cumulative.push_back(to_f32(m));
      const auto tier = parse_provenance(row.provenance);
      if (!tier) return std::unexpected(tier.error());
      for (TripIdx t : trips) distances.push_back(geometry::TripDistances{t, cumulative, *tier});
    }
  }
  auto built = geometry::TripGeometry::from_trips(net.timetable(), std::move(distances));
  if (!built) return std::unexpected(LayerError{built.error().message()});
  net.trip_distances = std::move(*built);
  // The emissions-aware shortcuts and transfer set were computed over the old distances.
  drop_mcultra(net);
  drop_mctbtr(net);
  return {};
}

std::expected<void, LayerError> install_leg_geometries(TransportNetwork& net,
                                                       std::span<const geometry::Polyline> polylines,
                                                       std::span<const TripPositionRow> rows) {
  std::vector<geometry::TripPositions> positions;
  if (!net.trip_ids.empty()) {
    positions.reserve(rows.size());
    for (const auto& row : rows)
      for (TripIdx t : trips_of(net, row.trip_id))
        positions.push_back(geometry::TripPositions{t, row.polyline, row.positions});
  }
  auto built = geometry::LegGeometry::make(net.timetable(), polylines, std::move(positions));
  if (!built) return std::unexpected(LayerError{built.error().message()});
  net.leg_geometry = std::move(*built);
  return {};
}

std::vector<std::pair<geometry::DistanceProvenance, std::uint64_t>> distance_tier_counts(const TransportNetwork& net) {
  std::vector<std::pair<geometry::DistanceProvenance, std::uint64_t>> counts;
  if (!net.trip_distances) return counts;
  std::uint64_t per_tier[geometry::kDistanceProvenanceCount] = {};
  std::vector<geometry::DistanceProvenance> order;
  for (geometry::DistanceProvenance p : net.trip_distances->provenance) {
    const auto code = static_cast<std::size_t>(p);
    check_invariant(code < geometry::kDistanceProvenanceCount, "distance provenance code out of range");
    if (per_tier[code]++ == 0) order.push_back(p);
  }
  counts.reserve(order.size());
  for (geometry::DistanceProvenance p : order) counts.emplace_back(p, per_tier[static_cast<std::size_t>(p)]);
  return counts;
}

}  // namespace pelmor_network
