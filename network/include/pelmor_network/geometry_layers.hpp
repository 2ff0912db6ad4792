#pragma once
// The geometry layers of a network: per-trip cumulative distances and leg
// geometries installed from rows keyed by public trip id, and the trips per
// distance tier.
#include "pelmor_network/engine.hpp"
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelmor_core/geometry.hpp"
#include "pelmor_network/network.hpp"

namespace pelmor_network {

// A refused layer; message() is the ValueError text.
struct LayerError {
  std::string text;
  const std::string& message() const { return text; }
};

// Exact, case-sensitive provenance name; else "unknown distance provenance
// '{}'".
std::expected<geometry::DistanceProvenance, LayerError> parse_provenance(std::string_view name);

// One row of cumulative distances: public trip id, metres at every stop, the
// provenance name.
struct TripDistanceRow {
  std::string trip_id;
  std::vector<double> meters;
  std::string provenance;
};

// Replaces the trip distances.  Rows of trips the network does not know are
// ignored (their provenance unread); the metres are rounded to 32-bit floats
// as IEEE arithmetic does.  Refused by the first unknown provenance of a
// known trip, then by the distance checks; on refusal nothing changes.
std::expected<void, LayerError> install_trip_distances(TransportNetwork& net, std::span<const TripDistanceRow> rows);

// One row of stop positions: public trip id, polyline index, the measure of
// each stop along the polyline.
struct TripPositionRow {
  std::string trip_id;
  std::uint32_t polyline = 0;
  std::vector<double> positions;
};

// Replaces the leg geometries; rows of unknown trips are ignored.  On
// refusal nothing changes.
std::expected<void, LayerError> install_leg_geometries(TransportNetwork& net,
                                                       std::span<const geometry::Polyline> polylines,
                                                       std::span<const TripPositionRow> rows);

// Trips per distance tier, tiers in the order they first occur among the
// trips; empty without trip distances.
std::vector<std::pair<geometry::DistanceProvenance, std::uint64_t>> distance_tier_counts(const TransportNetwork& net);

}  // namespace pelmor_network
