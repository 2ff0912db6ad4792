#pragma once
// The street side of a street-policy cost row: the per-stop street facts of
// a point's winning access or egress choice, the row that carries them, and
// the attribution that adds a journey's access and egress shares to the
// cost row of a transit search that saw only their seconds.
#include <unordered_map>

#include "pelmor_core/routers/raptor/costs.hpp"

namespace pelmor_core::routers::common {

using raptor::costs::CostRow;

// The street facts of one (point, stop) choice.
struct StreetShare {
  double vehicle_network_m = 0.0;    // the choice's vehicle on the street network
  double vehicle_connector_m = 0.0;  // the vehicle's connectors
  double walk_m = 0.0;               // genuinely walked
  double factor = 0.0;               // grams CO2e per passenger-km of the winning mode; NaN unresolved
  double transfer_network_m = 0.0;   // network metres of a rental-bearing transfer edge carried by the choice
  double transfer_total_m = 0.0;     // that edge's total metres
  bool transfer_rental = false;      // a rental vehicle rides that edge
};

// A point's shares by stop index.
using ShareMap = std::unordered_map<std::uint32_t, StreetShare>;

// One reached pair of a street-policy cost matrix.
struct PolicyCostRow {
  CostRow row;
  double street_distance = 0.0;  // metres by vehicle: rental rides and the shares' vehicle and transfer-edge metres
  bool rental = false;           // a rental vehicle is used somewhere (read by the direct-walk fold only)
};

// The row with its street side: the origin's share at the access stop, then
// the destination's share at the egress stop (each when the stop is set and
// the map holds it) add their walked metres, their vehicle grams
// (network metres / 1000 x factor, only for positive network metres), their
// vehicle, connector and transfer-edge metres, and their rental grams
// (transfer network metres x `rental_factor`, only when positive).  Time,
// rides, stops, fare, geometry and the rental counts are kept.
PolicyCostRow attribute_street(CostRow&& row, const ShareMap& origin, const ShareMap& destination,
                               double rental_factor);

}  // namespace pelmor_core::routers::common
