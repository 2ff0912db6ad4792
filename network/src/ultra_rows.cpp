// Door-to-door rows of a stop matrix under whole-day ULTRA shortcuts.
#include "pelmor_network/ultra_rows.hpp"

#include <cmath>
#include <optional>
#include <vector>

#include "pelmor_core/invariant.hpp"
#include "pelmor_network/streets.hpp"
#include "pelmor_network/ultra.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/raptor/search.hpp"
#include "pelmor_core/streets/reach.hpp"
#include "pelmor_core/streets/snap.hpp"

namespace pelmor_network {

namespace {

using routers::router::Request;
using routers::router::StopOffset;
using routers::router::UNREACHED;
using timetable::StopIdx;

// The access walk from a coordinate: the stops reached on foot from its snap.
std::vector<StopOffset> access_walk(const streets::graph::StreetNetwork& g, double lat, double lon,
                                    const points::WalkLimits& limits) {
  std::vector<StopOffset> out;
  // A speed that is zero, negative, infinite or NaN, or a negative or non-finite time limit, gives
  // an empty access walk and no stop is reached.
  const bool walkable = limits.speed > 0.0 && std::isfinite(limits.speed) && limits.max_seconds >= 0.0 &&
                        std::isfinite(limits.max_seconds);
  if (!walkable) return out;
  const auto snap = streets::snap(g, lat, lon, limits.max_snap_distance);
  // A coordinate farther than max_snap_distance from the graph also yields an empty walk.
  if (!snap) return out;
  // The single snap is the only source of the reach search; each stop it reaches becomes an offset
  // with its walking seconds.
  for (const auto& w : streets::reachable_from_snaps(g, std::span(&*snap, 1), limits.speed, limits.max_seconds))
    out.emplace_back(w.stop, w.seconds);
  return out;
}

// Runs every request over `footpaths` and writes its row, folded through the
// final walk when `egress` is given, as travel times at row `rows[k]` of `out`.
void run_group(const TransportNetwork& net, const transfers::Transfers& footpaths, std::span<const Request> requests,
               std::span<const std::size_t> rows, const points::FinalEgress* egress, std::span<std::uint32_t> out,
               const routers::common::Progress& progress) {
  const timetable::Timetable& tt = net.timetable();
  const std::size_t stops = tt.stop_count;
  // for_each_request hands every request index a search slot; each request writes only its own
  // block of out.
  routers::raptor::matrices::for_each_request(requests.size(), progress, [&](std::size_t k, auto& slot) {
    const Request& request = requests[k];
    // The slot is prepared for this request over the given footpaths before it runs from the
    // request's departure.
    routers::raptor::search::prepare_search(slot, tt, footpaths, request);
    slot->run(request.departure);
    const auto best = slot->best_arrivals();
    check_invariant(best.size() == stops, "search row length differs from the stop count");
    // Row r occupies cells r*stops to r*stops+stops-1 of the flat out; with 5 stops, row 2 is
    // cells 10 to 14.
    const std::span<std::uint32_t> row = out.subspan(rows[k] * stops, stops);
    std::copy(best.begin(), best.end(), row.begin());
    // The final walk is folded on absolute arrival times, before they become durations.
    if (egress) points::fold_final_transfers(row, *egress);
    // Arrivals become travel times by subtracting the departure, and UNREACHED is kept as it is;
    // departing at 28800 and arriving at 30000 gives 1200.
    for (std::uint32_t& cell : row) cell = cell == UNREACHED ? UNREACHED : cell - request.departure;
  });
}

}  // namespace

// out is a flat row-major matrix of origins by stops; any other size breaks the invariant.
void ultra_matrix_rows(const TransportNetwork& net, const streets::graph::StreetNetwork& g,
                       std::span<const StopIdx> origins, std::uint32_t departure, const points::WalkLimits& limits,
                       const Request& prototype, std::span<std::uint32_t> out,
                       const routers::common::Progress& progress) {
  check_invariant(out.size() == origins.size() * net.timetable().stop_count, "door-to-door rows of another shape");
  std::vector<Request> snapped, unsnapped;
  std::vector<std::size_t> snapped_rows, unsnapped_rows;
  for (std::size_t i = 0; i < origins.size(); ++i) {
    Request request = prototype;
    request.egress.clear();
    request.departure = departure;
    const auto coordinate = stop_coordinate(net, origins[i]);
    // An origin counts as door-to-door when it has a coordinate that snaps; its walk can still be
    // empty, for example under limits that do not allow walking.
    if (coordinate && streets::snap(g, coordinate->first, coordinate->second, limits.max_snap_distance)) {
      request.access = access_walk(g, coordinate->first, coordinate->second, limits);
      snapped.push_back(std::move(request));
      snapped_rows.push_back(i);
    } else {
      // Unsnapped origins board at their own stop at the departure time.
      request.access.assign(1, StopOffset{origins[i], 0});
      unsnapped.push_back(std::move(request));
      unsnapped_rows.push_back(i);
    }
  }
  if (!snapped.empty()) {
    const transfers::Transfers* shortcuts = whole_day_ultra(net);
    // The final egress is built once and shared by all snapped rows.
    const points::FinalEgress egress = points::final_egress(net, g, limits);
    // Snapped rows use whole-day shortcuts when stored, else the plain transfers, and are folded
    // through the final walk.
    run_group(net, shortcuts ? *shortcuts : net.transfers, snapped, snapped_rows, &egress, out, progress);
  }
  // Unsnapped rows use the plain transfers and get no final walk.
  if (!unsnapped.empty()) run_group(net, net.transfers, unsnapped, unsnapped_rows, nullptr, out, progress);
}

}  // namespace pelmor_network
