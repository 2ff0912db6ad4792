// Multi-criteria frontiers between two point lists: the checks in order, the
// transfers and engine of the query, the point frontiers and their cells as
// frontier rows or journey records.
#include "pelmor_network/queries/mc_points.hpp"

#include <utility>

#include "pelmor_network/door_to_door.hpp"
#include "pelmor_network/mc_points.hpp"
#include "pelmor_network/mctbtr.hpp"
#include "pelmor_network/mcultra.hpp"
#include "pelmor_network/queries/point_query.hpp"
#include "pelmor_core/routers/common/time.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"

namespace pelmor_network::queries {

namespace {

namespace mc = routers::mc;
using mc_door_to_door::McCell;
using routers::tbtr::view::DayView;

// A checked query's answer and what shaping it reads.
struct Answer {
  // The parsed departure in seconds, which is also where walk-only rows start.
  std::uint32_t departure = 0;
  std::vector<double> factors;
  const geometry::TripGeometry* distances = nullptr;
  // Either the network's installed footpaths or the emissions transfer set, as picked in
  // point_frontiers; the engine and record drawing both read it.
  const transfers::Transfers* transfers = nullptr;
  mc_points::McPointFrontiers found;
};

// Checks run in a fixed order: frontier checks, installed streets, the point walks, then the
// frame, so a bad window is reported before a missing street graph. Only then are transfers,
// engine and frontiers built.
QueryResult<Answer> point_frontiers(const TransportNetwork& net, const McPointFrontierQuery& q,
                                    const Reporting& reporting) {
  PELMOR_TRY(const auto* distances, frontier_checks(net, q.bucket, q.router, q.window, q.geometries));
  PELMOR_TRY(const auto* g, installed_streets(net));
  PELMOR_TRY(const PointWalks walks, point_walks(q.walking, q.origins, q.destinations));
  PELMOR_TRY(FrontierFrame frame, frontier_frame(net, q.factors, q.exclusions, q.router, q.departure, q.date));
  Answer out{frame.departure, std::move(frame.factors), distances, nullptr, {}};
  // Exclusions keep to the installed footpaths, which they can mask.
  out.transfers = frame.masks ? &net.transfers : &emissions_transfers(net, out.factors);
  const Request prototype =
      make_request({}, {}, std::move(frame.services), frame.masks, frame.departure, q.max_transfers);
  mc_points::McPointQuery query{walks.from, walks.to, prototype, walks.limits, q.window, q.max_slower};

  // Progress is counted per origin point.
  const auto progress = reporting.progress("journey frontiers", q.origins.size());
  const DayView view = DayView::for_date(net.timetable(), prototype.services, prototype.previous_services);
  const mc::products::Inputs in{view, net.timetable(), *out.transfers, *distances, out.factors, q.bucket};
  // The engine lives in this function's scope while query.mctbtr points at it, so it outlives the
  // point_frontiers call that reads it; it is built only when the router resolves to McTbtr.
  std::optional<McTbtrEngine> engine;
  if (frame.router == McRouter::McTbtr)
    query.mctbtr = &engine.emplace(mctbtr_engine(net, *out.transfers, *distances, out.factors, q.date,
                                                 prototype.services, prototype.previous_services));
  PELMOR_TRY(out.found, mc_points::point_frontiers(*g, in, query, progress));
  return out;
}

}  // namespace

// Rows go origin by origin, then destination by destination.
QueryResult<McPointTable> mc_frontier_table_from_points(const TransportNetwork& net, const McPointFrontierQuery& query,
                                                        const Reporting& reporting) {
  PELMOR_TRY(Answer answer, point_frontiers(net, query, reporting));
  McPointTable out;
  for (std::size_t i = 0; i < answer.found.cells.size(); ++i)
    for (std::size_t j = 0; j < answer.found.cells[i].size(); ++j) {
      const McCell& cell = answer.found.cells[i][j];
      std::optional<FrontierRow> walk;
      // A direct walk adds its own row. It departs at the query departure and arrives walk seconds
      // later, for example 28800 + 600 = 29400, with zero in the last two fields.
      if (cell.walk)
        walk = FrontierRow{answer.departure, routers::common::saturating_add(answer.departure, cell.walk->seconds), 0,
                           0.0};
      out.columns.push_journeys(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), *answer.distances,
                                answer.factors, cell.kept, walk);
    }
  // The unsnapped lists move out of the local answer, once no cell reads them any more.
  out.unsnapped = {std::move(answer.found.unsnapped_from), std::move(answer.found.unsnapped_to)};
  return out;
}

QueryResult<McPointMatrix> mc_frontier_matrix_from_points(const TransportNetwork& net,
                                                          const McPointFrontierQuery& query,
                                                          const Reporting& reporting) {
  PELMOR_TRY(Answer answer, point_frontiers(net, query, reporting));
  const mc_points::McPointFrontiers& found = answer.found;
  // An empty link list, standing in for any point whose links optional is empty.
  const std::vector<streets::WalkedStop> none;
  McPointMatrix out;
  out.journeys.reserve(found.cells.size());
  for (std::size_t i = 0; i < found.cells.size(); ++i) {
    auto& row = out.journeys.emplace_back();
    row.reserve(found.cells[i].size());
    const auto& access = found.origin_links[i] ? *found.origin_links[i] : none;
    for (std::size_t j = 0; j < found.cells[i].size(); ++j) {
      const McCell& cell = found.cells[i][j];
      const auto& egress = found.destination_links[j] ? *found.destination_links[j] : none;
      const door_to_door::WalkMaps maps =
          cell.kept.empty() ? door_to_door::WalkMaps{} : door_to_door::walk_maps(access, egress);
      std::optional<door_to_door::Endpoints> ends;
      // Endpoints need both snaps. Each end pairs the snap with the query's coordinate pair;
      // otherwise null is passed and the records get no endpoints.
      if (found.origin_snaps[i] && found.destination_snaps[j])
        ends = door_to_door::Endpoints{
            {*found.origin_snaps[i], query.origins[i].first, query.origins[i].second},
            {*found.destination_snaps[j], query.destinations[j].first, query.destinations[j].second}};
      row.push_back(mc_cell_records(net, cell, answer.departure, maps, query.geometries, *answer.transfers,
                                    ends ? &*ends : nullptr));
    }
  }
  out.unsnapped = {std::move(answer.found.unsnapped_from), std::move(answer.found.unsnapped_to)};
  return out;
}

}  // namespace pelmor_network::queries
