// The nearest destination by a deadline, between stops and between points,
// from one tagged reverse search over every destination.
#include "pelmor_network/queries/arrive_by_nearest.hpp"

#include <numeric>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "pelmor_core/streets/linking.hpp"
#include "pelmor_core/streets/search.hpp"
#include "pelmor_network/point_links.hpp"

namespace pelmor_network::queries {

namespace {

using routers::reverse::search::reverse_one_to_all_tagged;
using routers::reverse::search::TaggedEntry;
using routers::router::UNREACHED;

bool better(const NearestCandidate& x, const NearestCandidate& best) {
  if (x.departure != best.departure) return x.departure > best.departure;
  if (x.rides != best.rides) return x.rides < best.rides;
  return x.arrival < best.arrival;
}

}  // namespace

void NearestSlots::clear() {
  for (auto& slot : slots_) slot.reset();
}

void NearestSlots::offer(std::uint32_t d, const NearestCandidate& c) {
  auto& slot = slots_[d];
  if (!slot || better(c, *slot)) slot = c;
}

std::optional<NearestArrival> NearestSlots::winner() const {
  std::optional<NearestArrival> best;
  for (std::size_t d = 0; d < slots_.size(); ++d) {
    if (!slots_[d]) continue;
    const std::uint32_t duration = slots_[d]->arrival - slots_[d]->departure;
    if (!best || duration < best->duration) best = NearestArrival{duration, static_cast<std::uint32_t>(d)};
  }
  return best;
}

QueryResult<std::vector<std::optional<NearestArrival>>> arrive_by_nearest(const TransportNetwork& net,
                                                                          const ArriveByNearestQuery& args,
                                                                          const WorkerPool& pool) {
  PELMOR_TRY(const std::vector<StopIdx> origins, resolve_stops(net, args.from_stops));
  PELMOR_TRY(const std::vector<StopIdx> destinations, resolve_stops(net, args.to_stops));
  PELMOR_TRY(const std::uint32_t deadline, parse_clock_time("deadline", args.deadline));
  PELMOR_TRY(const auto exclusions, exclusion_masks(net, args.excluded));
  std::vector<StopOffset> seeds;
  seeds.reserve(destinations.size());
  for (const StopIdx d : destinations) seeds.emplace_back(d, 0);
  PELMOR_TRY(ServiceMasks masks, service_masks(net, args.date));
  const Request request =
      make_request({}, std::move(seeds), std::move(masks), exclusions, deadline, args.max_transfers);

  const auto compute = [&] {
    std::vector<std::uint32_t> tags(destinations.size());
    std::iota(tags.begin(), tags.end(), std::uint32_t{0});
    const auto states = reverse_one_to_all_tagged(net.timetable(), net.reversed_transfers, request, tags, true);
    std::vector<std::optional<NearestArrival>> out;
    out.reserve(origins.size());
    NearestSlots slots(destinations.size());
    for (const StopIdx o : origins) {
      slots.clear();
      for (const TaggedEntry& e : states[o.value]) slots.offer(e.tag, {e.departure, e.round, e.arrival});
      if (!(exclusions && exclusions->stop_excluded(o)))
        for (std::size_t k = 0; k < destinations.size(); ++k)
          if (destinations[k] == o) slots.offer(static_cast<std::uint32_t>(k), {deadline, 0, deadline});
      out.push_back(slots.winner());
    }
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
    // Each point is snapped once: the snaps serve the linking and the direct
    // walks alike.
    const std::vector<streets::LatLon> sets[] = {walk.from, walk.to};
    const auto snaps = streets::snap_pointsets(*streets, sets, l.max_snap_distance);
    const auto links = streets::link_snapped_pointsets(*streets, snaps, l.speed, l.max_seconds);
    NearestPoints out{{}, points::unsnapped(links[0]), points::unsnapped(links[1])};
    std::vector<StopOffset> seeds;
    std::vector<std::uint32_t> tags;
    for (std::size_t d = 0; d < links[1].size(); ++d) {
      if (!links[1][d]) continue;
      for (const auto& w : *links[1][d]) {
        seeds.emplace_back(w.stop, w.seconds);
        tags.push_back(static_cast<std::uint32_t>(d));
      }
    }
    const Request request = make_request({}, std::move(seeds), masks, exclusions, deadline, args.max_transfers);
    const auto states = reverse_one_to_all_tagged(net.timetable(), net.reversed_transfers, request, tags, true);
    const auto access = points::egress_tables(links[0]);

    // Origins reduce independently: each block of them owns its slots and
    // its row of direct walks, so no matrix of walks is held.
    out.nearest.resize(walk.from.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, walk.from.size()), [&](const auto& range) {
      NearestSlots slots(walk.to.size());
      std::vector<std::optional<streets::search::WalkCell>> walks(walk.to.size());
      for (std::size_t o = range.begin(); o < range.end(); ++o) {
        slots.clear();
        for (const auto& row : access[o])
          for (const TaggedEntry& e : states[row.stop.value])
            if (e.departure >= row.seconds) slots.offer(e.tag, {e.departure - row.seconds, e.round, e.arrival});
        streets::search::walk_row_into(*streets, walk.from[o], snaps[0][o], walk.to, snaps[1], l.speed, l.max_seconds,
                                       walks);
        for (std::size_t d = 0; d < walk.to.size(); ++d) {
          const auto& cell = walks[d];
          if (cell && cell->seconds <= deadline)
            slots.offer(static_cast<std::uint32_t>(d), {deadline - cell->seconds, 0, deadline});
        }
        out.nearest[o] = slots.winner().value_or(NearestArrival{UNREACHED, 0});
      }
    });
    return out;
  };
  return pool.run(compute);
}

}  // namespace pelmor_network::queries
