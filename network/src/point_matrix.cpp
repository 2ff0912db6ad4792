// Travel times and their percentiles between coordinate points over RAPTOR
// or over a trip-based engine, with the base footpaths or whole-day shortcuts.
#include "pelmor_network/point_matrix.hpp"

#include <algorithm>
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "pelmor_core/invariant.hpp"
#include "pelmor_network/ultra.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/streets/linking.hpp"
#include "pelmor_core/streets/search.hpp"

namespace pelmor_network::points {

namespace {

using routers::router::Request;
using routers::tbtr::engine::TbtrResult;

// Per request one cell per destination: the egress fold of its arrivals
// (UNREACHED where no pair counts), on RAPTOR or the trip-based engine.
TbtrResult<memory::ResultBuffer<std::uint32_t>> egress_cells(const TransportNetwork& net, TripEngine tbtr,
                                                             std::span<const Request> requests,
                                                             std::span<const std::vector<StopOffset>> egress_pairs,
                                                             const routers::common::Progress& progress) {
  const auto egress = routers::raptor::matrices::egress_by_stop(net.timetable().stop_count, egress_pairs);
  if (!tbtr) {
    const bool excluding = !requests.empty() && requests.front().exclusions;
    return routers::raptor::matrices::egress_rows(net.timetable(), point_footpaths(net, excluding), requests, egress,
                                                  progress);
  }
  const std::size_t width = egress.destinations;
  auto cells = memory::ResultBuffer<std::uint32_t>::uninitialised(requests.size() * width);
  const auto done = tbtr->one_to_all_each(
      requests.size(),
      [&](std::size_t i) {
        const Request& r = requests[i];
        return routers::tbtr::engine::SeededSearch{r.departure, r.access, r.max_transfers, true};
      },
      [&](std::size_t i, std::span<const std::uint32_t> best) {
        routers::raptor::matrices::egress_fold_into(best, egress, requests[i].departure,
                                                    cells.span().subspan(i * width, width));
      },
      progress);
  if (!done) return std::unexpected(done.error());
  return cells;
}

// The (stop, seconds) pairs of each link list; empty for an absent one.
std::vector<std::vector<StopOffset>> offsets_of(std::span<const LinkList> links) {
  std::vector<std::vector<StopOffset>> out(links.size());
  for (std::size_t i = 0; i < links.size(); ++i)
    if (links[i]) out[i] = request_offsets(*links[i]);
  return out;
}

// Caps every cell of (origin i, destination j) in every block of origins by
// the direct walk between the two points; `per_pair` cells per pair.  Each
// origin walks on its own worker and caps only its own rows.
void cap_by_walks(const streets::graph::StreetNetwork& g, const PointQuery& query, const LinkedPoints& points,
                  std::span<std::uint32_t> cells, std::size_t per_pair) {
  const WalkLimits& l = query.limits;
  const std::size_t origins = query.origins.size(), destinations = query.destinations.size();
  const std::size_t width = destinations * per_pair;
  const std::size_t block = origins * width;
  if (block == 0) return;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, origins), [&](const tbb::blocked_range<std::size_t>& r) {
    std::vector<std::optional<streets::search::WalkCell>> row(destinations);
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      if (!points.snaps[0][i]) continue;  // no walk from a point that does not snap
      streets::search::walk_row_into(g, query.origins[i], points.snaps[0][i], query.destinations, points.snaps[1],
                                     l.speed, l.max_seconds, row);
      for (std::size_t start = i * width; start < cells.size(); start += block)
        for (std::size_t j = 0; j < destinations; ++j) {
          if (!row[j]) continue;
          std::uint32_t* pair = cells.data() + start + j * per_pair;
          for (std::size_t k = 0; k < per_pair; ++k) pair[k] = std::min(pair[k], row[j]->seconds);
        }
    }
  });
}

}  // namespace

TbtrResult<PointMatrix> travel_time_matrix_from_points(const TransportNetwork& net,
                                                       const streets::graph::StreetNetwork& g, const PointQuery& query,
                                                       TripEngine tbtr, const routers::common::Progress& progress) {
  const LinkedPoints points = link_points(g, query.origins, query.destinations, query.limits);
  const auto& links = points.links;
  PointMatrix out{{}, unsnapped(links[0]), unsnapped(links[1])};
  const auto requests = point_requests(query.prototype, query.departures, links[0]);
  const auto egress = offsets_of(links[1]);
  auto cells = egress_cells(net, tbtr, requests, egress, progress);
  if (!cells) return std::unexpected(cells.error());
  out.cells = std::move(*cells);
  cap_by_walks(g, query, points, out.cells.span(), 1);
  return out;
}

TbtrResult<PointMatrix> travel_time_percentiles_from_points(const TransportNetwork& net,
                                                            const streets::graph::StreetNetwork& g,
                                                            const PointQuery& query, TripEngine tbtr,
                                                            std::uint32_t window, std::span<const double> percentiles,
                                                            const routers::common::Progress& progress) {
  const LinkedPoints points = link_points(g, query.origins, query.destinations, query.limits);
  const auto& links = points.links;
  PointMatrix out{{}, unsnapped(links[0]), unsnapped(links[1])};
  const auto requests = point_requests(query.prototype, query.departures.first(1), links[0]);
  const auto egress = egress_tables(links[1]);
  const std::size_t stops = net.timetable().stop_count;
  std::vector<std::vector<std::uint32_t>> rows;
  if (tbtr) {
    auto found =
        tbtr->percentile_matrix_to_points_with_progress(requests, window, stops, egress, percentiles, progress);
    if (!found) return std::unexpected(found.error());
    rows = std::move(*found);
  } else {
    rows = routers::raptor::Raptor{}.percentile_matrix_to_points_with_progress(
        net.timetable(), point_footpaths(net, query.prototype.exclusions != nullptr), requests, window, stops, egress,
        percentiles, progress);
  }
  const std::size_t width = egress.size() * percentiles.size();
  out.cells = memory::ResultBuffer<std::uint32_t>::uninitialised(rows.size() * width);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    check_invariant(rows[i].size() == width, "percentile row length differs from destinations x percentiles");
    if (width > 0) std::memcpy(out.cells.data() + i * width, rows[i].data(), width * sizeof(std::uint32_t));
  }
  cap_by_walks(g, query, points, out.cells.span(), percentiles.size());
  return out;
}

}  // namespace pelmor_network::points
