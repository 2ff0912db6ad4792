// The nearest destination by a deadline, between stops and between points:
// one floored reverse run per distinct destination, each folded into the
// origins' nearest as it ends.
#include "pelmor_network/queries/arrive_by_nearest.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "pelmor_core/routers/reverse/floors.hpp"
#include "pelmor_core/routers/reverse/matrices.hpp"
#include "pelmor_core/routers/reverse/nearest_fold.hpp"
#include "pelmor_core/streets/linking.hpp"
#include "pelmor_core/streets/search.hpp"
#include "pelmor_network/arrive_by_points.hpp"
#include "pelmor_network/point_links.hpp"

namespace pelmor_network::queries {

namespace {

namespace reverse = routers::reverse;
using reverse::nearest::NearestFold;
using reverse::search::StateEntry;
using reverse::search::StateLists;
using routers::router::UNREACHED;

// The distinct keys of a list: the position of the first occurrence of each,
// ascending, and per position the place of its key's first occurrence among
// them.  Two destinations with the same key answer alike, so only the first
// can win (ties go to the lower index).
struct Distinct {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> of;
};

template <class Key>
Distinct distinct(std::size_t count, Key&& key_of) {
  std::vector<std::uint32_t> order(count);
  for (std::uint32_t i = 0; i < count; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return key_of(a) < key_of(b); });
  // Per position the first occurrence of its key, then the places.
  Distinct out{{}, std::vector<std::uint32_t>(count)};
  for (std::size_t i = 0; i < count; ++i) {
    const bool starts = i == 0 || key_of(order[i - 1]) < key_of(order[i]);
    out.of[order[i]] = starts ? order[i] : out.of[order[i - 1]];
    if (starts) out.first.push_back(order[i]);
  }
  std::sort(out.first.begin(), out.first.end());
  std::vector<std::uint32_t> place(count);
  for (std::uint32_t p = 0; p < out.first.size(); ++p) place[out.first[p]] = p;
  for (std::uint32_t& o : out.of) o = place[o];
  return out;
}

// One origin's direct walks to the kept destinations that arrive by the
// deadline: (kept position, seconds), ascending by position.
using WalkList = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

std::optional<std::uint32_t> walk_to(const WalkList& walks, std::uint32_t position) {
  const auto it = std::lower_bound(walks.begin(), walks.end(), position,
                                   [](const auto& w, std::uint32_t p) { return w.first < p; });
  if (it == walks.end() || it->first != position) return std::nullopt;
  return it->second;
}

}  // namespace

QueryResult<std::vector<std::optional<NearestArrival>>> arrive_by_nearest(const TransportNetwork& net,
                                                                          const ArriveByNearestQuery& args,
                                                                          const WorkerPool& pool) {
  PELMOR_TRY(const std::vector<StopIdx> origins, resolve_stops(net, args.from_stops));
  PELMOR_TRY(const std::vector<StopIdx> destinations, resolve_stops(net, args.to_stops));
  PELMOR_TRY(const std::uint32_t deadline, parse_clock_time("deadline", args.deadline));
  PELMOR_TRY(const auto exclusions, exclusion_masks(net, args.excluded));
  PELMOR_TRY(const ServiceMasks masks, service_masks(net, args.date));
  const std::vector<std::uint32_t> kept =
      distinct(destinations.size(), [&](std::uint32_t k) { return destinations[k].value; }).first;
  std::vector<StopIdx> stops;
  std::vector<Request> requests;
  stops.reserve(kept.size());
  requests.reserve(kept.size());
  for (const std::uint32_t k : kept) {
    stops.push_back(destinations[k]);
    requests.push_back(make_request({}, {{destinations[k], 0}}, masks, exclusions, deadline, args.max_transfers));
  }

  const auto compute = [&] {
    const auto nearest = reverse::matrices::arrive_by_nearest(net.timetable(), net.transfers,
                                                              net.reversed_transfers, requests, origins, stops);
    std::vector<std::optional<NearestArrival>> out(origins.size());
    for (std::size_t o = 0; o < nearest.size(); ++o)
      if (const auto& n = nearest[o]) out[o] = NearestArrival{n->duration, kept[n->destination]};
    return out;
  };
  return pool.run(compute);
}

QueryResult<NearestPoints> arrive_by_nearest_points(const TransportNetwork& net, const ArriveByNearestPointsQuery& args,
                                                    const WorkerPool& pool) {
  PELMOR_TRY(auto exclusions, exclusion_masks(net, args.excluded));
  PELMOR_TRY(const StreetNetwork* streets, installed_streets(net));
  PELMOR_TRY(const PointWalks walk, point_walks(args.walking, args.origins, args.destinations));
  PELMOR_TRY(const std::uint32_t deadline, parse_clock_time("deadline", args.deadline));
  PELMOR_TRY(ServiceMasks masks, service_masks(net, args.date));
  const points::WalkLimits& l = walk.limits;

  const auto compute = [&] {
    // Each distinct point is snapped once: the snaps serve the linking and
    // the direct walks alike.
    const Distinct to = distinct(walk.to.size(), [&](std::uint32_t k) { return walk.to[k]; });
    std::vector<streets::LatLon> sets[] = {walk.from, {}};
    for (const std::uint32_t k : to.first) sets[1].push_back(walk.to[k]);
    const auto snaps = streets::snap_pointsets(*streets, sets, l.max_snap_distance);
    const auto links = streets::link_snapped_pointsets(*streets, snaps, l.speed, l.max_seconds);
    NearestPoints out{std::vector<NearestArrival>(walk.from.size(), NearestArrival{UNREACHED, 0}),
                      points::unsnapped(links[0]), {}};
    for (std::uint32_t k = 0; k < walk.to.size(); ++k)
      if (!links[1][to.of[k]]) out.unsnapped_to.push_back(k);
    if (walk.from.empty()) return out;

    // The distinct destinations that snapped: one that did not has no
    // seeds and no direct walk.
    std::vector<std::uint32_t> kept;
    std::vector<streets::LatLon> kept_points;
    streets::SnapSet kept_snaps;
    std::vector<Request> requests;
    for (std::uint32_t p = 0; p < to.first.size(); ++p) {
      if (!links[1][p]) continue;
      kept.push_back(to.first[p]);
      kept_points.push_back(sets[1][p]);
      kept_snaps.push_back(snaps[1][p]);
      requests.push_back(
          make_request({}, points::request_offsets(*links[1][p]), masks, exclusions, deadline, args.max_transfers));
    }
    const auto access = points::egress_tables(links[0]);
    std::vector<std::vector<StopOffset>> origin_rows(access.size());
    for (std::size_t o = 0; o < access.size(); ++o)
      for (const auto& row : access[o]) origin_rows[o].push_back({row.stop, row.seconds});

    // The direct walks of every origin, only those arriving by the deadline.
    std::vector<WalkList> walks(walk.from.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, walk.from.size()), [&](const auto& range) {
      std::vector<std::optional<streets::search::WalkCell>> row(kept_points.size());
      for (std::size_t o = range.begin(); o < range.end(); ++o) {
        streets::search::walk_row_into(*streets, walk.from[o], snaps[0][o], kept_points, kept_snaps, l.speed,
                                       l.max_seconds, row);
        for (std::uint32_t p = 0; p < row.size(); ++p)
          if (row[p] && row[p]->seconds <= deadline) walks[o].emplace_back(p, row[p]->seconds);
      }
    });

    // Per kept destination one run bounded by the floors of the origins'
    // access rows; each origin's cell is the winner among its access walks
    // followed by a journey of the run and its direct walk.
    NearestFold fold(walk.from.size());
    const std::array<std::uint32_t, 1> marks{deadline};
    const std::array<std::size_t, 1> ranks{0};
    namespace floors = reverse::floors;
    floors::reverse_one_to_all_floored_each_with_progress(
        net.timetable(), net.reversed_transfers, requests,
        [&](std::size_t j, floors::FloorWorkspace& work) {
          return floors::departure_floors(net.timetable(), net.transfers, net.reversed_transfers, requests[j],
                                          deadline, origin_rows, work);
        },
        [&](std::size_t j, const StateLists& states) {
          std::vector<StateEntry> scratch;
          std::uint32_t duration = 0, cell = 0;
          NearestFold::Share& share = fold.local();
          for (std::size_t o = 0; o < access.size(); ++o) {
            points::point_cell(states, access[o], walk_to(walks[o], static_cast<std::uint32_t>(j)), marks, ranks,
                               scratch, std::span(&duration, 1), &cell);
            share.offer(o, cell, kept[j]);
          }
        },
        {});
    const auto nearest = fold.result();
    for (std::size_t o = 0; o < nearest.size(); ++o)
      if (const auto& n = nearest[o]) out.nearest[o] = NearestArrival{n->duration, n->destination};
    return out;
  };
  return pool.run(compute);
}

}  // namespace pelmor_network::queries
