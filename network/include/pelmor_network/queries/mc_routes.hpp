#pragma once
// Multi-criteria journeys of one pair: between two stops, and door to door
// between two coordinates, which a stop pair also takes when whole-day
// emissions shortcuts let its stops stand as their coordinates.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/journey_records.hpp"
#include "pelmor_network/queries/mc_inputs.hpp"
#include "pelmor_network/queries/walking.hpp"

namespace pelmor_network::queries {

// What both route queries take besides their two ends.
struct McRouteOptions {
  std::string date;
  std::string departure;
  std::vector<FactorRow> factors;
  std::optional<std::uint32_t> window;  // none: the journeys leave at `departure`
  std::uint8_t max_transfers = 0;
  double bucket = 0.0;
  WalkingArgs walking;
  bool geometries = true;
  double slack = 0.0;
  std::optional<std::uint64_t> max_options;
  ExclusionLists exclusions;
  std::vector<std::string> banned_routes;
  std::vector<PenaltyRow> route_penalties;
  std::optional<std::uint32_t> max_slower;
  std::string router;
};

struct McStopRouteQuery {
  std::string from_stop, to_stop;
  McRouteOptions options;
};

struct McCoordinateRouteQuery {
  std::tuple<double, double> origin;  // (lat, lon)
  std::tuple<double, double> destination;
  McRouteOptions options;
};

// Checks in this order: check_route_args; with router "tbtr" "relaxed
// candidates (slack > 0) require router='raptor'" and "route bans/penalties
// (diverse candidates) require router='raptor'"; the exclusions and "tbtr"
// with them; "max_slower requires strict pareto candidates"; the trip
// distances; the two stop ids; the factors (trip_factors).  An excluded end
// gives no journeys.  With no
// exclusions and a router other than "tbtr", when
// mc_door_to_door_coordinates lets both stops stand as coordinates, the
// answer is mc_route_between_coordinates' from them (checks included).  Else
// the departure and the date, then the profile (McTBTR when the router
// choice picks it, else McRAPTOR with the slack, cap, bans and penalties)
// over the departure or the window's departure candidates; journeys in
// engine order.
QueryResult<std::vector<JourneyRecord>> mc_route_between_stops(const TransportNetwork& net,
                                                               const McStopRouteQuery& query);

// Checks in this order: check_route_args; with router "tbtr" and a slack,
// bans or penalties "route slacks, bans and penalties require
// router='raptor'"; the exclusions and "tbtr" with them; "max_slower
// requires strict pareto candidates"; the trip distances; the walking graph;
// the walking arguments and both ends' links (linked_pair); the factors
// (trip_factors); the departure and the date.  Rides change over the whole-day McULTRA shortcuts of these
// factors unless there are exclusions; the direct walk decides which riding
// journeys stay and whether the walk-only journey joins (listed first).
QueryResult<std::vector<JourneyRecord>> mc_route_between_coordinates(const TransportNetwork& net,
                                                                     const McCoordinateRouteQuery& query);

}  // namespace pelmor_network::queries
