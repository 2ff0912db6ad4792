#pragma once
// Arrive-by travel-time matrices between stops: one reverse run per
// destination at a deadline, folded into durations per origin, into
// percentiles over an arrival window, or composed with caller-given access
// and egress rows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pelmor_core/routers/reverse/matrices.hpp"
#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/reporting.hpp"
#include "pelmor_network/queries/worker_pool.hpp"
#include "pelmor_network/queries/time_matrices.hpp"

namespace pelmor_network::queries {

struct ArriveByMatrixQuery {
  std::vector<std::string> from_stops, to_stops;
  std::string date;
  std::string deadline;
  std::uint8_t max_transfers = 0;
  ExclusionLists excluded;
};

// Origins x destinations durations of the latest-departure journeys arriving
// by the deadline.  Refused in this order: the origin stops, the destination
// stops, the deadline, the date, the exclusions.  Reports "travel_time_matrix
// (arrive-by fold)" over the destinations.
QueryResult<TimeMatrix> arrive_by_time_matrix(const TransportNetwork& net, const ArriveByMatrixQuery& query,
                                              const WorkerPool& pool, const Reporting& reporting);

struct ArriveByPercentilesQuery {
  std::vector<std::string> from_stops, to_stops;
  std::string date;
  std::string arrival;
  std::uint32_t window = 0;
  std::vector<double> percentiles;
  std::uint8_t max_transfers = 0;
  ExclusionLists excluded;
};

// Origins x destinations x percentiles of the durations at the minute marks
// of [arrival, arrival + window).  Refused in this order: the window and
// percentiles, the origin stops, the destination stops, the arrival, the
// marks of the window, the date, the exclusions.  Reports as
// arrive_by_time_matrix.
QueryResult<TimePercentiles> arrive_by_time_percentiles(const TransportNetwork& net,
                                                        const ArriveByPercentilesQuery& query, const WorkerPool& pool,
                                                        const Reporting& reporting);

struct ArriveByAccessQuery {
  std::vector<OffsetRow> access_rows, egress_rows;
  std::string date;
  std::string deadline;
  std::uint8_t max_transfers = 0;
  ExclusionLists excluded;
};

// The four origins x destinations layers of the access-table matrix
// (departure, own duration, round, access stop).
struct AccessTimeMatrix {
  routers::reverse::matrices::AccessMatrix layers;
  std::size_t rows = 0;
  std::size_t columns = 0;
};

// One origin per access row, one destination per egress row.  Refused in
// this order: the exclusions, the deadline, the date, the access rows, the
// egress rows.  Reports as arrive_by_time_matrix.
QueryResult<AccessTimeMatrix> arrive_by_time_matrix_with_access(const TransportNetwork& net,
                                                                const ArriveByAccessQuery& query,
                                                                const WorkerPool& pool, const Reporting& reporting);

}  // namespace pelmor_network::queries
