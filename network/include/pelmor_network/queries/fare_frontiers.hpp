#pragma once
// Fare frontier tables between stops and between points: per origin,
// destination and fare cutoff the fastest journey of a departure window whose
// rule or zone fare stays within the cutoff, the direct walk joining each
// cell as the zero-fare candidate.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pelmor_core/routers/fare_frontier.hpp"
#include "pelmor_core/streets/linking.hpp"
#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/fares.hpp"
#include "pelmor_network/queries/reporting.hpp"
#include "pelmor_network/queries/walking.hpp"

namespace pelmor_network::queries {

using routers::fare_frontier::FrontierRows;

// The progress label of the fare frontier tables.
inline constexpr const char* kFareFrontierLabel = "fare frontiers";

// Which fare form a table takes: rule tables (the rule search, with its
// discipline) or zone tables (the zone search).
enum class FareForm : std::uint8_t { Rule, Zone };

// What both table forms take besides their origins and destinations.
struct FareFrontierOptions {
  FareForm form = FareForm::Rule;
  std::string date;
  std::string departure;
  std::uint32_t window = 0;
  FareReader fares;
  std::vector<double> cutoffs;
  std::uint8_t max_transfers = 7;
  std::optional<std::uint32_t> max_duration;
  bool exact = true;  // rule form only
  std::optional<std::uint32_t> departure_step;
};

struct FareFrontierTableQuery {
  std::vector<std::string> from_stops;
  std::vector<std::string> to_stops;
  FareFrontierOptions options;
};

// Per origin (order of from_stops, duplicates included), per destination, per cutoff.
using FareFrontierRows = std::vector<FrontierRows>;

// Refused in this order: window 0; a departure_step of 0; more than 100000
// step samples; the cutoffs; the fare reader and the other form's tables;
// origin ids; destination ids; the departure; the router clock; the date.
// Then one search per origin on the current task pool, reported under
// kFareFrontierLabel, the direct footpath walk merged into each cell.
QueryResult<FareFrontierRows> fare_frontier_table(const TransportNetwork& net, const FareFrontierTableQuery& query,
                                                  const Reporting& reporting);

struct PointFareFrontierQuery {
  std::vector<streets::LatLon> origins;
  std::vector<streets::LatLon> destinations;
  FareFrontierOptions options;
  WalkingArgs walking;
};

struct PointFareFrontierRows {
  FareFrontierRows rows;
  std::vector<std::uint32_t> unsnapped_from;
  std::vector<std::uint32_t> unsnapped_to;
};

// Refused in this order: the window, step, cutoff and fare checks of the
// stop form; no walking street network; the walking options; the origins'
// and destinations' coordinates; the departure and the router clock; the
// date.  Then both lists linked, one search per origin from its walked stops
// toward the destinations' walked stops (zone form without seed walks), and
// the direct street walk merged into each cell.
QueryResult<PointFareFrontierRows> fare_frontier_table_from_points(const TransportNetwork& net,
                                                                   const PointFareFrontierQuery& query,
                                                                   const Reporting& reporting);

}  // namespace pelmor_network::queries
