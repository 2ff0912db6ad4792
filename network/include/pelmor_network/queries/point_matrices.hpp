#pragma once
// Travel-time matrices between coordinate points: each point linked once to
// the walking graph, the transit search per origin (and departure) on
// RAPTOR or TBTR, the destinations joined through their walked stops, and
// the percentiles of the same over a departure window.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/point_matrix.hpp"
#include "pelmor_network/queries/arguments.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/point_query.hpp"
#include "pelmor_network/queries/reporting.hpp"
#include "pelmor_network/queries/worker_pool.hpp"
#include "pelmor_network/queries/walking.hpp"

namespace pelmor_network::queries {

// The cells of a point matrix (`found.cells`, row-major over rows x columns,
// times `percentiles` when there are some) and the positions of the points
// off the walking network.
struct PointTimes {
  points::PointMatrix found;
  std::size_t rows = 0;
  std::size_t columns = 0;
  std::size_t percentiles = 0;  // 0: a matrix of two axes
};

struct PointMatrixQuery {
  std::vector<LatLon> origins, destinations;
  std::string date;
  Departures departure;
  std::uint8_t max_transfers = 0;
  std::string router;
  ExclusionLists excluded;
  WalkingArgs walking;
};

// Rows per (departure, origin), departures outer, one column per
// destination.  Refused in this order: point_engine, point_walks, the
// departures (each within the router clock), the date; a trip-based set
// that could not be held is a MemoryError.  Reports "travel_time_matrix"
// over the rows.
QueryResult<PointTimes> travel_time_matrix_from_points(const TransportNetwork& net, const PointMatrixQuery& query,
                                                       const WorkerPool& pool, const Reporting& reporting);

struct PointPercentilesQuery {
  std::vector<LatLon> origins, destinations;
  std::string date;
  std::string departure;
  std::uint32_t window = 0;
  std::vector<double> percentiles;
  std::uint8_t max_transfers = 0;
  std::string router;
  ExclusionLists excluded;
  WalkingArgs walking;
};

// One row per origin over the minute marks of [departure, departure +
// window).  Refused in this order: point_engine, the window and
// percentiles, point_walks, the departure, the window against the router
// clock and the sample limit, the date.  Reports "travel_time_matrix" over
// the origins.
QueryResult<PointTimes> travel_time_percentiles_from_points(const TransportNetwork& net,
                                                            const PointPercentilesQuery& query, const WorkerPool& pool,
                                                            const Reporting& reporting);

}  // namespace pelmor_network::queries
