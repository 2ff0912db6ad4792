#pragma once
// The multi-criteria trip-based side of a network: computing and storing the
// transfer set of one service date and one factor vector, and the McTBTR
// engine a query runs on.
#include "pelmor_network/engine.hpp"
#include <span>
#include <string_view>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_core/routers/mctbtr/engine.hpp"

namespace pelmor_network {

using routers::mctbtr::engine::McTbtrEngine;

// Computes the multi-criteria transfer set of the date whose active-service
// masks are given (and of the day before) for `factors` (one per timetable
// trip) over the installed trip distances, on the current task arena, and
// stores it with `date` and `factors` in place of any earlier set.  Needs
// trip distances.
void compute_mctbtr_transfers(TransportNetwork& net, std::string_view date, std::vector<double> factors,
                              const std::vector<bool>& date_services, const std::vector<bool>& previous_services);

// Drops the stored multi-criteria transfer set.
void drop_mctbtr(TransportNetwork& net);

// The stored set when it was computed for exactly the text `date` (byte for
// byte) and factors equal to `factors` bit for bit, else null.
const routers::tbtr::set::TransferSet* stored_mctbtr_set(const TransportNetwork& net, std::string_view date,
                                                         std::span<const double> factors);

// The engine of a query on `date` with `factors` relaxing `footpaths`: around
// the stored set, borrowed, when its key matches, else owning a set computed
// for this query alone (on the current task arena).  The engine borrows the
// timetable, `footpaths`, `geometry` and `factors`, which must outlive it.
McTbtrEngine mctbtr_engine(const TransportNetwork& net, const transfers::Transfers& footpaths,
                           const geometry::TripGeometry& geometry, std::span<const double> factors,
                           std::string_view date, const std::vector<bool>& date_services,
                           const std::vector<bool>& previous_services);

}  // namespace pelmor_network
