// Multi-criteria frontiers between coordinate points over McRAPTOR or McTBTR.
#include "pelmor_network/mc_points.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "pelmor_core/routers/mctbtr/matrices.hpp"
#include "pelmor_core/streets/search.hpp"

namespace pelmor_network::mc_points {

namespace {

using routers::mc::destinations::SlotEgress;
using routers::router::Request;
using streets::search::WalkCell;

// Per stop of the timetable, the destination points walked to from it:
// destinations in order, each one's walked stops in link order.
std::vector<std::vector<SlotEgress>> egress_by_stop(std::uint32_t stop_count,
                                                    std::span<const streets::LinkList> destinations) {
  // One list per timetable stop. Each walked stop's index must be below stop_count.
  std::vector<std::vector<SlotEgress>> out(stop_count);
  for (std::size_t d = 0; d < destinations.size(); ++d) {
    // Destinations that did not link are skipped. The others are identified by their index d as
    // the slot.
    if (!destinations[d]) continue;
    for (const streets::WalkedStop& w : *destinations[d])
      out[w.stop.value].push_back({std::uint32_t(d), w.seconds, w.meters});
  }
  return out;
}

}  // namespace

// Snaps and links both point sets, then builds one request per origin. It solves all requests
// through McTBTR when present, or McRAPTOR otherwise, and finally merges each cell with the direct
// walk between its two points.
routers::mc::products::McResult<McPointFrontiers> point_frontiers(const streets::graph::StreetNetwork& g,
                                                                  const routers::mc::products::Inputs& inputs,
                                                                  const McPointQuery& query,
                                                                  const routers::common::Progress& progress) {
  const points::WalkLimits& l = query.limits;
  const std::vector<streets::LatLon> sets[] = {{query.origins.begin(), query.origins.end()},
                                               {query.destinations.begin(), query.destinations.end()}};
  // Index 0 holds the origins and index 1 the destinations, both here and in links.
  auto snaps = streets::snap_pointsets(g, sets, l.max_snap_distance);
  auto links = streets::link_snapped_pointsets(g, snaps, l.speed, l.max_seconds);

  McPointFrontiers out;
  out.unsnapped_from = points::unsnapped(links[0]);
  out.unsnapped_to = points::unsnapped(links[1]);
  std::vector<Request> requests;
  requests.reserve(links[0].size());
  for (const streets::LinkList& from : links[0]) {
    Request& r = requests.emplace_back(query.prototype);
    // An origin that did not link gets an empty access list.
    r.access = from ? points::request_offsets(*from) : std::vector<routers::router::StopOffset>{};
    // Destinations are reached through the per-stop egress table and its slots, so the prototype's
    // own egress is cleared.
    r.egress.clear();
  }
  const auto egress = egress_by_stop(inputs.timetable.stop_count, links[1]);
  const std::size_t slots = query.destinations.size();
  auto found = query.mctbtr
                   ? routers::mctbtr::matrices::frontier_matrix_with_progress(*query.mctbtr, requests, {},
                                                                              inputs.bucket, egress, true, slots,
                                                                              query.window, query.max_slower, progress)
                   : routers::mc::products::frontier_matrix_with_progress(inputs, requests, {{}, egress, true, slots},
                                                                          query.window, query.max_slower, progress);
  if (!found) return std::unexpected(found.error());

  // Each origin walks to the destinations on its own worker and settles its own cells.
  const std::size_t width = query.destinations.size();
  // Rows are sized before the parallel loop. Each worker writes only the rows of its own origins,
  // so no locking is needed.
  out.cells.resize(query.origins.size());
  const std::uint32_t at = query.prototype.departure;
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, query.origins.size()), [&](const tbb::blocked_range<std::size_t>& r) {
        std::vector<std::optional<WalkCell>> row(width);
        for (std::size_t i = r.begin(); i < r.end(); ++i) {
          streets::search::walk_row_into(g, query.origins[i], snaps[0][i], query.destinations, snaps[1], l.speed,
                                         l.max_seconds, row);
          std::vector<McCell>& cells = out.cells[i];
          cells.reserve(width);
          for (std::size_t j = 0; j < width; ++j) {
            // Identical coordinates count as a zero walk, whatever the street search gave.
            if (query.origins[i] == query.destinations[j]) row[j] = WalkCell{0, 0.0};
            // The walk is offered only when both points snapped, but it still prunes journeys
            // otherwise.
            const bool both_snapped = snaps[0][i] && snaps[1][j];
            cells.push_back(
                mc_door_to_door::walk_cell(std::move((*found)[i][j]), row[j], at, query.max_slower, both_snapped));
          }
        }
      });
  // Links and snaps move into the result only after the parallel loop, which still reads the
  // snaps.
  out.origin_links = std::move(links[0]);
  out.destination_links = std::move(links[1]);
  out.origin_snaps = std::move(snaps[0]);
  out.destination_snaps = std::move(snaps[1]);
  return out;
}

}  // namespace pelmor_network::mc_points
