#pragma once
// Street choices of a policy's modes: per stop the fastest permitted street
// choice (the time-only reduction) or the Pareto frontier of (seconds,
// grams), each direct by a mode or carried over one transfer edge from a
// vehicle choice at another stop, and their rows with public stop ids.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/access_tables.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_core/streets/snap.hpp"

namespace pelmor_network::queries {

// One street mode of a policy; its position in the policy is its mode index.
struct PolicyMode {
  std::string mode;
  double max_seconds = 0.0;
  bool paid_rental = false;
  // Only these stops may take a choice of the mode; none: every stop may.
  std::optional<std::vector<std::string>> eligible_stops;
  double factor = 0.0;  // grams CO2e per passenger-km of the mode's vehicle (frontier only; NaN unresolved)
};

enum class ChoiceKind : std::uint8_t { Direct, Carried };

// One street choice of a stop.  Carried: the vehicle choice at `via_stop`
// extended by one transfer edge, carrying that choice's mode, link and metres.
struct Winner {
  ChoiceKind kind = ChoiceKind::Direct;
  timetable::StopIdx via_stop{0};  // Carried only
  std::uint32_t mode_index = 0;
  streets::Snap link;
  double vehicle_network_m = 0.0;  // 0.0 in the time-only rows
  double vehicle_total_m = 0.0;    // network metres plus both connectors; 0.0 likewise
  double transfer_m = 0.0;         // the carried edge's metres
  std::uint32_t seconds = 0;       // street leg plus carried edge
  std::uint32_t vehicle_seconds = 0;
  bool transfer_rental = false;
  std::uint8_t paid_rentals = 0;
};

// A frontier point: a choice with its grams (NaN when unresolved).
struct ParetoChoice {
  Winner choice;
  double grams = 0.0;
};

// The tie rule: fewer seconds, then fewer paid rentals, then the lower mode
// index; on a complete tie the incumbent stays.
bool replaces(const Winner& candidate, const Winner& incumbent);

// Inserts the candidate unless a point of `points` beats it, first removing
// the points it beats (order kept).  Grams compare with NaN as +infinity;
// exact ties go to fewer paid rentals, then the lower mode index, then the
// point already there.
void pareto_insert(std::vector<ParetoChoice>& points, const ParetoChoice& candidate);

struct StreetChoiceQuery {
  double latitude = 0.0;
  double longitude = 0.0;
  bool egress = false;
  std::vector<PolicyMode> modes;
  std::vector<std::string> exclude_stops;
  std::optional<TransferMode> transfer_mode;
  double transfer_factor = 0.0;  // grams per ride metre of a rental-bearing edge (frontier only)
};

// Per network stop, its winning choice.  One street row per mode (with
// metres when `meters`); a coordinate a mode cannot snap skips the mode.
// Refusals in order: per mode, its eligible ids (KeyError) then its row's
// errors; ValueError when no mode snapped; the excluded ids (KeyError); the
// transfer set of `transfer_mode`.
QueryResult<std::vector<std::optional<Winner>>> reduce_street_choices(const TransportNetwork& net,
                                                                      const StreetChoiceQuery& query, bool meters);

// Per network stop, its frontier in insertion order; the refusals of
// reduce_street_choices.
QueryResult<std::vector<std::vector<ParetoChoice>>> pareto_street_choices(const TransportNetwork& net,
                                                                          const StreetChoiceQuery& query);

struct ReducedOffset {
  std::string stop_id;
  std::uint32_t seconds = 0;
  std::string mode;
  streets::Snap link;
  std::optional<std::string> via_stop;
};

struct ReducedRow {
  std::string stop_id;
  std::uint32_t seconds = 0;
  std::string mode;
  double vehicle_network_m = 0.0;
  double vehicle_connector_m = 0.0;
  double walk_m = 0.0;
  double transfer_network_m = 0.0;
  double transfer_total_m = 0.0;
  bool transfer_rental = false;
  std::uint32_t vehicle_seconds = 0;
  std::uint32_t transfer_seconds = 0;
  std::optional<std::string> via_stop;
};

struct ParetoRow {
  std::string stop_id;
  std::uint32_t seconds = 0;
  double grams = 0.0;
  std::string mode;
  streets::Snap link;
  double vehicle_network_m = 0.0;
  double vehicle_connector_m = 0.0;
  double walk_m = 0.0;
  std::optional<std::string> via_stop;
  bool transfer_rental = false;
};

// The time-only winners without metres, in stop order.
QueryResult<std::vector<ReducedOffset>> reduced_street_offsets(const TransportNetwork& net,
                                                               const StreetChoiceQuery& query);
// The time-only winners with the metres split between vehicle and walking, in stop order.
QueryResult<std::vector<ReducedRow>> reduced_street_rows(const TransportNetwork& net, const StreetChoiceQuery& query);
// Every frontier point, by stop, then by seconds within a stop.
QueryResult<std::vector<ParetoRow>> pareto_street_rows(const TransportNetwork& net, const StreetChoiceQuery& query);

}  // namespace pelmor_network::queries
