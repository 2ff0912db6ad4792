#pragma once
// Arrive-by travel-time matrices between coordinate points: each
// destination's walked stops seed one reverse run, composed with the
// origins' walked stops beside the direct walk, at a deadline or over the
// minute marks of an arrival window.
#include <cstdint>
#include <string>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/point_matrices.hpp"
#include "pelmor_network/queries/reporting.hpp"
#include "pelmor_network/queries/worker_pool.hpp"
#include "pelmor_network/queries/walking.hpp"

namespace pelmor_network::queries {

struct ArriveByPointMatrixQuery {
  std::vector<LatLon> origins, destinations;
  std::string date;
  std::string deadline;
  std::uint8_t max_transfers = 0;
  ExclusionLists excluded;
  WalkingArgs walking;
};

// Origins x destinations durations arriving by the deadline.  Refused in
// this order: the exclusions, no walking graph, point_walks, the deadline,
// the date.  Reports "travel_time_matrix (arrive-by fold)" over the
// destinations.
QueryResult<PointTimes> arrive_by_time_matrix_from_points(const TransportNetwork& net,
                                                          const ArriveByPointMatrixQuery& query, const WorkerPool& pool,
                                                          const Reporting& reporting);

struct ArriveByPointPercentilesQuery {
  std::vector<LatLon> origins, destinations;
  std::string date;
  std::string arrival;
  std::uint32_t window = 0;
  std::vector<double> percentiles;
  std::uint8_t max_transfers = 0;
  ExclusionLists excluded;
  WalkingArgs walking;
};

// Origins x destinations x percentiles of the durations at the minute marks
// of [arrival, arrival + window).  Refused in this order: the window and
// percentiles, the exclusions, no walking graph, point_walks, the arrival,
// the marks of the window, the date.  Reports as
// arrive_by_time_matrix_from_points.
QueryResult<PointTimes> arrive_by_time_percentiles_from_points(const TransportNetwork& net,
                                                               const ArriveByPointPercentilesQuery& query,
                                                               const WorkerPool& pool, const Reporting& reporting);

}  // namespace pelmor_network::queries
