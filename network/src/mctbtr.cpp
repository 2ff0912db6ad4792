// The multi-criteria trip-based side of a network: the stored transfer set
// and the engine of a query.
#include "pelmor_network/mctbtr.hpp"

#include <string>
#include <utility>

#include "pelmor_core/invariant.hpp"
#include "pelmor_network/factor_keys.hpp"
#include "pelmor_core/routers/mctbtr/set.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"

namespace pelmor_network {

using routers::tbtr::set::TransferSet;
using routers::tbtr::view::DayView;

// Builds the multi-criteria transfer set for one date and stores it on `net`, replacing any
// earlier set. The network must carry trip distances and exactly one factor per timetable trip, or
// the invariant check fails. `factors` is taken by value so it can be moved into the stored
// record.
void compute_mctbtr_transfers(TransportNetwork& net, std::string_view date, std::vector<double> factors,
                              const std::vector<bool>& date_services, const std::vector<bool>& previous_services) {
  check_invariant(net.trip_distances.has_value(), "McTBTR transfers without trip distances");
  check_invariant(factors.size() == net.timetable().trip_count(), "one factor per timetable trip");
  // The set is computed over a day view built from both service masks, so the stored set holds
  // only for those masks under `date`.
  const DayView view = DayView::for_date(net.timetable(), date_services, previous_services);
  TransferSet set = routers::mctbtr::set::transfer_set(view, net.timetable(), *net.trip_distances, factors);
  // The date is copied into an owned string because the caller's `string_view` may not outlive the
  // network.
  net.mctbtr_transfers = StoredMcTbtrSet{std::string(date), std::move(factors), std::move(set)};
}

// After this, `stored_mctbtr_set` returns null for every date, so engines build their own sets.
void drop_mctbtr(TransportNetwork& net) { net.mctbtr_transfers.reset(); }

// Returns the stored set only when both the date and the factors match it, else null. The pointer
// aims into `net` and is valid only until the set is recomputed or dropped.
const TransferSet* stored_mctbtr_set(const TransportNetwork& net, std::string_view date,
                                     std::span<const double> factors) {
  const auto& stored = net.mctbtr_transfers;
  if (stored && stored->date == date && same_factors(stored->factors, factors)) return &stored->set;
  return nullptr;
}

McTbtrEngine mctbtr_engine(const TransportNetwork& net, const transfers::Transfers& footpaths,
                           const geometry::TripGeometry& geometry, std::span<const double> factors,
                           std::string_view date, const std::vector<bool>& date_services,
                           const std::vector<bool>& previous_services) {
  // A matching stored set is reused. Otherwise `for_date` builds the engine from the timetable and
  // masks alone.
  if (const TransferSet* stored = stored_mctbtr_set(net, date, factors))
    return McTbtrEngine::with_set(net.timetable(), footpaths, geometry, factors, date_services, previous_services,
                                  *stored);
  return McTbtrEngine::for_date(net.timetable(), footpaths, geometry, factors, date_services, previous_services);
}

}  // namespace pelmor_network
