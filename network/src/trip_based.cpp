// The trip-based side of a network: the stored transfer set and the engine of
// a query.
#include "pelmor_network/trip_based.hpp"

#include <new>
#include <string>
#include <utility>

namespace pelmor_network {

using routers::tbtr::engine::DayLines;
using routers::tbtr::view::DayView;

// Builds the time transfers for one date from the date's and the previous day's service masks and
// stores them on the network with that date, replacing any set stored before; the day-lines slot
// starts empty and is filled by tbtr_engine.
TbtrResult<void> compute_tbtr_transfers(TransportNetwork& net, std::string_view date,
                                        const std::vector<bool>& date_services,
                                        const std::vector<bool>& previous_services) {
  auto set = TbtrEngine::transfers_for_date(net.timetable(), date_services, previous_services);
  // A failed computation returns its error and leaves the stored set as it was.
  if (!set) return std::unexpected(set.error());
  try {
    net.tbtr_time_transfers = StoredTbtrSet{std::string(date), std::move(*set), {}};
  } catch (const std::bad_alloc&) {
    // Running out of memory while copying the date or moving the set in is reported as a plain
    // TbtrError rather than thrown.
    return std::unexpected(TbtrError{});
  }
  return {};
}

const TransferSet* stored_tbtr_set(const TransportNetwork& net, std::string_view date) {
  // The stored set is returned only when it was computed for exactly this date; another date or no
  // stored set gives nullptr.
  if (net.tbtr_time_transfers && net.tbtr_time_transfers->date == date) return &net.tbtr_time_transfers->set;
  return nullptr;
}

TbtrResult<TbtrEngine> tbtr_engine(const TransportNetwork& net, const transfers::Transfers& footpaths,
                                   std::string_view date, const std::vector<bool>& date_services,
                                   const std::vector<bool>& previous_services) {
  const TransferSet* stored = stored_tbtr_set(net, date);
  // With no stored set for the date, the engine computes its own transfers from the masks.
  if (!stored) return TbtrEngine::for_date(net.timetable(), footpaths, date_services, previous_services);
  try {
    // The day lines come from the stored day_lines member through a builder lambda over the
    // query's masks, and the engine then reuses the stored transfer set instead of computing one.
    auto day = net.tbtr_time_transfers->day_lines.get([&] {
      return std::make_shared<const DayLines>(
          DayLines::build(net.timetable(), DayView::for_date(net.timetable(), date_services, previous_services)));
    });
    return TbtrEngine::build_engine(net.timetable(), footpaths, std::move(day), *stored);
  } catch (const std::bad_alloc&) {
    return std::unexpected(TbtrError{});
  }
}

}  // namespace pelmor_network
