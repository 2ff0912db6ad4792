// The objective of the least-cost matrices and their costing inputs.
#include "pelmor_network/queries/least_cost.hpp"

#include <fmt/format.h>

#include "pelmor_network/queries/arguments.hpp"

namespace pelmor_network::queries {

// Only exact, case-sensitive matches are accepted. "fare" is refused without fare tables, and any
// other text is refused with the text quoted.
QueryResult<CostObjective> parse_objective(std::string_view text, bool has_fares) {
  if (text == "emissions") return CostObjective::Emissions;
  if (text == "fare") {
    if (!has_fares) return value_error("the 'fare' objective requires fare tables");
    return CostObjective::Fare;
  }
  return value_error(fmt::format("objective must be 'emissions' or 'fare', not {}", debug_quote(text)));
}

routers::raptor::costs::CostInputs least_cost_inputs(const TransportNetwork& net, std::span<const double> factors,
                                                     const std::optional<fares::FareTables>& fares,
                                                     const geometry::TripGeometry* distances, bool geometries) {
  // Stores pointers into `net` and into the caller's optional fares, so both must outlive the
  // returned inputs. A missing geometry or fare table is passed as null.
  return {factors, net.leg_geometry ? &*net.leg_geometry : nullptr, fares ? &*fares : nullptr, distances, geometries,
          false};
}

}  // namespace pelmor_network::queries
