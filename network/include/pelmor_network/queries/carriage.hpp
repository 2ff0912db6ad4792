#pragma once
// Journeys and travel times for a traveller who takes a vehicle along: the
// per-query flags and transfer sets, the earliest arrivals at every stop,
// the journeys on the (arrival, rides) frontier and the travel-time matrix.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/access_tables.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/worker_pool.hpp"
#include "pelmor_network/queries/reporting.hpp"
#include "pelmor_core/routers/carriage/search.hpp"

namespace pelmor_network::queries {

namespace carriage = pelmor_core::routers::carriage;

// (stop id, seconds after the departure, no_park_walk).
using CarryingRow = std::vector<std::tuple<std::string, std::uint32_t, bool>>;

struct CarriageOptions {
  std::string date;
  std::string departure;
  std::uint8_t max_transfers = 0;
  std::string unknown_rule;
  std::optional<std::vector<std::string>> park_stops;
  std::optional<TransferMode> transfer_mode;
};

// The per-query parts of a carriage context: the flags and transfer sets.
struct CarriageParts {
  std::vector<std::uint8_t> aboard;
  std::vector<std::uint8_t> park;
  std::vector<std::uint8_t> order;
  const transfers::Transfers* carrying = nullptr;
  std::span<const std::uint8_t> ride_edge;
};

// Checks in order: the transfer mode against the stored carriage set (none
// stored, another binding), unknown_rule ("allow" or "forbid"), park_stops'
// ids.  `ride_buffer` lends the all-false ride flags their storage.
QueryResult<CarriageParts> carriage_query(const TransportNetwork& net, const CarriageOptions& options,
                                          std::vector<std::uint8_t>& ride_buffer);

// The earliest arrival (seconds after the departure) at every stop reached
// in either plane, in stop order.  Checks: departure, the Carrying then Free
// seeds' ids, date, carriage_query.  One search on `pool`.
QueryResult<std::vector<std::pair<std::string, std::uint32_t>>> carriage_travel_times(const TransportNetwork& net,
                                                                                      const CarryingRow& carrying,
                                                                                      const OffsetRow& free,
                                                                                      const CarriageOptions& options,
                                                                                      const WorkerPool& pool = {});

// One leg of a carriage journey, with the trip's ids for a transit leg.
struct CarriageLegRecord {
  carriage::CarriageLeg leg;
  bool egress = false;  // the egress leg (`leg.plane` == 0 when carrying)
  std::string from_id, to_id;
  std::string trip_id, route_id;
  std::optional<std::string> route_short_name;
  std::optional<double> distance_m;
  std::optional<std::string> distance_provenance;
  std::optional<std::vector<std::uint8_t>> geometry;
};

struct CarriageJourney {
  std::uint32_t departure = 0;
  std::uint32_t arrival = 0;
  std::uint32_t rides = 0;
  std::vector<CarriageLegRecord> legs;
};

// The journeys on the (arrival, rides) frontier, ascending in rides.  Checks:
// departure, the Carrying then Free access ids, the Carrying then Free
// egress ids, date, carriage_query.  Runs on the calling thread.
QueryResult<std::vector<CarriageJourney>> carriage_route(const TransportNetwork& net, const CarryingRow& carrying,
                                                         const OffsetRow& free, const OffsetRow& carrying_egress,
                                                         const OffsetRow& free_egress, const CarriageOptions& options,
                                                         bool geometries);

struct CarriageMatrixQuery {
  std::vector<CarryingRow> carrying_rows;
  std::vector<OffsetRow> free_rows;
  std::vector<OffsetRow> carrying_egress_rows;
  std::vector<OffsetRow> free_egress_rows;
  CarriageOptions options;
};

// Per origin and destination the seconds from the departure, none where
// unreachable: one search per origin on `pool`, each destination folding its
// Carrying offsets over the Carrying plane and its Free offsets over the Free
// plane.  Checks: the per-plane rows pair up, departure, the origins' ids,
// the destinations' ids, date, carriage_query.
QueryResult<std::vector<std::vector<std::optional<std::uint32_t>>>> carriage_time_matrix(
    const TransportNetwork& net, const CarriageMatrixQuery& query, const WorkerPool& pool = {},
    const Reporting& reporting = {});

}  // namespace pelmor_network::queries
