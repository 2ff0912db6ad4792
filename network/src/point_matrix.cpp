// Travel times and their percentiles between coordinate points over RAPTOR
// or over a trip-based engine, with the base footpaths or whole-day shortcuts.
#include "pelmor_network/point_matrix.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "pelmor_core/invariant.hpp"
#include "pelmor_network/ultra.hpp"
#include "pelmor_core/routers/common/fan_out.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/raptor/search.hpp"
#include "pelmor_core/routers/tbtr/search.hpp"
#include "pelmor_core/streets/linking.hpp"
#include "pelmor_core/streets/reach.hpp"
#include "pelmor_core/streets/search.hpp"
#include "pelmor_core/streets/unsnapped_notice.hpp"

namespace pelmor_network::points {

namespace {

namespace matrices = routers::raptor::matrices;
using routers::router::Request;
using routers::tbtr::engine::TbtrError;
using routers::tbtr::engine::TbtrResult;

// What one worker keeps from origin to origin: the walks of the origin it
// serves, that origin's request, and the transit search's workspace.
struct OriginWork {
  streets::PointReach reach;
  std::optional<Request> request;
  std::optional<routers::raptor::search::Search> raptor;
  routers::tbtr::engine::Workspace tbtr;
  std::vector<std::uint32_t> best;
  std::vector<matrices::Sample> samples;
};

// The destinations snapped once and linked to the stops they are walked to from.
struct LinkedDestinations {
  streets::SnapSet snaps;
  std::vector<LinkList> links;
};

LinkedDestinations link_destinations(const streets::graph::StreetNetwork& g, const PointQuery& query) {
  const WalkLimits& l = query.limits;
  const std::vector<streets::LatLon> sets[] = {{query.destinations.begin(), query.destinations.end()}};
  LinkedDestinations out;
  out.snaps = std::move(streets::snap_pointsets(g, sets, l.max_snap_distance).front());
  out.links = std::move(streets::link_snapped_pointsets(g, std::span(&out.snaps, 1), l.speed, l.max_seconds).front());
  return out;
}

// Runs `row(work, cells)` for every departure of every origin, origin by
// origin on the caller's task pool: an origin is snapped and walked on the
// worker that routes its rows, and its walks are dropped when they are done.
// Row k of origin i is cells row k * origins + i, `per_pair` cells per
// destination, capped by the direct walk; `progress` is called once per
// finished row, so that it reaches its total only when the last row is
// written.  `work.request` holds the row's request (its access the origin's
// walked stops) when `row` runs.  Returns the positions of the origins that
// did not link.
template <class Row>
std::vector<std::uint32_t> for_each_origin(const streets::graph::StreetNetwork& g, const PointQuery& query,
                                           std::span<const std::uint32_t> departures,
                                           std::span<const std::optional<streets::Snap>> destination_snaps,
                                           std::size_t per_pair, std::span<std::uint32_t> cells,
                                           const routers::common::Progress& progress, Row&& row) {
  const WalkLimits& l = query.limits;
  const bool walking = streets::search::valid_walk(l.speed, l.max_seconds);
  const std::size_t origins = query.origins.size(), destinations = query.destinations.size();
  const std::size_t width = destinations * per_pair;
  check_invariant(cells.size() == departures.size() * origins * width, "point cells sized for another query");
  std::vector<std::uint8_t> linked(origins, 0), snapped(origins, 0);
  routers::common::for_each_request<OriginWork>(origins, {}, [&](std::size_t i, OriginWork& work) {
    const auto [lat, lon] = query.origins[i];
    const auto snap = streets::snap(g, lat, lon, l.max_snap_distance);
    streets::PointReach& reach = work.reach;
    reach.stops.clear();
    reach.walks.assign(destinations, std::nullopt);
    snapped[i] = snap.has_value();
    if (snap && walking) {
      streets::point_reach_into(g, query.origins[i], *snap, query.destinations, destination_snaps, l.speed,
                                l.max_seconds, reach);
      linked[i] = 1;
    } else if (snap) {
      streets::search::walk_row_into(g, query.origins[i], snap, query.destinations, destination_snaps, l.speed,
                                     l.max_seconds, reach.walks);
    }
    if (!work.request) work.request.emplace(query.prototype);
    Request& r = *work.request;
    r.access.clear();
    for (const WalkedStop& w : reach.stops) r.access.emplace_back(w.stop, w.seconds);
    r.egress.clear();
    r.rides_apart = true;  // walking only is the direct walk between the points
    for (std::size_t k = 0; k < departures.size(); ++k) {
      r.departure = departures[k];
      const auto out = cells.subspan((k * origins + i) * width, width);
      row(work, out);
      for (std::size_t j = 0; j < destinations; ++j) {
        if (!reach.walks[j]) continue;
        for (std::size_t p = 0; p < per_pair; ++p)
          out[j * per_pair + p] = std::min(out[j * per_pair + p], reach.walks[j]->seconds);
      }
      if (progress) progress();
    }
  });
  streets::warn_if_none_snapped(g, origins, std::count(snapped.begin(), snapped.end(), 1), l.max_snap_distance);
  std::vector<std::uint32_t> unlinked;
  for (std::size_t i = 0; i < origins; ++i)
    if (!linked[i]) unlinked.push_back(static_cast<std::uint32_t>(i));
  return unlinked;
}

// The (stop, seconds) pairs of each link list; empty for an absent one.
std::vector<std::vector<StopOffset>> offsets_of(std::span<const LinkList> links) {
  std::vector<std::vector<StopOffset>> out(links.size());
  for (std::size_t i = 0; i < links.size(); ++i)
    if (links[i]) out[i] = request_offsets(*links[i]);
  return out;
}

}  // namespace

TbtrResult<PointMatrix> travel_time_matrix_from_points(const TransportNetwork& net,
                                                       const streets::graph::StreetNetwork& g, const PointQuery& query,
                                                       TripEngine tbtr, const routers::common::Progress& progress) {
  const LinkedDestinations to = link_destinations(g, query);
  const auto egress = matrices::egress_by_stop(net.timetable().stop_count, offsets_of(to.links));
  const auto& transfers = point_footpaths(net, query.prototype.exclusions != nullptr);
  PointMatrix out{{}, {}, unsnapped(to.links)};
  const std::size_t width = query.destinations.size();
  out.cells =
      memory::ResultBuffer<std::uint32_t>::uninitialised(query.departures.size() * query.origins.size() * width);
  // Each row folds its search's earliest arrivals through the destinations' walked stops.
  const auto row = [&](OriginWork& work, std::span<std::uint32_t> cells) {
    const Request& r = *work.request;
    if (!tbtr) {
      routers::raptor::search::prepare_search(work.raptor, net.timetable(), transfers, r);
      work.raptor->run(r.departure);
      matrices::egress_fold_into(work.raptor->best_arrivals(), egress, r.departure, cells);
      return;
    }
    work.tbtr.prepare(*tbtr, std::size_t(r.max_transfers) + 1, false);
    work.tbtr.run(r.departure, r.access, r.rides_apart);
    work.tbtr.best_into(work.best);
    matrices::egress_fold_into(work.best, egress, r.departure, cells);
  };
  try {
    out.unsnapped_from = for_each_origin(g, query, query.departures, to.snaps, 1, out.cells.span(), progress, row);
  } catch (const std::bad_alloc&) {
    if (!tbtr) throw;
    return std::unexpected(TbtrError{TbtrError::Kind::OutOfMemory, tbtr->one_to_all_bytes()});
  }
  return out;
}

TbtrResult<PointMatrix> travel_time_percentiles_from_points(const TransportNetwork& net,
                                                            const streets::graph::StreetNetwork& g,
                                                            const PointQuery& query, TripEngine tbtr,
                                                            std::uint32_t window, std::span<const double> percentiles,
                                                            const routers::common::Progress& progress) {
  const LinkedDestinations to = link_destinations(g, query);
  const auto egress = egress_tables(to.links);
  const std::size_t stops = net.timetable().stop_count;
  const auto& transfers = point_footpaths(net, query.prototype.exclusions != nullptr);
  PointMatrix out{{}, {}, unsnapped(to.links)};
  const std::size_t width = egress.size() * percentiles.size();
  const auto departures = query.departures.first(1);
  out.cells = memory::ResultBuffer<std::uint32_t>::uninitialised(query.origins.size() * width);
  // Each row reads the percentiles off the window's minute-mark runs.
  const auto row = [&](OriginWork& work, std::span<std::uint32_t> cells) {
    const Request& r = *work.request;
    if (tbtr) {
      work.samples = tbtr->window_samples(work.tbtr, r, window);
    } else {
      matrices::window_samples_into(work.raptor, net.timetable(), transfers, r, window, work.samples);
    }
    const auto found = matrices::propagate_point_percentiles(work.samples, stops, egress, percentiles);
    check_invariant(found.size() == width, "percentile row length differs from destinations x percentiles");
    if (width > 0) std::memcpy(cells.data(), found.data(), width * sizeof(std::uint32_t));
  };
  try {
    out.unsnapped_from =
        for_each_origin(g, query, departures, to.snaps, percentiles.size(), out.cells.span(), progress, row);
  } catch (const std::bad_alloc&) {
    if (!tbtr) throw;
    const std::uint64_t marks = matrices::window_marks(window);
    return std::unexpected(
        TbtrError{TbtrError::Kind::OutOfMemory, tbtr->window_bytes(query.prototype.max_transfers, marks)});
  }
  return out;
}

}  // namespace pelmor_network::points
