// The ULTRA side of a network: the stored shortcut set.
#include "pelmor_core/network/ultra.hpp"

#include <utility>
#include <vector>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"
#include "pelmor_core/routers/ultra/precompute.hpp"
#include "pelmor_core/streets/footpaths.hpp"

namespace pelmor_core::network {

namespace {

// A window starting at 0 and ending at or after this value counts as the whole day.
constexpr std::uint32_t kWholeDayEnd = 4294967294u;

}  // namespace

// Builds stop-to-stop walking transfers from the walking graph, computes shortcuts over the
// universal day view for the departure window, and stores them together with that window. When
// Transfers::from_edges rejects either edge set, its error is returned and the network is left as
// it was, because ultra_transfers and ultra_window are assigned only at the end. Returns the
// number of stored shortcuts.
std::expected<std::size_t, timetable::TimetableError> compute_ultra_shortcuts(TransportNetwork& net, double speed,
                                                                              double max_transfer_time,
                                                                              std::uint32_t min_departure,
                                                                              std::uint32_t max_departure) {
  check_invariant(net.walking_streets.has_value(), "ULTRA shortcuts without a walking graph");
  const std::uint32_t stops = net.timetable().stop_count;
  std::vector<transfers::Edge> edges;
  for (const auto& row : streets::stop_transfers(*net.walking_streets, speed, max_transfer_time))
    edges.push_back({row.from, row.to, row.seconds, row.meters});
  auto walking = transfers::Transfers::from_edges(stops, edges);
  if (!walking) return std::unexpected(walking.error());
  // The same buffer then collects the shortcut edges.
  edges.clear();

  const auto view = routers::tbtr::view::DayView::universal(net.timetable());
  for (const auto& s : routers::ultra::compute_shortcuts(view, net.timetable(), *walking, min_departure, max_departure))
    edges.push_back({s.from, s.to, s.seconds, s.meters});
  auto shortcuts = transfers::Transfers::from_edges(stops, edges);
  if (!shortcuts) return std::unexpected(shortcuts.error());
  shortcuts->shortcuts = true;
  shortcuts->pristine = false;
  const std::size_t count = shortcuts->size();
  net.ultra_transfers = std::move(*shortcuts);
  net.ultra_window = std::pair{min_departure, max_departure};
  return count;
}

const transfers::Transfers* whole_day_ultra(const TransportNetwork& net) {
  if (!net.ultra_transfers || !net.ultra_window) return nullptr;
  const auto [start, end] = *net.ultra_window;
  return start == 0 && end >= kWholeDayEnd ? &*net.ultra_transfers : nullptr;
}

const transfers::Transfers& point_footpaths(const TransportNetwork& net, bool exclusions) {
  // With exclusions the base footpaths are always used; otherwise whole-day shortcuts replace them
  // when present.
  const transfers::Transfers* shortcuts = exclusions ? nullptr : whole_day_ultra(net);
  return shortcuts ? *shortcuts : net.transfers;
}

}  // namespace pelmor_core::network
