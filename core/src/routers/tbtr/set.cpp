// The trip transfer set's assembly and the boarding search over one line.
#include "pelmor_core/routers/tbtr/set.hpp"

namespace pelmor_core::routers::tbtr::set {

// Flattens per_trip[trip][position] into two offset levels, trip_offsets into slot_offsets and
// slot_offsets into transfers; e.g. [[[a], []], [[b, c]]] gives trip_offsets [0, 2, 3],
// slot_offsets [0, 1, 1, 3], transfers [a, b, c].
TransferSet TransferSet::assemble(std::vector<std::vector<std::vector<TripTransfer>>> per_trip) {
  TransferSet s;
  std::size_t slots = 0, total = 0;
  for (const auto& trip : per_trip) {
    slots += trip.size();
    for (const auto& list : trip) total += list.size();
  }
  s.trip_offsets.reserve(per_trip.size() + 1);
  s.slot_offsets.reserve(slots + 1);
  s.transfers.reserve(total);
  s.trip_offsets.clear();
  s.slot_offsets.clear();
  std::uint32_t slot = 0;
  for (auto& trip : per_trip) {
    s.trip_offsets.push_back(slot);
    for (const auto& list : trip) {
      s.slot_offsets.push_back(static_cast<std::uint32_t>(s.transfers.size()));
      s.transfers.insert(s.transfers.end(), list.begin(), list.end());
    }
    slot += static_cast<std::uint32_t>(trip.size());
    // Each trip's lists are freed once copied, so input and output are not both held in full.
    std::vector<std::vector<TripTransfer>>().swap(trip);
  }
  s.trip_offsets.push_back(slot);
  s.slot_offsets.push_back(static_cast<std::uint32_t>(s.transfers.size()));
  return s;
}

// Binary search for the line's first trip departing at position p at or after tau plus the line's
// shift; it assumes those departures do not decrease across the line's trips. The last stop yields
// no trip.
std::optional<ViewTrip> earliest_boardable(const DayView& view, const Timetable& timetable, std::uint32_t line,
                                           std::uint16_t p, std::uint32_t tau) {
  const timetable::PatternIdx pattern = view.line_pattern.at(line);
  if (std::uint32_t(p) + 1 >= timetable.pattern_stop_count(pattern)) return std::nullopt;
  const std::uint64_t target = std::uint64_t(view.line_shift[line]) + tau;
  std::uint32_t lo = view.line_offsets[line], hi = view.line_offsets[line + 1];
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (timetable.stop_time(pattern, view.trips[ViewTrip(mid)], p).departure < target)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < view.line_offsets[line + 1]) return ViewTrip(lo);
  return std::nullopt;
}

}  // namespace pelmor_core::routers::tbtr::set
