// The exact time-by-emissions Pareto set of one stop pair and departure.
#include "pelmor_network/queries/pareto_oracle.hpp"

#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"

namespace pelmor_network::queries {

// Inputs are resolved in order: trip distances, origin, destination, departure time, then the
// date's service masks. The first failure is returned. Factors are spread to one value per trip.
QueryResult<std::vector<ParetoPoint>> pareto_oracle(const TransportNetwork& net, const ParetoOracleQuery& query) {
  PELMOR_TRY(const auto* distances, installed_trip_distances(net));
  PELMOR_TRY(const StopIdx origin, resolve_stop(net, query.origin));
  PELMOR_TRY(const StopIdx destination, resolve_stop(net, query.destination));
  const std::vector<double> factors = per_trip_values(net, query.factors);
  PELMOR_TRY(const std::uint32_t departure, parse_time(query.departure));
  PELMOR_TRY(const ServiceMasks masks, service_masks(net, query.date));

  // The day view holds the date's running services and those carried over from the previous day.
  const auto view = routers::tbtr::view::DayView::for_date(net.timetable(), masks.services, masks.previous);
  // Access and egress are each a single stop with a zero offset, so the Pareto set runs from stop
  // to stop with no walking at either end.
  const StopOffset access[] = {{origin, 0}};
  const StopOffset egress[] = {{destination, 0}};
  return routers::mc::oracle::pareto_oracle(view, net.timetable(), net.transfers, *distances, factors, departure,
                                            access, egress, query.max_transfers);
}

}  // namespace pelmor_network::queries
