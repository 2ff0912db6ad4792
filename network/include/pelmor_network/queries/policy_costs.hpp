#pragma once
// The street-policy cost matrix: per origin and destination point, the cost
// of the fastest journey from the origin's reduced access rows to the
// destination's reduced egress rows, the street part of each journey
// attributed from the rows, and the direct street alternative folded in.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/access_tables.hpp"
#include "pelmor_network/queries/cost_table.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/fares.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/reporting.hpp"
#include "pelmor_network/queries/worker_pool.hpp"
#include "pelmor_core/routers/common/street_shares.hpp"

namespace pelmor_network::queries {

using routers::common::StreetShare;

// One stop a point reaches on the street and the facts of the winning choice.
struct ReducedStreetRow {
  std::string stop_id;  // public id
  std::uint32_t seconds = 0;
  StreetShare share;
};

struct PolicyCostQuery {
  std::vector<std::vector<ReducedStreetRow>> access_rows;        // one list per origin
  std::vector<std::vector<ReducedStreetRow>> egress_rows;        // one list per destination
  std::vector<std::pair<double, double>> origins, destinations;  // (latitude, longitude)
  std::string date;
  std::string departure;
  FactorRows factors;
  double walk_budget = 0.0;  // seconds of the direct street alternative
  std::uint8_t max_transfers = 0;
  ExclusionLists excluded;
  bool geometries = false;
  std::optional<PolicyTransferMode> transfer_mode;
  std::optional<std::string> direct_mode;
  FareReader fares;  // empty: no fares
};

// The cost table of the reached pairs ("from" the origin's position, "to"
// the destination's) with, entry for entry, the street and rental columns,
// and the points the direct mode did not snap, ascending (both empty without
// a direct mode).
struct PolicyCostTable {
  CostTable table;
  std::vector<double> street_distance;
  std::vector<std::uint32_t> access_stop, egress_stop, rental_transfers, rental_minutes;
  std::vector<std::uint32_t> unsnapped_from, unsnapped_to;
};

// Where the transfer set of a transfer mode comes from.
using PolicyTransferLookup = std::function<QueryResult<const transfers::Transfers*>(
    const TransportNetwork&, const std::optional<TransferMode>&)>;

// Refused in this order: rows and points of unequal counts ("reduced rows
// and coordinates must align"); transfer_mode_guard; the exclusions; no trip
// distances; no leg geometries while geometries are asked for; the origins,
// then the destinations (validate_points); the factors (trip_factors); the
// departure; the date; the access rows' stop ids, then the egress rows'; the
// transfer set of the mode (`transfers`, policy_transfers by default); the
// fare reader; the direct mode's profile (multimodal_profile).  Then on
// `pool`: RAPTOR per origin, seeded with the rows' seconds, reported under
// kCostLabel; with a direct mode every point snapped for its profile; then
// per origin, each on its own, the rows attributed, with a direct mode the
// direct walk of every cell folded in by the time rule (rows then ascending
// by destination), and the rows turned into columns.
QueryResult<PolicyCostTable> cost_matrix_with_access(const TransportNetwork& net, const PolicyCostQuery& query,
                                                     const WorkerPool& pool, const Reporting& reporting,
                                                     const PolicyTransferLookup& transfers = policy_transfers);

}  // namespace pelmor_network::queries
