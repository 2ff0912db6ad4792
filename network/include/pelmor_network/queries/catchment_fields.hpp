#pragma once
// The street part of a catchment: every street vertex reached from an origin
// point and from stops that transit already reached, with its seconds;
// walking, under a street mode's profile, or backward from a destination
// point with each vertex's own arrive-by duration.
#include <cstdint>
#include <string_view>
#include <span>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/point_query.hpp"
#include "pelmor_network/queries/worker_pool.hpp"

namespace pelmor_network::queries {

// A stop transit reached, `seconds` after the query's start.
struct StopCost {
  std::uint32_t stop = 0;
  double seconds = 0.0;
};

// A stop of an arrive-by field: key = deadline - departure of its best
// transit option, its rides, slack = deadline - achieved arrival.
struct StopSeed {
  std::uint32_t stop = 0;
  double key = 0.0;
  std::uint32_t rides = 0;
  double slack = 0.0;
};

// Three columns of equal length, one row per vertex with finite coordinates.
struct CatchmentField {
  std::vector<double> latitudes, longitudes, seconds;
};

// The walking field from the origin's snap (at 0 s) and every stored link of
// each listed stop (at its seconds), within `cutoff_seconds`.  Refused only
// without a walking graph.
QueryResult<CatchmentField> catchment_walk_field(const TransportNetwork& net, LatLon origin,
                                                 std::span<const StopCost> stop_costs, double walking_speed,
                                                 double cutoff_seconds, double max_snap_distance);

// The directed field under the mode's profile on the multimodal graph, in
// whole milliseconds, from the origin's profile-restricted snap and each
// listed stop's first link serving the mode.  Refused in this order: the
// errors of multimodal_profile, a stop index outside the network's stops.
QueryResult<CatchmentField> catchment_directed_field(const TransportNetwork& net, LatLon origin,
                                                     std::span<const StopCost> stop_costs, std::string_view mode,
                                                     double cutoff_seconds, double max_snap_distance);

// The arrive-by walking field from the destination point's snap (key, rides
// and slack 0) and every stored link of each listed stop, reporting per
// vertex max(key - slack, 0) of its winning label; one task on `pool`.
// Refused only without a walking graph.
QueryResult<CatchmentField> arrive_by_catchment_walk_field(const TransportNetwork& net, LatLon destination,
                                                           std::span<const StopSeed> stop_seeds, double walking_speed,
                                                           double cutoff_seconds, double max_snap_distance,
                                                           const WorkerPool& pool);

}  // namespace pelmor_network::queries
