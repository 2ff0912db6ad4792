#pragma once
// Travel-time matrices between stops: the earliest-arrival rows of several
// origins (and departures) to every stop, and their percentiles over a
// departure window, on RAPTOR, TBTR or door to door under whole-day ULTRA
// shortcuts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pelmor_core/memory/result_buffer.hpp"
#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/arguments.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/reporting.hpp"
#include "pelmor_network/queries/worker_pool.hpp"
#include "pelmor_network/queries/walking.hpp"

namespace pelmor_network::queries {

// Seconds from each row's origin to each column, row-major,
// 4294967295 where unreachable.
struct TimeMatrix {
  memory::ResultBuffer<std::uint32_t> cells;
  std::size_t rows = 0;
  std::size_t columns = 0;
};

// Per row and column the seconds of each percentile (last axis, in the
// given order), 4294967295 where unreachable.
struct TimePercentiles {
  memory::ResultBuffer<std::uint32_t> cells;
  std::size_t rows = 0;
  std::size_t columns = 0;
  std::size_t percentiles = 0;
};

struct TimeMatrixQuery {
  std::vector<std::string> from_stops;
  std::string date;
  Departures departure;
  std::uint8_t max_transfers = 0;
  std::string router;
  ExclusionLists excluded;
  WalkingArgs walking;  // of the door-to-door arm only
};

// Rows per (departure, origin), departures outer, one column per stop.
// Refused in this order: the departures (each within the router clock), then
// resolve_time_query and the door-to-door gate; a trip-based set that could
// not be held is a MemoryError.  Reports "travel_time_matrix" over the rows,
// and the door-to-door arm once more per departure over the origins.
QueryResult<TimeMatrix> travel_time_matrix(const TransportNetwork& net, const TimeMatrixQuery& query,
                                           const WorkerPool& pool, const Reporting& reporting);

struct TimePercentilesQuery {
  std::vector<std::string> from_stops;
  std::string date;
  std::string departure;
  std::uint32_t window = 0;
  std::vector<double> percentiles;
  std::uint8_t max_transfers = 0;
  std::string router;
  ExclusionLists excluded;
};

// One row per origin over the minute marks of [departure, departure +
// window).  Refused in this order: the window and percentiles, exclusions,
// the router, the origin stops, the departure, the window against the
// router clock and the sample limit, the date.  Reports
// "travel_time_matrix" over the origins.
QueryResult<TimePercentiles> travel_time_percentiles(const TransportNetwork& net, const TimePercentilesQuery& query,
                                                     const WorkerPool& pool, const Reporting& reporting);

}  // namespace pelmor_network::queries
