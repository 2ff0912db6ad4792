// Travel times between coordinate points over RAPTOR with the base footpaths.
#include "pelmor_core/network/point_matrix.hpp"

#include <algorithm>

#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/streets/linking.hpp"
#include "pelmor_core/streets/search.hpp"

namespace pelmor_core::network::points {

namespace {

using routers::router::Request;

// The (stop, seconds) pairs of each link list; empty for an absent one.
std::vector<std::vector<StopOffset>> offsets_of(std::span<const LinkList> links) {
  // Positions match the input, so index i still belongs to point i even when that point could not
  // be linked.
  std::vector<std::vector<StopOffset>> out(links.size());
  for (std::size_t i = 0; i < links.size(); ++i)
    if (links[i]) out[i] = request_offsets(*links[i]);
  return out;
}

}  // namespace

// Builds one RAPTOR request per (departure, origin), departure-major, each a copy of the prototype
// with that origin's access offsets and no egress; the egress rows then give one cell per
// destination. Direct street walks replace a cell wherever they are shorter, the same walk time
// applied to every departure.
PointMatrix travel_time_matrix_from_points(const TransportNetwork& net, const streets::graph::StreetNetwork& g,
                                           const PointQuery& query, const routers::common::Progress& progress) {
  const WalkLimits& l = query.limits;
  const std::vector<streets::LatLon> sets[] = {{query.origins.begin(), query.origins.end()},
                                               {query.destinations.begin(), query.destinations.end()}};
  const auto links = streets::link_pointsets(g, sets, l.speed, l.max_seconds, l.max_snap_distance);
  PointMatrix out;
  out.unsnapped_from = unsnapped(links[0]);
  out.unsnapped_to = unsnapped(links[1]);

  const auto access = offsets_of(links[0]);
  std::vector<Request> requests;
  requests.reserve(query.departures.size() * access.size());
  for (const std::uint32_t departure : query.departures)
    for (const auto& offsets : access) {
      Request& r = requests.emplace_back(query.prototype);
      r.access = offsets;
      r.egress.clear();
      r.departure = departure;
    }
  const auto egress = offsets_of(links[1]);
  out.cells = routers::raptor::matrices::egress_rows(net.timetable(), net.transfers, requests, egress, progress);

  const auto walks = streets::search::walk_matrix(g, query.origins, query.destinations, l.speed, l.max_seconds,
                                                  l.max_snap_distance);
  const std::size_t n = query.destinations.size();
  for (std::size_t k = 0; k < query.departures.size(); ++k)
    for (std::size_t i = 0; i < walks.size(); ++i) {
      // Cell rows follow the request order: row k * origins + i holds departure k from origin i,
      // one column per destination; with 2 origins, departure 1 from origin 0 is row 2.
      std::uint32_t* row = out.cells.data() + (k * walks.size() + i) * n;
      for (std::size_t j = 0; j < n; ++j)
        if (walks[i][j]) row[j] = std::min(row[j], walks[i][j]->seconds);
    }
  return out;
}

}  // namespace pelmor_core::network::points
