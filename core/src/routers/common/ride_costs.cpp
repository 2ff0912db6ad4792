// The ride-by-ride sums of a cost row and the finishing of the row from them.
#include "pelmor_core/routers/common/ride_costs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "pelmor_core/geometry.hpp"
#include "pelmor_core/invariant.hpp"

namespace pelmor_core::routers::common {

// Takes the metres of the first transfer from `from` that reaches `to`, or 0 when the table has
// none.
double footpath_metres(const transfers::Transfers& transfers, StopIdx from, StopIdx to) {
  for (const transfers::Transfer& t : transfers.from_stop(from))
    if (t.to == to) return t.meters;
  return 0.0;
}

void RideCosts::add(const CostInputs& inputs, const RiddenLeg& ride, const fares::FareLeg& fare_leg) {
  check_invariant(inputs.trip_geometry != nullptr, "cost rows need trip distances");
  const double metres = double(inputs.trip_geometry->leg_distance(ride.trip, ride.board, ride.alight));
  check_invariant(ride.trip.value < inputs.trip_factors.size(), "cost rows need a factor per trip");
  const double factor = inputs.trip_factors[ride.trip.value];
  // One non-finite factor marks the whole row's emissions as unknown instead of adding to the sum.
  if (std::isfinite(factor))
    emissions += metres / 1000.0 * factor;
  else
    emissions_finite = false;
  // Rides and fare legs are kept only when their outputs are asked for. The counters and sums are
  // kept in every case.
  if (inputs.geometries) ridden.push_back(ride);
  if (inputs.fares) fare_legs.push_back(fare_leg);
  rides += 1;
  transit_distance += metres;
}

// Rvalue-qualified, so it is meant to run once on a finished set of sums. The sums are added to
// whatever the row already holds.
void RideCosts::finish_into(CostRow& row, const CostInputs& inputs) && {
  row.rides += rides;
  row.transit_distance += transit_distance;
  row.emissions += emissions;
  // NaN replaces the whole emissions value, including any amount the row held before.
  if (!emissions_finite) row.emissions = std::numeric_limits<double>::quiet_NaN();
  if (inputs.geometries && inputs.leg_geometry) {
    std::vector<std::vector<geometry::Point>> lines;
    lines.reserve(ridden.size());
    // The lines are built in the reverse of the order that add was called. The fare legs below are
    // reversed the same way, so both come out in one order.
    for (auto it = ridden.rbegin(); it != ridden.rend(); ++it)
      lines.push_back(inputs.leg_geometry->leg_coordinates(it->trip, it->board, it->alight));
    row.geometry = geometry::wkb_multi_line_string(lines);
  }
  if (inputs.fares) {
    std::reverse(fare_legs.begin(), fare_legs.end());
    row.fare = inputs.fares->price(fare_legs);
  } else {
    // Without fare inputs the fare is NaN rather than zero.
    row.fare = std::numeric_limits<double>::quiet_NaN();
  }
}

}  // namespace pelmor_core::routers::common
