#pragma once
// The trip-based side of a network: computing and storing the transfer set of
// one service date, and the trip-based engine a query on a date runs on.
#include "pelmor_network/engine.hpp"
#include <string_view>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_core/routers/tbtr/engine.hpp"

namespace pelmor_network {

using routers::tbtr::engine::TbtrEngine;
using routers::tbtr::engine::TbtrError;
using routers::tbtr::engine::TbtrResult;
using routers::tbtr::set::TransferSet;

// Computes the transfer set of the date whose active-service masks are given
// (and of the day before), on the current task arena, and stores it with
// `date` in place of any earlier set.  The set holds transfers at the
// alighting stop only, whatever footpaths are installed, so installing
// footpaths later neither changes nor invalidates it.  Out of memory: nothing
// is changed.
TbtrResult<void> compute_tbtr_transfers(TransportNetwork& net, std::string_view date,
                                        const std::vector<bool>& date_services,
                                        const std::vector<bool>& previous_services);

// The stored set when it was computed for exactly the text `date` (compared
// byte for byte, never as dates), else null.
const TransferSet* stored_tbtr_set(const TransportNetwork& net, std::string_view date);

// The engine of a query on `date` relaxing `footpaths`: around the stored set,
// borrowed, when it matches the date text (with the day view and line table
// the first such query made and left with the set), else owning a set
// computed for the date alone (on the current task arena).  The engine borrows the network's
// timetable and `footpaths`, which must outlive it.
TbtrResult<TbtrEngine> tbtr_engine(const TransportNetwork& net, const transfers::Transfers& footpaths,
                                   std::string_view date, const std::vector<bool>& date_services,
                                   const std::vector<bool>& previous_services);

}  // namespace pelmor_network
