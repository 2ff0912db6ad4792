#pragma once
// Batched multi-criteria journeys between two lists of coordinate points:
// both lists linked to the walking graph, one window profile per origin, each
// cell's direct walk applied, as frontier columns or as journey records.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/frontier_table.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/mc_frontiers.hpp"
#include "pelmor_network/queries/mc_inputs.hpp"
#include "pelmor_network/queries/reporting.hpp"
#include "pelmor_network/queries/walking.hpp"
#include "pelmor_core/streets/linking.hpp"

namespace pelmor_network::queries {

// The arguments of mc_frontier_table_from_points and
// mc_frontier_matrix_from_points.
struct McPointFrontierQuery {
  std::vector<streets::LatLon> origins, destinations;  // (lat, lon)
  std::string date;
  std::string departure;
  std::vector<FactorRow> factors;
  std::uint32_t window = 0;
  std::uint8_t max_transfers = 0;
  double bucket = 0.0;
  WalkingArgs walking;
  bool geometries = false;  // the matrix only
  ExclusionLists exclusions;
  std::optional<std::uint32_t> max_slower;
  std::string router;
};

// Positions of the points farther than max_snap_distance from the walking
// network.
struct Unsnapped {
  std::vector<std::uint32_t> from, to;
};

struct McPointTable {
  FrontierColumns columns;
  Unsnapped unsnapped;
};

struct McPointMatrix {
  JourneyMatrix journeys;
  Unsnapped unsnapped;
};

// Checks in this order: frontier_checks (bucket, router, window, trip
// distances, leg geometries when asked for), the walking graph, the walking
// arguments, the origins, the destinations (the first non-finite point),
// then frontier_frame (factors, exclusions, "tbtr" with exclusions,
// departure, date).
// Rides change over the whole-day McULTRA shortcuts of these factors unless
// there are exclusions.  One "journey frontiers" report of one tick per
// origin; a computation that cannot be held is a MemoryError.  A cell's
// walk-only journey is a row of 0 rides and 0.0 grams leaving at the
// departure, sorted and marked like any other.
QueryResult<McPointTable> mc_frontier_table_from_points(const TransportNetwork& net, const McPointFrontierQuery& query,
                                                        const Reporting& reporting);

// The same checks and search; per cell the walk-only journey first when it
// joins, then the riding journeys, with their walks and, when `geometries`,
// their geometries.
QueryResult<McPointMatrix> mc_frontier_matrix_from_points(const TransportNetwork& net,
                                                          const McPointFrontierQuery& query,
                                                          const Reporting& reporting);

}  // namespace pelmor_network::queries
