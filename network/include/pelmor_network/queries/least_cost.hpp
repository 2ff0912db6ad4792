#pragma once
// What the least-cost matrices share: their common options, the objective as
// callers name it, and their costing inputs.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/fares.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_core/fares/tables.hpp"
#include "pelmor_core/routers/raptor/costs.hpp"

namespace pelmor_network::queries {

using routers::raptor::costs::CostObjective;

// What every least-cost matrix takes besides its origins, destinations and
// engine options.
struct LeastCostOptions {
  std::string date;
  std::string time;  // "HH:MM:SS": the departure window's first second, or the first arrival mark
  std::uint32_t window = 0;
  FactorRows factors;
  std::string objective;
  FareReader fares;  // empty: no fare tables
  std::optional<std::uint32_t> budget;
  std::uint8_t max_transfers = 7;
  ExclusionLists excluded;
  bool geometries = false;
};

// Exactly "emissions" -> Emissions; exactly "fare" -> Fare when fare tables
// were given, else ValueError "the 'fare' objective requires fare tables";
// any other text -> ValueError "objective must be 'emissions' or 'fare', not
// {}" (the text in double quotes with backslash escapes).
QueryResult<CostObjective> parse_objective(std::string_view text, bool has_fares);

// The costing inputs of a least-cost matrix: the per-trip factors, the trip
// distances, the leg geometries whenever installed, the fare tables when
// given, `geometries`, journey pieces off.  The spans and tables must
// outlive the inputs.
routers::raptor::costs::CostInputs least_cost_inputs(const TransportNetwork& net, std::span<const double> factors,
                                                     const std::optional<fares::FareTables>& fares,
                                                     const geometry::TripGeometry* distances, bool geometries);

}  // namespace pelmor_network::queries
