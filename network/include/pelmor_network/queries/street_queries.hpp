#pragma once
// The queries of a standalone street graph: the travel time between two
// points, the travel-time matrix, the vertices reached from a point, the
// long-format cost matrix and the accessibility to points, each under one
// street mode, with the positions of the points that did not snap.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/reporting.hpp"
#include "pelmor_network/queries/street_graph.hpp"
#include "pelmor_network/queries/worker_pool.hpp"
#include "pelmor_core/memory/result_buffer.hpp"
#include "pelmor_core/streets/legs.hpp"

namespace pelmor_network::queries {

using streets::directed::TimedPiece;

// The positions of the origins and destinations that did not snap, ascending.
struct UnsnappedPoints {
  std::vector<std::uint32_t> from;
  std::vector<std::uint32_t> to;
};

struct StreetTravelTimeQuery {
  LatLon origin;
  LatLon destination;
  StreetMode mode;
  double max_seconds = 0.0;
  double max_snap_distance = 0.0;
};

// In order: the mode's profile, the origin's snap, the destination's snap
// (snap_endpoint refusals); then whole seconds, 0 for equal coordinates when
// the budget allows any time, nothing when out of reach.
QueryResult<std::optional<std::uint32_t>> street_travel_time(const StreetGraph& streets,
                                                             const StreetTravelTimeQuery& query);

struct StreetMatrixQuery {
  std::vector<LatLon> origins;
  std::vector<LatLon> destinations;
  StreetMode mode;
  double max_seconds = 0.0;
  double max_snap_distance = 0.0;
};

// origins × destinations whole seconds, row-major, 4294967295 where nothing
// reaches (unsnapped rows and columns too).
struct StreetTimeMatrix {
  pelmor_core::memory::ResultBuffer<std::uint32_t> cells;
  std::size_t origins = 0;
  std::size_t destinations = 0;
  UnsnappedPoints unsnapped;
};

// The mode's profile, then one search per origin in parallel on `pool`,
// reported as "street matrix" over the origins.
QueryResult<StreetTimeMatrix> street_travel_time_matrix(const StreetGraph& streets, const StreetMatrixQuery& query,
                                                        const WorkerPool& pool, const Reporting& reporting);

struct ReachedVerticesQuery {
  LatLon origin;
  StreetMode mode;
  double budget = 0.0;
  std::string axis;  // "time" (seconds) or "distance" (street metres)
  double max_snap_distance = 0.0;
};

// The reached vertices with finite coordinates, in search order.
struct ReachedVertices {
  std::vector<double> latitudes;
  std::vector<double> longitudes;
  std::vector<double> costs;
};

// In order: ValueError "axis must be 'time' or 'distance', not {}" (quoted),
// the mode's profile; an origin that does not snap reaches nothing.
QueryResult<ReachedVertices> street_reached_vertices(const StreetGraph& streets, const ReachedVerticesQuery& query);

struct StreetCostQuery {
  std::vector<LatLon> origins;
  std::vector<LatLon> destinations;
  StreetMode mode;
  double max_seconds = 0.0;
  double max_snap_distance = 0.0;
  bool geometries = false;
  std::optional<std::vector<double>> multipliers;  // one per physical edge
  bool street_edges = false;
};

// One row per reachable (origin, destination) pair, by origin then
// destination position.
struct StreetCostTable {
  pelmor_core::memory::ResultBuffer<std::uint32_t> from, to, travel_time;
  pelmor_core::memory::ResultBuffer<double> network_distance, connector_distance;
  std::vector<std::vector<std::uint8_t>> geometry;    // WKB LineStrings, with geometries
  std::vector<std::vector<TimedPiece>> street_edges;  // with street_edges
  UnsnappedPoints unsnapped;
};

// In order: the mode's profile, the multipliers' check and the weighted
// profile (ValueErrors with the profile's text); then the rows on `pool`,
// reported as "street matrix" over the origins.
QueryResult<StreetCostTable> street_cost_matrix(const StreetGraph& streets, const StreetCostQuery& query,
                                                const WorkerPool& pool, const Reporting& reporting);

struct StreetAccessibilityQuery {
  std::vector<LatLon> origins;
  std::vector<LatLon> destinations;
  std::vector<double> opportunities;  // fields per destination, destination-major
  std::size_t fields = 0;
  std::vector<double> budgets;  // seconds
  std::string decay;
  std::optional<double> decay_param;
  StreetMode mode;
  double max_seconds = 0.0;
  double max_snap_distance = 0.0;
};

// origins × width sums, row-major, width = budgets × fields.
struct StreetAccessibility {
  pelmor_core::memory::ResultBuffer<double> values;
  std::size_t origins = 0;
  std::size_t width = 0;
  UnsnappedPoints unsnapped;
};

// In order: parse_decay, validated_aggregation, the mode's profile,
// held_sums_shape; then the sums over the matrix's travel times, reported as
// "street matrix" over the origins.
QueryResult<StreetAccessibility> street_accessibility_to_points(const StreetGraph& streets,
                                                                const StreetAccessibilityQuery& query,
                                                                const Reporting& reporting);

}  // namespace pelmor_network::queries
