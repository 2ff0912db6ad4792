#pragma once
// The nearest of a destination set on the arrival axis: one tagged reverse
// search seeded from every destination at once answers, per origin, which
// destination it reaches by the deadline with the shortest journey, between
// stops or between coordinate points.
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

// One destination's best way while an origin is reduced: leave at
// `departure`, ride `rides` trips, arrive at `arrival`.
struct NearestCandidate {
  std::uint32_t departure = 0;
  std::uint32_t rides = 0;
  std::uint32_t arrival = 0;
};

// The per-origin slots of the reduction, one per destination, reused from
// origin to origin.
class NearestSlots {
 public:
  explicit NearestSlots(std::size_t destinations) : slots_(destinations) {}

  void clear();
  // Takes `c` into slot `d` when the slot is empty or `c` is strictly better
  // under the complete-journey order: later departure, then fewer rides, then
  // earlier arrival.
  void offer(std::uint32_t d, const NearestCandidate& c);
  // The first filled slot of the smallest duration, if any.
  std::optional<NearestArrival> winner() const;

 private:
  std::vector<std::optional<NearestCandidate>> slots_;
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
