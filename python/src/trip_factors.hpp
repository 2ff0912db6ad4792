#pragma once
// The per-trip emission factors and the trip distances that the emissions
// queries read from their arguments and the network.
#include <span>
#include <vector>

#include "params.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_network/network.hpp"

namespace pelmor_py::trip_factors {

using pelmor_network::TransportNetwork;

// One factor per timetable trip from the `factors` rows: the last row naming
// a trip wins, NaN for a trip no row names, rows of unknown trips ignored.
std::vector<double> per_trip_factors(const TransportNetwork& net, std::span<const params::FactorRow> rows);

// The installed trip distances, or ValueError "no trip distances installed;
// build the network with trip distances enabled".
const pelmor_core::geometry::TripGeometry& installed_trip_distances(const TransportNetwork& net);

}  // namespace pelmor_py::trip_factors
