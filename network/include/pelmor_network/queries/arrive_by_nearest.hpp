#pragma once
// The nearest of a destination set on the arrival axis: per origin, which
// destination it reaches by the deadline with the shortest journey (the
// winner of each destination under the complete-journey order: later
// departure, fewer rides, earlier arrival), ties to the lowest index,
// between stops or between coordinate points.  One reverse run per distinct
// destination, bounded by the departure floors of the origins, in parallel
// on the pool; no origins x destinations matrix is held.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pelmor_core/routers/reverse/products.hpp"
#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/point_query.hpp"
#include "pelmor_network/queries/walking.hpp"
#include "pelmor_network/queries/worker_pool.hpp"

namespace pelmor_network::queries {

// One origin's answer: the winning journey's own duration and the index of
// its destination in the caller's list.
struct NearestArrival {
  std::uint32_t duration = 0;
  std::uint32_t destination = 0;
  friend bool operator==(const NearestArrival&, const NearestArrival&) = default;
};

struct ArriveByNearestQuery {
  std::vector<std::string> from_stops, to_stops;
  std::string date;
  std::string deadline;
  std::uint8_t max_transfers = 0;
  ExclusionLists excluded;
};

// Per origin stop its nearest destination stop by the deadline, or nothing.
// Refused in this order: the origin stops, the destination stops, the
// deadline, the exclusions, the date.
QueryResult<std::vector<std::optional<NearestArrival>>> arrive_by_nearest(const TransportNetwork& net,
                                                                          const ArriveByNearestQuery& query,
                                                                          const WorkerPool& pool);

struct ArriveByNearestPointsQuery {
  std::vector<LatLon> origins, destinations;
  std::string date;
  std::string deadline;
  std::uint8_t max_transfers = 0;
  ExclusionLists excluded;
  WalkingArgs walking;
};

// Per origin point its nearest destination point, (4294967295, 0) when none
// is reached, and the points that did not snap.
struct NearestPoints {
  std::vector<NearestArrival> nearest;
  std::vector<std::uint32_t> unsnapped_from, unsnapped_to;
};

// Refused in this order: the exclusions, no walking graph, the walking
// options, the origins' then the destinations' coordinates, the deadline,
// the date.
QueryResult<NearestPoints> arrive_by_nearest_points(const TransportNetwork& net,
                                                    const ArriveByNearestPointsQuery& query, const WorkerPool& pool);

}  // namespace pelmor_network::queries
