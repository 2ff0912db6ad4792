#pragma once
// Read-only views of a network whose rows carry public ids: its stops,
// routes and trips, the wheelchair flags per stop and per trip, the bike
// permissions per timetable trip and the service calendar summary.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pelmor_network/network.hpp"

namespace pelmor_network::queries {

// One stop in feed order, with its public id; coordinates none where the feed has none.
struct StopRow {
  std::string stop_id;
  std::optional<double> latitude, longitude;
};
std::vector<StopRow> stop_rows(const TransportNetwork& net);

// One route in feed order: its public id, its agency (a single-agency feed's
// one agency when the route names none) and its GTFS route_type code.
struct RouteRow {
  std::string route_id;
  std::optional<std::string> agency_id;
  int route_type = 0;
};
std::vector<RouteRow> route_rows(const TransportNetwork& net);

// One routable trip in trip-id order: its public id and its route's.
struct TripRow {
  std::string trip_id;
  std::string route_id;
};
std::vector<TripRow> trip_rows(const TransportNetwork& net);

// (public id, flag) per feed stop and per feed trip; none where the feed says nothing.
using FlagRow = std::pair<std::string, std::optional<bool>>;
std::vector<FlagRow> stop_wheelchair_rows(const TransportNetwork& net);
std::vector<FlagRow> trip_wheelchair_rows(const TransportNetwork& net);

// The feed's bikes_allowed per timetable trip.
std::vector<std::optional<bool>> trip_bikes_allowed(const TransportNetwork& net);

// The first and last running dates ("YYYY-MM-DD") and the trips of every day
// between them; none when no day runs anything.
struct ServiceCalendarView {
  std::string first, last;
  std::vector<std::uint64_t> trips;
};
std::optional<ServiceCalendarView> service_calendar(const TransportNetwork& net);

}  // namespace pelmor_network::queries
