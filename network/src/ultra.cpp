// The ULTRA side of a network: the stored shortcut set.
#include "pelmor_network/ultra.hpp"

#include <utility>
#include <vector>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"
#include "pelmor_core/routers/ultra/precompute.hpp"
#include "pelmor_core/streets/footpaths.hpp"

namespace pelmor_network {

namespace {

// A departure window counts as the whole day only when it starts at 0 and ends at or past this
// bound.
constexpr std::uint32_t kWholeDayEnd = 4294967294u;

}  // namespace

// Turns the walking street graph into stop-to-stop transfer edges within the speed and the time
// cap; a network without a walking graph breaks the invariant.
std::expected<Transfers, timetable::TimetableError> walking_transfers(const TransportNetwork& net, double speed,
                                                                      double max_transfer_time) {
  check_invariant(net.walking_streets.has_value(), "shortcuts without a walking graph");
  std::vector<transfers::Edge> edges;
  for (const auto& row : streets::stop_transfers(*net.walking_streets, speed, max_transfer_time))
    edges.push_back({row.from, row.to, row.seconds, row.meters});
  // The set is sized by the timetable's stop count, and an error from from_edges goes straight to
  // the caller.
  return transfers::Transfers::from_edges(net.timetable().stop_count, edges);
}

// Builds a transfer set from the shortcut edges like walking_transfers does, then flags it as
// shortcuts and not pristine so it is told apart from the plain footpaths.
std::expected<Transfers, timetable::TimetableError> shortcut_transfers(
    const TransportNetwork& net, std::span<const routers::ultra::Shortcut> shortcuts) {
  std::vector<transfers::Edge> edges;
  edges.reserve(shortcuts.size());
  for (const auto& s : shortcuts) edges.push_back({s.from, s.to, s.seconds, s.meters});
  auto set = transfers::Transfers::from_edges(net.timetable().stop_count, edges);
  // On failure the error is returned before any flag is set.
  if (!set) return set;
  set->shortcuts = true;
  set->pristine = false;
  return set;
}

bool whole_day(std::pair<std::uint32_t, std::uint32_t> window) {
  // Example: {0, kWholeDayEnd} is the whole day; {0, 3600} ends too early and {60, kWholeDayEnd}
  // starts too late.
  return window.first == 0 && window.second >= kWholeDayEnd;
}

// Computes walking transfers, then shortcuts over the universal day view rather than one date's
// services within the departure window, and stores the set together with its window so
// whole_day_ultra can test the window later; returns the shortcut count.
std::expected<std::size_t, timetable::TimetableError> compute_ultra_shortcuts(TransportNetwork& net, double speed,
                                                                              double max_transfer_time,
                                                                              std::uint32_t min_departure,
                                                                              std::uint32_t max_departure) {
  auto walking = walking_transfers(net, speed, max_transfer_time);
  // A walking failure returns before the network is touched.
  if (!walking) return std::unexpected(walking.error());
  const auto view = routers::tbtr::view::DayView::universal(net.timetable());
  auto shortcuts = shortcut_transfers(
      net, routers::ultra::compute_shortcuts(view, net.timetable(), *walking, min_departure, max_departure));
  if (!shortcuts) return std::unexpected(shortcuts.error());
  // The count is read before the move out of *shortcuts.
  const std::size_t count = shortcuts->size();
  net.ultra_transfers = std::move(*shortcuts);
  // The window is stored with the set because only a whole-day window lets queries use the
  // shortcuts.
  net.ultra_window = std::pair{min_departure, max_departure};
  return count;
}

const transfers::Transfers* whole_day_ultra(const TransportNetwork& net) {
  // Shortcuts are handed out only when both the set and its window are stored and the window
  // covers the whole day; otherwise callers get nullptr and fall back to net.transfers.
  if (!net.ultra_transfers || !net.ultra_window) return nullptr;
  return whole_day(*net.ultra_window) ? &*net.ultra_transfers : nullptr;
}

const transfers::Transfers& point_footpaths(const TransportNetwork& net, bool exclusions) {
  // A request with exclusions always gets the plain footpaths, even when whole-day shortcuts are
  // stored.
  const transfers::Transfers* shortcuts = exclusions ? nullptr : whole_day_ultra(net);
  return shortcuts ? *shortcuts : net.transfers;
}

}  // namespace pelmor_network
