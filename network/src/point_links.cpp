// Coordinates linked to the walking graph, in the shapes of the routers and
// the result builders.
#include "pelmor_network/point_links.hpp"

#include <algorithm>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "pelmor_core/invariant.hpp"
#include "pelmor_network/streets.hpp"
#include "pelmor_core/streets/search.hpp"

namespace pelmor_network::points {

namespace {

// Marks a stop with no coordinate position, and in `fold_final_transfers` an unreached arrival.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// The coordinates of `stops` that have one, and per stop its position among
// them (kNone without one).
struct StopCoordinates {
  std::vector<streets::LatLon> coordinates;
  std::vector<std::uint32_t> position;
};

// Positions index into the dense coordinate list. For stops a, b, c where only b lacks a
// coordinate, the coordinates are [a, c] and the positions are [0, kNone, 1].
template <class Stops>
StopCoordinates collect(const TransportNetwork& net, const Stops& stops) {
  StopCoordinates out;
  for (const StopIdx stop : stops) {
    const auto c = stop_coordinate(net, stop);
    out.position.push_back(c ? static_cast<std::uint32_t>(out.coordinates.size()) : kNone);
    if (c) out.coordinates.push_back(*c);
  }
  return out;
}

// Returns every stop index from 0 up to the stop count, in order.
std::vector<StopIdx> all_stops(const TransportNetwork& net) {
  std::vector<StopIdx> stops(net.timetable().stop_count);
  for (std::size_t i = 0; i < stops.size(); ++i) stops[i] = StopIdx(static_cast<std::uint32_t>(i));
  return stops;
}

// The link list of the stop at `position`, or null without a coordinate or a snap.
const std::vector<WalkedStop>* linked(const std::vector<LinkList>& links, std::uint32_t position) {
  // The kNone check comes first, because kNone is not a valid index into `links`.
  if (position == kNone || !links[position]) return nullptr;
  return &*links[position];
}

// Converts walked stops to (stop, seconds, metres) egress entries in link order.
EgressTable table_row(const std::vector<WalkedStop>& walked) {
  EgressTable row;
  row.reserve(walked.size());
  for (const WalkedStop& w : walked) row.push_back({w.stop, w.seconds, w.meters});
  return row;
}

// Links the collected coordinates only, so the result is indexed by position in `c.coordinates`,
// not by stop.
std::vector<LinkList> link(const streets::graph::StreetNetwork& g, const StopCoordinates& c, const WalkLimits& l) {
  return streets::link_many(g, c.coordinates, l.speed, l.max_seconds, l.max_snap_distance);
}

}  // namespace

// Keeps stop and seconds, dropping the metres.
std::vector<StopOffset> request_offsets(std::span<const WalkedStop> walked) {
  std::vector<StopOffset> out;
  out.reserve(walked.size());
  for (const WalkedStop& w : walked) out.emplace_back(w.stop, w.seconds);
  return out;
}

// Fills an origins-by-destinations grid in parallel over origins. Each task writes only its own
// row, and rows of unsnapped origins stay all empty.
std::vector<std::vector<std::optional<streets::search::WalkCell>>> direct_walks(
    const streets::graph::StreetNetwork& g, std::span<const streets::LatLon> origins,
    std::span<const streets::LatLon> destinations, const LinkedPoints& points, const WalkLimits& limits) {
  std::vector<std::vector<std::optional<streets::search::WalkCell>>> out(
      origins.size(), std::vector<std::optional<streets::search::WalkCell>>(destinations.size()));
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i)
      if (points.snaps[0][i])
        streets::search::walk_row_into(g, origins[i], points.snaps[0][i], destinations, points.snaps[1], limits.speed,
                                       limits.max_seconds, out[i]);
  });
  return out;
}

// Both lists are snapped in one call. Index 0 of `snaps` and `links` holds the origins and index 1
// the destinations.
LinkedPoints link_points(const streets::graph::StreetNetwork& g, std::span<const streets::LatLon> origins,
                         std::span<const streets::LatLon> destinations, const WalkLimits& limits) {
  const std::vector<streets::LatLon> sets[] = {{origins.begin(), origins.end()},
                                               {destinations.begin(), destinations.end()}};
  LinkedPoints out;
  out.snaps = streets::snap_pointsets(g, sets, limits.max_snap_distance);
  out.links = streets::link_snapped_pointsets(g, out.snaps, limits.speed, limits.max_seconds);
  return out;
}

// Departures are the outer loop and origins the inner one, so request k serves origin k modulo the
// origin count. Unsnapped origins get empty access. Egress is cleared because destination costs
// are applied separately.
std::vector<routers::router::Request> point_requests(const routers::router::Request& prototype,
                                                     std::span<const std::uint32_t> departures,
                                                     std::span<const LinkList> origin_links) {
  std::vector<std::vector<StopOffset>> access(origin_links.size());
  for (std::size_t i = 0; i < origin_links.size(); ++i)
    if (origin_links[i]) access[i] = request_offsets(*origin_links[i]);
  std::vector<routers::router::Request> requests;
  requests.reserve(departures.size() * access.size());
  for (const std::uint32_t departure : departures)
    for (const auto& offsets : access) {
      routers::router::Request& r = requests.emplace_back(prototype);
      r.access = offsets;
      r.egress.clear();
      r.departure = departure;
      r.rides_apart = true;  // walking only is the direct walk between the points
    }
  return requests;
}

// Returns the positions whose link list is absent, in ascending order.
std::vector<std::uint32_t> unsnapped(std::span<const LinkList> links) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < links.size(); ++i)
    if (!links[i]) out.push_back(static_cast<std::uint32_t>(i));
  return out;
}

// Absent lists leave an empty table at their position, so indices still line up with the input.
std::vector<EgressTable> egress_tables(std::span<const LinkList> links) {
  std::vector<EgressTable> out(links.size());
  for (std::size_t i = 0; i < links.size(); ++i)
    if (links[i]) out[i] = table_row(*links[i]);
  return out;
}

// Gives each stop the stops reachable on foot from its coordinate. Stops without a coordinate or a
// link keep an empty entry.
FinalEgress final_egress(const TransportNetwork& net, const streets::graph::StreetNetwork& g,
                         const WalkLimits& limits) {
  const StopCoordinates c = collect(net, all_stops(net));
  const std::vector<LinkList> links = link(g, c, limits);
  FinalEgress out(c.position.size());
  for (std::size_t t = 0; t < out.size(); ++t)
    if (const auto* walked = linked(links, c.position[t])) out[t] = request_offsets(*walked);
  return out;
}

// Every new arrival is computed from the snapshot `before`, so a walk never chains through an
// arrival updated earlier in this fold. A stop with an entry gets the smallest reachable arrival
// plus walk seconds, or kNone if none is reached. Its own earlier arrival survives only if its
// list includes itself. Stops without an entry, or beyond `egress`, keep their arrivals.
void fold_final_transfers(std::span<std::uint32_t> arrivals, const FinalEgress& egress) {
  const std::vector<std::uint32_t> before(arrivals.begin(), arrivals.end());
  const std::size_t n = std::min(arrivals.size(), egress.size());
  for (std::size_t t = 0; t < n; ++t) {
    if (!egress[t]) continue;
    std::uint32_t best = kNone;
    for (const auto& [s, seconds] : *egress[t]) {
      check_invariant(s.value < before.size(), "final walk from a stop beyond the arrivals");
      const std::uint32_t a = before[s.value];
      if (a == kNone || seconds >= kNone - a) continue;  // unreached, wraps, or lands on 4294967295
      best = std::min(best, a + seconds);
    }
    arrivals[t] = best;
  }
}

// Builds sparse lists per origin holding only reachable destinations, identified by their index j.
// Origins or destinations without a coordinate get no walks.
std::vector<std::vector<PointWalk>> matrix_direct_walks(const TransportNetwork& net,
                                                        const streets::graph::StreetNetwork& g,
                                                        std::span<const StopIdx> origins,
                                                        std::span<const StopIdx> destinations,
                                                        const WalkLimits& limits) {
  const StopCoordinates from = collect(net, origins);
  const StopCoordinates to = collect(net, destinations);
  const auto walks = streets::search::walk_matrix(g, from.coordinates, to.coordinates, limits.speed, limits.max_seconds,
                                                  limits.max_snap_distance);
  std::vector<std::vector<PointWalk>> out(origins.size());
  for (std::size_t i = 0; i < origins.size(); ++i) {
    if (from.position[i] == kNone) continue;
    const auto& row = walks[from.position[i]];
    for (std::size_t j = 0; j < destinations.size(); ++j)
      if (to.position[j] != kNone && row[to.position[j]])
        out[i].push_back({static_cast<std::uint32_t>(j), row[to.position[j]]->seconds, row[to.position[j]]->meters});
  }
  return out;
}

std::vector<std::vector<PointWalk>> matrix_street_egress(const TransportNetwork& net,
                                                         const streets::graph::StreetNetwork& g,
                                                         std::span<const StopIdx> destinations,
                                                         const WalkLimits& limits) {
  // Indexed by stop value. Each entry names a destination index j and the walk from that stop to
  // it.
  std::vector<std::vector<PointWalk>> out(net.timetable().stop_count);
  const StopCoordinates c = collect(net, destinations);
  const std::vector<LinkList> links = link(g, c, limits);
  for (std::size_t j = 0; j < destinations.size(); ++j)
    if (const auto* walked = linked(links, c.position[j]))
      for (const WalkedStop& w : *walked)
        out[w.stop.value].push_back({static_cast<std::uint32_t>(j), w.seconds, w.meters});
  // Without a linked coordinate a destination is reached where it stands.
  for (std::size_t j = 0; j < destinations.size(); ++j)
    if (!linked(links, c.position[j])) out[destinations[j].value].push_back({static_cast<std::uint32_t>(j), 0, 0.0});
  return out;
}

// Returns one table per destination. A linked destination lists its walked stops. Otherwise it
// lists itself at 0 seconds and 0 metres.
std::vector<EgressTable> matrix_target_egress(const TransportNetwork& net, const streets::graph::StreetNetwork& g,
                                              std::span<const StopIdx> destinations, const WalkLimits& limits) {
  const StopCoordinates c = collect(net, destinations);
  const std::vector<LinkList> links = link(g, c, limits);
  std::vector<EgressTable> out(destinations.size());
  for (std::size_t j = 0; j < destinations.size(); ++j) {
    // Without a linked coordinate a destination is reached where it stands.
    if (const auto* walked = linked(links, c.position[j]))
      out[j] = table_row(*walked);
    else
      out[j].push_back({destinations[j], 0, 0.0});
  }
  return out;
}

// Origins without a link get their own stop at zero cost with `snapped` left false. This tells
// them apart from a real zero-length walk.
LocationAccess matrix_location_access(const TransportNetwork& net, const streets::graph::StreetNetwork& g,
                                      std::span<const StopIdx> origins, const WalkLimits& limits) {
  const StopCoordinates c = collect(net, origins);
  const std::vector<LinkList> links = link(g, c, limits);
  LocationAccess out;
  out.rows.resize(origins.size());
  out.snapped.resize(origins.size());
  for (std::size_t i = 0; i < origins.size(); ++i) {
    if (const auto* walked = linked(links, c.position[i])) {
      out.rows[i] = table_row(*walked);
      out.snapped[i] = true;
    } else {
      out.rows[i].push_back({origins[i], 0, 0.0});
    }
  }
  return out;
}

}  // namespace pelmor_network::points
