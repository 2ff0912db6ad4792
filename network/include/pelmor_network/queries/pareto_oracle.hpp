#pragma once
// The exact time-by-emissions Pareto set between two stops at one departure,
// the reference the multi-criteria routers are checked against.
#include <cstdint>
#include <string>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/mc_inputs.hpp"
#include "pelmor_core/routers/mc/oracle.hpp"

namespace pelmor_network::queries {

using routers::mc::oracle::ParetoPoint;

struct ParetoOracleQuery {
  std::string origin, destination;  // stop ids
  std::string date;
  std::string departure;
  std::vector<FactorRow> factors;
  std::uint8_t max_transfers = 0;
};

// Checks in this order: the trip distances, the origin and the destination
// ids, the factors (trip_factors), the departure, the date.  Boards at the origin itself and walks the
// installed footpaths after rides; points sorted by arrival.
QueryResult<std::vector<ParetoPoint>> pareto_oracle(const TransportNetwork& net, const ParetoOracleQuery& query);

}  // namespace pelmor_network::queries
