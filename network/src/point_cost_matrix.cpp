// Cost rows between coordinate points: the fastest journey, or the
// objective-best of a departure window, over RAPTOR or a trip-based engine,
// and the objective-best of an arrival window's deadline profiles over
// RAPTOR, with the direct walks folded in.
#include "pelmor_network/point_cost_matrix.hpp"

#include <cmath>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "pelmor_core/geometry.hpp"
#include "pelmor_network/ultra.hpp"
#include "pelmor_core/routers/common/walk_cells.hpp"
#include "pelmor_core/routers/raptor/arrive_by_cost_products.hpp"
#include "pelmor_core/routers/raptor/cost_products.hpp"
#include "pelmor_core/routers/tbtr/cost_products.hpp"
#include "pelmor_core/streets/paths.hpp"
#include "pelmor_core/streets/search.hpp"

namespace pelmor_network::points {

namespace {

using routers::raptor::costs::AccessMetres;
using routers::raptor::costs::CostInputs;
using routers::raptor::costs::CostRow;
using routers::raptor::costs::EgressEntry;
using routers::router::Request;
using routers::tbtr::engine::TbtrResult;
using streets::search::WalkCell;
using WalkRow = std::vector<std::optional<WalkCell>>;

// Metres walked to each linked stop; the first listing of a stop counts.
AccessMetres access_metres(const LinkList& links) {
  AccessMetres out;
  // An absent link list, meaning an origin that did not snap, yields an empty map.
  if (links)
    for (const WalkedStop& w : *links) out.emplace(w.stop, w.meters);
  return out;
}

// (stop, seconds, metres) per linked stop, in link order; none for an absent list.
std::vector<std::vector<EgressEntry>> egress_entries(std::span<const LinkList> links) {
  std::vector<std::vector<EgressEntry>> out(links.size());
  for (std::size_t i = 0; i < links.size(); ++i)
    if (links[i])
      for (const WalkedStop& w : *links[i]) out[i].push_back({w.stop, w.seconds, w.meters});
  return out;
}

// Walks every origin to every destination under the query's walking limits. Unsnapped origins keep
// a row of empty cells.
std::vector<WalkRow> direct_walks(const streets::graph::StreetNetwork& g, const PointQuery& query,
                                  const LinkedPoints& points) {
  return points::direct_walks(g, query.origins, query.destinations, points, query.limits);
}

// The WKB MultiLineString of the walk from origin point `o` to destination
// point `d`: the point twice when they are equal, else the street path
// between their snaps; none when either did not snap or no path joins them.
std::optional<std::vector<std::uint8_t>> walk_geometry(const streets::graph::StreetNetwork& g, const PointQuery& query,
                                                       const LinkedPoints& points, std::size_t o, std::uint32_t d) {
  // Coordinates are compared exactly. Geometry points are built longitude first, then latitude.
  const auto [olat, olon] = query.origins[o];
  const auto [dlat, dlon] = query.destinations[d];
  if (olat == dlat && olon == dlon) {
    const std::vector<geometry::Point> line[] = {{{olon, olat}, {olon, olat}}};
    return geometry::wkb_multi_line_string(line);
  }
  // Index 0 of `snaps` holds the origins and index 1 the destinations, matching `link_points`.
  const auto& from = points.snaps[0][o];
  const auto& to = points.snaps[1][d];
  if (!from || !to) return std::nullopt;
  auto path = streets::paths::walk_path_edges(g, *from, *to, olat, olon, dlat, dlon);
  if (!path) return std::nullopt;
  const std::vector<geometry::Point> line[] = {std::move(path->points)};
  return geometry::wkb_multi_line_string(line);
}

// Uses the trip-based engine when one is given, otherwise RAPTOR. For RAPTOR the footpaths depend
// on whether requests carry exclusions. Every request is a copy of the same prototype with that
// field unchanged, so checking the first is enough. An empty request list counts as not excluding.
TbtrResult<std::vector<std::vector<CostRow>>> search_rows(const TransportNetwork& net, TripEngine tbtr,
                                                          std::span<const Request> requests,
                                                          std::span<const AccessMetres> access,
                                                          std::span<const std::vector<EgressEntry>> egress,
                                                          const CostInputs& inputs,
                                                          const routers::common::Progress& progress) {
  if (tbtr)
    return routers::tbtr::cost_products::cost_matrix_to_points_with_progress(*tbtr, inputs, requests, access, egress,
                                                                             progress);
  const bool excluding = !requests.empty() && requests.front().exclusions;
  return routers::raptor::cost_products::cost_matrix_to_points_with_progress<std::vector<CostRow>>(
      net.timetable(), point_footpaths(net, excluding), requests, access, egress, inputs, progress);
}

}  // namespace

namespace {

// The rows of a point query: both point lists linked once, one request per
// (departure, origin), `search` run over them with each origin's access
// metres and the destinations' egress entries, then `merge` folding each
// origin's direct walks into each of its requests' rows.
template <class Search, class Merge>
TbtrResult<PointCostRows> point_rows(const streets::graph::StreetNetwork& g, const PointQuery& query, Search&& search,
                                     Merge&& merge, const RowRefinement& refine = {}) {
  const LinkedPoints points = link_points(g, query.origins, query.destinations, query.limits);
  const auto& links = points.links;
  // The result starts with the positions of the origins and destinations that did not link.
  PointCostRows out{{}, unsnapped(links[0]), unsnapped(links[1])};
  // There is one request per departure and origin, departures outer. For example, 2 departures and
  // 3 origins give 6 requests.
  const auto requests = point_requests(query.prototype, query.departures, links[0]);
  // Requests are departures outer, origins inner: one map per origin serves them all.
  std::vector<AccessMetres> access;
  access.reserve(links[0].size());
  for (const LinkList& origin : links[0]) access.push_back(access_metres(origin));
  const auto egress = egress_entries(links[1]);
  auto rows = search(std::span<const Request>(requests), std::span<const AccessMetres>(access),
                     std::span<const std::vector<EgressEntry>>(egress));
  if (!rows) return std::unexpected(rows.error());
  out.rows = std::move(*rows);
  // Row list k must line up with request k for the origin arithmetic below to hold.
  check_invariant(out.rows.size() == requests.size(), "one row list per request");

  const auto walks = direct_walks(g, query, points);
  for (std::size_t k = 0; k < out.rows.size(); ++k) {
    // With origins inner, row k belongs to origin k modulo the origin count, since `walks` has one
    // row per origin. For 3 origins, row 4 is origin 1 at the second departure. With no origins
    // there are no rows, so the loop never divides by zero.
    const std::size_t o = k % walks.size();
    // The closure captures locals by reference, so it is valid only while `point_rows` runs.
    routers::common::WalkGeometry geometry = [&g, &query, &points, o](std::uint32_t d) {
      return walk_geometry(g, query, points, o, d);
    };
    merge(out.rows[k], walks[o], geometry);
  }
  // Refinement sees rows that already include the direct walks.
  if (refine) refine(out.rows, requests, access, egress);
  return out;
}

// A walk has a fare of zero when fares are computed, and NaN when they are not.
double walk_fare(const CostInputs& inputs) { return inputs.fares ? 0.0 : std::numeric_limits<double>::quiet_NaN(); }

}  // namespace

TbtrResult<PointCostRows> cost_matrix_from_points(const TransportNetwork& net, const streets::graph::StreetNetwork& g,
                                                  const PointQuery& query, TripEngine tbtr, const CostInputs& inputs,
                                                  const routers::common::Progress& progress) {
  // Fastest journeys, with the direct walk merged by travel time. Walk geometry is passed only
  // when geometries are requested.
  const auto search = [&](auto requests, auto access, auto egress) {
    return search_rows(net, tbtr, requests, access, egress, inputs, progress);
  };
  const auto merge = [&](std::vector<CostRow>& rows, const WalkRow& walks,
                         const routers::common::WalkGeometry& geometry) {
    routers::common::merge_walks_by_time(rows, walks, walk_fare(inputs), inputs.geometries ? geometry : nullptr);
  };
  return point_rows(g, query, search, merge);
}

TbtrResult<PointCostRows> least_cost_matrix_from_points(const TransportNetwork& net,
                                                        const streets::graph::StreetNetwork& g, const PointQuery& query,
                                                        TripEngine tbtr, const LeastCostWindow& window,
                                                        const CostInputs& inputs,
                                                        const routers::common::Progress& progress,
                                                        const RowRefinement& refine) {
  // Only one departure is allowed, because the window's length in seconds spreads the search from
  // that single start.
  check_invariant(query.departures.size() == 1, "a least-cost point matrix has one departure");
  const auto search = [&](auto requests, auto access, auto egress) -> TbtrResult<std::vector<std::vector<CostRow>>> {
    if (tbtr)
      return routers::tbtr::cost_products::least_cost_matrix_to_points_with_progress(
          *tbtr, inputs, requests, access, egress, window.seconds, window.budget, window.objective, progress);
    return routers::raptor::cost_products::least_cost_matrix_to_points_with_progress<std::vector<CostRow>>(
        net.timetable(), net.transfers, requests, access, window.seconds, egress, window.budget, inputs,
        window.objective, progress);
  };
  const auto merge = [&](std::vector<CostRow>& rows, const WalkRow& walks,
                         const routers::common::WalkGeometry& geometry) {
    // The direct walk competes by the window's objective, within the same budget as the transit
    // rows.
    routers::common::merge_walks_by_objective(rows, walks, window.budget, window.objective, walk_fare(inputs),
                                              inputs.geometries ? geometry : nullptr);
  };
  return point_rows(g, query, search, merge, refine);
}

// Runs two phases. A reverse fold from the deadline elects, per destination and origin, the
// ride-bearing journeys worth replaying. A forward replay from the first mark then costs those
// profiles, and the direct walks are merged at the end.
PointCostRows arrive_by_least_cost_matrix_from_points(const TransportNetwork& net,
                                                      const streets::graph::StreetNetwork& g, const PointQuery& query,
                                                      const ArriveByLeastCost& window, const CostInputs& inputs,
                                                      const routers::common::Progress& fold,
                                                      const routers::common::Progress& replay) {
  namespace reverse = routers::reverse::search;
  namespace cp = routers::raptor::cost_products;
  // The deadline is the last mark, which is why at least one mark is required.
  check_invariant(window.marks.count > 0, "an arrival window has at least one mark");
  const std::uint32_t deadline = window.marks.at(window.marks.count - 1);
  const LinkedPoints points = link_points(g, query.origins, query.destinations, query.limits);
  const auto& links = points.links;
  PointCostRows out{{}, unsnapped(links[0]), unsnapped(links[1])};
  const auto walks = direct_walks(g, query, points);
  const auto walked = egress_tables(links[0]);  // the origins' walked stops, in link order

  // The reverse phase: per destination, per origin, the elected journeys
  // with a ride (the walk competes in the election, never as a candidate).
  std::vector<Request> reverse_requests;
  reverse_requests.reserve(links[1].size());
  // There is one reverse request per destination, with egress to its walked stops and departure at
  // the deadline. An unsnapped destination gets empty egress, so it yields no rides.
  for (const LinkList& link : links[1]) {
    Request& r = reverse_requests.emplace_back(query.prototype);
    r.access.clear();
    r.egress = link ? request_offsets(*link) : std::vector<StopOffset>{};
    r.departure = deadline;
  }
  // For destination j, each origin i pairs the walk seconds to each of its walked stops with the
  // reverse state at that stop. The election then returns (departure, arrival, rides) candidates,
  // with rides narrowed to 16 bits.
  const auto elect = [&](std::size_t j, const reverse::StateLists& states) {
    cp::ProfileLists lists(walked.size());
    std::vector<reverse::EntryItem> items;
    for (std::size_t i = 0; i < walked.size(); ++i) {
      items.clear();
      // The reverse states are indexed by stop value.
      for (const auto& row : walked[i]) items.push_back({row.seconds, states[row.stop.value]});
      const auto& walk = walks[i][j];
      for (const reverse::Candidate& c :
           reverse::elected_rides(items, window.marks, walk ? std::optional(walk->seconds) : std::nullopt))
        lists[i].push_back({c.departure, c.arrival, static_cast<std::uint16_t>(c.rides)});
    }
    return lists;
  };
  // The fold yields lists per destination. `profiles_by_origin` regroups them so that each origin
  // holds its lists for every destination.
  std::vector<cp::ProfileLists> profiles =
      cp::profiles_by_origin(reverse::reverse_one_to_all_fold_with_progress(net.timetable(), net.reversed_transfers,
                                                                            reverse_requests, elect, fold),
                             walked.size());

  // The forward replay from each origin's walked stops, then the walks.
  const std::uint32_t first = window.marks.first;
  // A single departure at the first mark gives one request per origin, so there is exactly one row
  // list per origin.
  const auto requests = point_requests(query.prototype, std::span(&first, 1), links[0]);
  std::vector<AccessMetres> access;
  access.reserve(links[0].size());
  for (const LinkList& origin : links[0]) access.push_back(access_metres(origin));
  const auto egress = egress_entries(links[1]);
  out.rows = cp::arrive_by_least_cost_matrix_to_points_with_progress<std::vector<CostRow>>(
      net.timetable(), net.transfers, requests, access, egress, profiles, deadline, window.budget, inputs,
      window.objective, replay);
  check_invariant(out.rows.size() == walks.size(), "one row list per origin");
  // A walk may last no longer than the budget or the deadline, whichever is smaller. For example,
  // a budget of 5400 with a deadline of 28800 gives 5400, and no budget gives 28800.
  const std::uint32_t longest = window.budget ? std::min(*window.budget, deadline) : deadline;
  for (std::size_t o = 0; o < out.rows.size(); ++o) {
    routers::common::WalkGeometry geometry;
    // The geometry callback stays empty when geometries are off.
    if (inputs.geometries)
      geometry = [&g, &query, &points, o](std::uint32_t d) { return walk_geometry(g, query, points, o, d); };
    routers::common::merge_walks_by_objective(out.rows[o], walks[o], longest, window.objective, walk_fare(inputs),
                                              geometry);
  }
  return out;
}

}  // namespace pelmor_network::points
