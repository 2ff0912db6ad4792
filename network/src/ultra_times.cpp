// Door-to-door answers of single queries under whole-day ULTRA shortcuts.
#include "pelmor_network/ultra_times.hpp"

#include "pelmor_core/invariant.hpp"
#include "pelmor_network/streets.hpp"
#include "pelmor_network/ultra.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/streets/snap.hpp"

namespace pelmor_network {

using routers::router::UNREACHED;

// Gives the stop's coordinate only when whole-day shortcuts are stored, a walking graph exists,
// the stop has a coordinate and that coordinate snaps within max_snap_distance; otherwise nullopt.
std::optional<std::pair<double, double>> door_to_door_coordinate(const TransportNetwork& net, timetable::StopIdx stop,
                                                                 double max_snap_distance) {
  if (!whole_day_ultra(net) || !net.walking_streets) return std::nullopt;
  const auto c = stop_coordinate(net, stop);
  if (!c || !streets::snap(*net.walking_streets, c->first, c->second, max_snap_distance)) return std::nullopt;
  return c;
}

std::vector<std::optional<std::uint32_t>> one_origin_arrivals(const TransportNetwork& net,
                                                              const routers::router::Request& request,
                                                              const points::WalkLimits& limits) {
  // A request with exclusions searches the plain transfers.
  const transfers::Transfers* shortcuts = request.exclusions ? nullptr : whole_day_ultra(net);
  auto arrivals =
      routers::raptor::Raptor{}.one_to_all(net.timetable(), shortcuts ? *shortcuts : net.transfers, request);
  // Without shortcuts the arrivals are returned as the search gave them, with no final walk.
  if (!shortcuts) return arrivals;
  check_invariant(net.walking_streets.has_value(), "final walks without a walking graph");
  std::vector<std::uint32_t> row(arrivals.size());
  // Arrivals are flattened with UNREACHED for nullopt so fold_final_transfers can work on a plain
  // row.
  for (std::size_t s = 0; s < row.size(); ++s) row[s] = arrivals[s].value_or(UNREACHED);
  points::fold_final_transfers(row, points::final_egress(net, *net.walking_streets, limits));
  for (std::size_t s = 0; s < row.size(); ++s)
    arrivals[s] = row[s] == UNREACHED ? std::nullopt : std::optional<std::uint32_t>(row[s]);
  return arrivals;
}

}  // namespace pelmor_network
