// Per-trip emission factors from the query rows, and the trip distances or
// their refusal.
#include "trip_factors.hpp"

#include <string>
#include <utility>

#include "pelmor_network/masks.hpp"
#include "py.hpp"

namespace pelmor_py::trip_factors {

std::vector<double> per_trip_factors(const TransportNetwork& net, std::span<const params::FactorRow> rows) {
  std::vector<std::pair<std::string, double>> pairs;
  pairs.reserve(rows.size());
  for (const auto& [trip_id, factor] : rows) pairs.emplace_back(trip_id, factor);
  return pelmor_network::per_trip_values(net, pairs);
}

const pelmor_core::geometry::TripGeometry& installed_trip_distances(const TransportNetwork& net) {
  if (!net.trip_distances) value_error("no trip distances installed; build the network with trip distances enabled");
  return *net.trip_distances;
}

}  // namespace pelmor_py::trip_factors
