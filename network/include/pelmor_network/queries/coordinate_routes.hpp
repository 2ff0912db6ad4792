#pragma once
// Queries from and between coordinates on the walking street network:
// door-to-door journeys (route_between_coordinates) and one-origin travel
// times (travel_times_from_coordinate).
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/journey_records.hpp"
#include "pelmor_network/queries/journey_search.hpp"
#include "pelmor_network/queries/walking.hpp"

namespace pelmor_network::queries {

struct CoordinateRouteQuery {
  std::tuple<double, double> origin;  // (lat, lon)
  std::tuple<double, double> destination;
  std::string date;
  std::string departure;
  std::uint8_t max_transfers = 0;
  std::optional<std::uint32_t> window;
  ExclusionLists excluded;
  WalkingArgs walking;
  bool geometries = true;
  bool arrive_by = false;
};

// Pareto-optimal door-to-door journeys between two coordinates, the walk-only
// journey among them when the destination is within walking reach.  Checks
// in order: exclusions, walking graph, walking options, the two coordinates,
// departure, date.  Forward runs change over the whole-day shortcuts when
// nothing is excluded; arrive-by runs always walk the base footpaths.
QueryResult<std::vector<JourneyRecord>> route_between_coordinates(const TransportNetwork& net,
                                                                  const CoordinateRouteQuery& query);

struct CoordinateTimesQuery {
  std::tuple<double, double> origin;  // (lat, lon)
  std::string date;
  std::string departure;
  std::uint8_t max_transfers = 0;
  ExclusionLists excluded;
  WalkingArgs walking;
  bool arrive_by = false;
};

// Earliest-arrival travel times from a coordinate to every reached stop (with
// `arrive_by`, the durations of the latest-departure journeys toward it).
// Checks in order: walking graph, walking options, the coordinate,
// departure, exclusions, date.
QueryResult<StopTimes> travel_times_from_coordinate(const TransportNetwork& net, const CoordinateTimesQuery& query);

}  // namespace pelmor_network::queries
