// The street attribution of a street-policy cost row.
#include "pelmor_core/routers/common/street_shares.hpp"

#include <utility>

namespace pelmor_core::routers::common {

namespace {

// The running totals for a row: added emission grams, street metres, walk metres, and whether any
// rental was used.
struct Street {
  double grams = 0.0;
  double street = 0.0;
  double walk = 0.0;
  bool rental = false;
};

void apply(Street& s, const StreetShare& share, double rental_factor) {
  s.rental = s.rental || share.transfer_rental;
  s.walk += share.walk_m;
  // Vehicle network metres are charged per kilometre at the share's own factor. For example, 2500
  // m at factor 100 adds 250 grams.
  if (share.vehicle_network_m > 0.0) s.grams += share.vehicle_network_m / 1000.0 * share.factor;
  s.street += share.vehicle_network_m + share.vehicle_connector_m;
  // The street total counts vehicle network, vehicle connector and every transfer metre.
  s.street += share.transfer_total_m;
  // Transfer network metres are multiplied by rental_factor per metre, without dividing by 1000.
  if (share.transfer_network_m > 0.0) s.grams += share.transfer_network_m * rental_factor;
}

void apply_at(Street& s, std::uint32_t stop, const ShareMap& shares, double rental_factor) {
  if (stop == raptor::costs::NO_STOP) return;
  if (const auto it = shares.find(stop); it != shares.end()) apply(s, it->second, rental_factor);
}

}  // namespace

PolicyCostRow attribute_street(CostRow&& row, const ShareMap& origin, const ShareMap& destination,
                               double rental_factor) {
  // Street starts from the row's rental distance and walk from its walk distance. Grams start at
  // zero and are then added to the row's existing emissions.
  Street s{0.0, row.rental_distance, row.walk_distance, row.rental_transfers != 0};
  apply_at(s, row.access_stop, origin, rental_factor);
  // Both the access share and the egress share may apply. A NO_STOP end, or a stop without a
  // share, adds nothing.
  apply_at(s, row.egress_stop, destination, rental_factor);
  row.walk_distance = s.walk;
  row.emissions += s.grams;
  return PolicyCostRow{std::move(row), s.street, s.rental};
}

}  // namespace pelmor_core::routers::common
