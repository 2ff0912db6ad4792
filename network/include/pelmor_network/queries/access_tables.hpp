#pragma once
// Queries over caller-supplied access and egress tables, for callers that
// work out the street parts themselves: journeys forward and arrive-by, a
// travel-time matrix and one-origin travel times.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/arguments.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/journey_records.hpp"
#include "pelmor_network/queries/journey_search.hpp"
#include "pelmor_network/queries/worker_pool.hpp"

namespace pelmor_network::queries {

// A street-policy transfer mode and its budget.
using TransferMode = std::pair<std::string, double>;

// The footpaths a street-policy query relaxes: the base footpaths without a
// transfer mode.  With one it is the stored rental set when its mode text
// and budget equal the given ones exactly; a missing set or another binding
// is a ValueError.
QueryResult<const transfers::Transfers*> policy_transfers(const TransportNetwork& net,
                                                          const std::optional<TransferMode>& mode);

// Refuses a street-policy transfer mode other than "walk" or "wheelchair"
// together with stop exclusions (the list as given, before resolution).
std::expected<void, ArgumentError> transfer_mode_guard(const std::optional<TransferMode>& transfer_mode,
                                                       std::span<const std::string> exclude_stops);

struct AccessRouteQuery {
  OffsetRow access, egress;
  std::string date;
  std::string departure;  // the deadline when arrive-by
  std::uint8_t max_transfers = 0;
  ExclusionLists excluded;
  bool geometries = true;
  std::optional<TransferMode> transfer_mode;  // forward only
};

// Pareto journeys from the access table to the egress table at one
// departure.  Checks in order: the transfer-mode guard, departure, the rows'
// stop ids, date, exclusions, the transfer set of the mode.
QueryResult<std::vector<JourneyRecord>> route_with_access(const TransportNetwork& net, const AccessRouteQuery& query);

// The arrive-by twin over the base footpaths, `departure` read as the
// "deadline".  Checks in order: deadline, the rows' stop ids, date,
// exclusions.
QueryResult<std::vector<JourneyRecord>> reverse_route_with_access(const TransportNetwork& net,
                                                                  const AccessRouteQuery& query);

struct AccessMatrixQuery {
  std::vector<OffsetRow> access_rows, egress_rows;
  std::string date;
  std::string departure;
  std::uint8_t max_transfers = 0;
  ExclusionLists excluded;
  std::optional<TransferMode> transfer_mode;
  std::string router;
};

// Seconds per origin and destination, none where unreachable.
using CellRows = std::vector<std::vector<std::optional<std::uint32_t>>>;

// One search per access row, folded over every egress row.  Checks in
// order: the transfer-mode guard, departure, exclusions, date, the access
// rows' and then the egress rows' stop ids, the transfer set of the mode,
// the router (exclusions counting only when they mask something).  The
// searches run on `pool`.
QueryResult<CellRows> time_matrix_with_access(const TransportNetwork& net, const AccessMatrixQuery& query,
                                              const WorkerPool& pool = {});

struct AccessTimesQuery {
  OffsetRow access;
  std::string date;
  std::string departure;
  std::uint8_t max_transfers = 0;
  std::string router;
  std::optional<TransferMode> transfer_mode;
  ExclusionLists excluded;
};

// Earliest-arrival travel times from one access table to every stop.  Checks
// in order: the transfer-mode guard, exclusions, departure, the row's stop
// ids, date, the router (any list given counts), the transfer set of the
// mode.  The search runs on `pool`.
QueryResult<StopTimes> travel_times_with_access(const TransportNetwork& net, const AccessTimesQuery& query,
                                                const WorkerPool& pool = {});

}  // namespace pelmor_network::queries
