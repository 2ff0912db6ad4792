#pragma once
// Queries between stops: journeys (route_between_stops) and one-origin travel
// times (travel_times_from_stop), door to door from the stops' coordinates
// under whole-day shortcuts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/journey_records.hpp"
#include "pelmor_network/queries/journey_search.hpp"
#include "pelmor_network/queries/walking.hpp"

namespace pelmor_network::queries {

struct StopRouteQuery {
  std::string from_stop;
  std::string to_stop;
  std::string date;
  std::string departure;
  std::uint8_t max_transfers = 0;
  std::optional<std::uint32_t> window;
  ExclusionLists excluded;
  WalkingArgs walking;
  bool geometries = true;
  bool arrive_by = false;
};

// Pareto-optimal journeys from one stop to another.  Checks in order: the
// two stop ids, exclusions; an excluded origin or destination gives no
// journey.  Forward and with nothing excluded, when both stops stand as
// coordinates under whole-day shortcuts, the answer is
// route_between_coordinates between them; otherwise departure, then date.
QueryResult<std::vector<JourneyRecord>> route_between_stops(const TransportNetwork& net, const StopRouteQuery& query);

struct StopTimesQuery {
  std::string from_stop;
  std::string date;
  std::string departure;
  std::uint8_t max_transfers = 0;
  ExclusionLists excluded;
  WalkingArgs walking;
  bool arrive_by = false;
};

// Earliest-arrival travel times from one stop to every reached stop (with
// `arrive_by`, the durations of the latest-departure journeys toward it).
// Checks in order: stop id, departure, exclusions, then (door to door) the
// walking options, then date.
QueryResult<StopTimes> travel_times_from_stop(const TransportNetwork& net, const StopTimesQuery& query);

}  // namespace pelmor_network::queries
