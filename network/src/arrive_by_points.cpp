// Arrive-by travel times and their percentiles between coordinate points over
// the reverse fan-out with the base footpaths.
#include "pelmor_network/arrive_by_points.hpp"

#include <algorithm>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/reverse/floors.hpp"
#include "pelmor_core/routers/reverse/matrix_folds.hpp"
#include "pelmor_core/streets/linking.hpp"
#include "pelmor_core/streets/search.hpp"

namespace pelmor_network::points {

namespace {

using routers::reverse::folds::beats;
using routers::reverse::folds::Journey;
using routers::reverse::search::StateEntry;
using routers::reverse::search::StateLists;
using routers::router::Request;
using routers::router::UNREACHED;

// One request per destination, seeded from its walked stops (none when it
// did not snap), the last mark as deadline.
std::vector<Request> destination_requests(const ArriveByPointQuery& query, std::span<const LinkList> links) {
  std::vector<Request> requests;
  requests.reserve(links.size());
  for (const LinkList& link : links) {
    Request& r = requests.emplace_back(query.prototype);
    r.access.clear();
    r.egress = link ? request_offsets(*link) : std::vector<StopOffset>{};
    r.departure = query.marks.back();
  }
  return requests;
}

Journey as_journey(const StateEntry& e) { return Journey{e.departure, e.round, e.arrival}; }

}  // namespace

void point_cell(const StateLists& states, const EgressTable& access, std::optional<std::uint32_t> walk,
                std::span<const std::uint32_t> marks, std::span<const std::size_t> ranks,
                std::vector<StateEntry>& scratch, std::span<std::uint32_t> durations, std::uint32_t* out) {
  check_invariant(!marks.empty() && durations.size() == marks.size(), "one duration per mark");
  // The transit candidates as seen from the origin: leave d - w, walk w to
  // the stop, board at d.  A departure earlier than the walk is no candidate.
  scratch.clear();
  for (const auto& row : access) {
    check_invariant(row.stop.value < states.size(), "stop index out of range of the state lists");
    for (const StateEntry& e : states[row.stop.value])
      if (e.departure >= row.seconds) scratch.push_back(StateEntry{e.round, e.departure - row.seconds, e.arrival});
  }
  // The marks ascend: one sweep over the candidates by arrival keeps the
  // running winner of those arriving by each mark (a single mark needs no
  // order, only the filter).
  const bool sweep = marks.size() > 1;
  if (sweep)
    std::sort(scratch.begin(), scratch.end(),
              [](const StateEntry& a, const StateEntry& b) { return a.arrival < b.arrival; });
  std::optional<Journey> running;
  std::size_t next = 0;
  for (std::size_t k = 0; k < marks.size(); ++k) {
    const std::uint32_t mark = marks[k];
    for (; next < scratch.size(); ++next) {
      if (scratch[next].arrival > mark) {
        if (sweep) break;
        continue;
      }
      const Journey x = as_journey(scratch[next]);
      if (!running || beats(x, *running)) running = x;
    }
    std::optional<Journey> best = running;
    if (walk && *walk <= mark) {
      const Journey on_foot{mark - *walk, 0, mark};
      if (!best || beats(on_foot, *best)) best = on_foot;
    }
    durations[k] = best ? best->arrival - best->departure : UNREACHED;
  }
  std::sort(durations.begin(), durations.end());
  for (std::size_t k = 0; k < ranks.size(); ++k) {
    check_invariant(ranks[k] < durations.size(), "percentile rank beyond the marks");
    out[k] = durations[ranks[k]];
  }
}

PointMatrix arrive_by_from_points(const TransportNetwork& net, const streets::graph::StreetNetwork& g,
                                  const ArriveByPointQuery& query, const routers::common::Progress& progress) {
  check_invariant(!query.marks.empty(), "an arrive-by query has at least one deadline");
  const WalkLimits& l = query.limits;
  const std::vector<streets::LatLon> sets[] = {{query.origins.begin(), query.origins.end()},
                                               {query.destinations.begin(), query.destinations.end()}};
  const auto links = streets::link_pointsets(g, sets, l.speed, l.max_seconds, l.max_snap_distance);
  PointMatrix out{{}, unsnapped(links[0]), unsnapped(links[1])};
  const auto requests = destination_requests(query, links[1]);
  const auto access = egress_tables(links[0]);
  const auto walks =
      streets::search::walk_matrix(g, query.origins, query.destinations, l.speed, l.max_seconds, l.max_snap_distance);

  const std::size_t width = query.destinations.size();
  const std::size_t per_cell = query.ranks.size();
  out.cells = memory::ResultBuffer<std::uint32_t>::uninitialised(access.size() * width * per_cell);
  // Only each origin's winner among the entries arriving by a mark and
  // leaving after an access walk is read: the runs may prune by earlier
  // rounds and be bounded by the departure floors of the origins.
  std::vector<std::vector<StopOffset>> origin_rows(access.size());
  for (std::size_t i = 0; i < access.size(); ++i)
    for (const auto& row : access[i]) origin_rows[i].push_back({row.stop, row.seconds});
  namespace floors = routers::reverse::floors;
  floors::reverse_one_to_all_floored_each_with_progress(
      net.timetable(), net.reversed_transfers, requests,
      [&](std::size_t j, floors::FloorWorkspace& work) {
        return floors::departure_floors(net.timetable(), net.transfers, net.reversed_transfers, requests[j],
                                        query.marks.front(), origin_rows, work);
      },
      [&](std::size_t j, const StateLists& states) {
        std::vector<StateEntry> scratch;
        std::vector<std::uint32_t> durations(query.marks.size());
        for (std::size_t i = 0; i < access.size(); ++i) {
          const auto& cell = walks[i][j];
          point_cell(states, access[i], cell ? std::optional(cell->seconds) : std::nullopt, query.marks, query.ranks,
                     scratch, durations, out.cells.data() + (i * width + j) * per_cell);
        }
      },
      progress);
  return out;
}

}  // namespace pelmor_network::points
