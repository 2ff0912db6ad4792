// Multi-criteria frontiers between two stop lists: the checks in order, the
// McRAPTOR or McTBTR window profiles, and the frontier columns or journey
// records of the cells.
#include "pelmor_network/queries/mc_frontiers.hpp"

#include <utility>

#include "pelmor_network/mctbtr.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "pelmor_core/routers/mctbtr/matrices.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"

namespace pelmor_network::queries {

namespace {

namespace mc = routers::mc;
using routers::tbtr::view::DayView;

// A checked query's factors and the engine's journeys per origin and target.
struct Frontiers {
  std::vector<double> factors;
  const geometry::TripGeometry* distances = nullptr;
  std::vector<std::vector<std::vector<Journey>>> journeys;
};

QueryResult<Frontiers> frontiers(const TransportNetwork& net, const McFrontierQuery& q, const Reporting& reporting) {
  PELMOR_TRY(const auto* distances, frontier_checks(net, q.bucket, q.router, q.window, q.geometries));
  PELMOR_TRY(const std::vector<StopIdx> origins, resolve_stops(net, q.from_stops));
  PELMOR_TRY(const std::vector<StopIdx> targets, resolve_stops(net, q.to_stops));
  PELMOR_TRY(FrontierFrame frame, frontier_frame(net, q.factors, q.exclusions, q.router, q.departure, q.date));
  std::vector<Request> requests;
  requests.reserve(origins.size());
  for (const StopIdx origin : origins)
    requests.push_back(make_request({{origin, 0}}, {}, frame.services, frame.masks, frame.departure, q.max_transfers));

  Frontiers out{std::move(frame.factors), distances, {}};
  const auto progress = reporting.progress("journey frontiers", requests.size());
  const auto& services = frame.services;
  if (frame.router == McRouter::McTbtr) {
    const auto engine =
        mctbtr_engine(net, net.transfers, *distances, out.factors, q.date, services.services, services.previous);
    PELMOR_TRY(out.journeys,
               routers::mctbtr::matrices::frontier_matrix_with_progress(
                   engine, requests, targets, q.bucket, {}, false, targets.size(), q.window, q.max_slower, progress));
  } else {
    const DayView view = DayView::for_date(net.timetable(), services.services, services.previous);
    const mc::products::Inputs in{view, net.timetable(), net.transfers, *distances, out.factors, q.bucket};
    const mc::products::Destinations stops{targets, {}, false, targets.size()};
    PELMOR_TRY(out.journeys,
               mc::products::frontier_matrix_with_progress(in, requests, stops, q.window, q.max_slower, progress));
  }
  return out;
}

}  // namespace

QueryResult<FrontierColumns> mc_frontier_table(const TransportNetwork& net, const McFrontierQuery& query,
                                               const Reporting& reporting) {
  PELMOR_TRY(const Frontiers f, frontiers(net, query, reporting));
  FrontierColumns columns;
  for (std::size_t i = 0; i < f.journeys.size(); ++i)
    for (std::size_t j = 0; j < f.journeys[i].size(); ++j)
      columns.push_journeys(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), *f.distances, f.factors,
                            f.journeys[i][j]);
  return columns;
}

QueryResult<JourneyMatrix> mc_frontier_matrix(const TransportNetwork& net, const McFrontierQuery& query,
                                              const Reporting& reporting) {
  PELMOR_TRY(const Frontiers f, frontiers(net, query, reporting));
  JourneyMatrix matrix;
  matrix.reserve(f.journeys.size());
  for (const auto& lists : f.journeys) {
    auto& row = matrix.emplace_back();
    row.reserve(lists.size());
    for (const auto& cell : lists) {
      auto& records = row.emplace_back();
      records.reserve(cell.size());
      for (const Journey& journey : cell)
        records.push_back(journey_record(net, journey, nullptr, query.geometries, net.transfers));
    }
  }
  return matrix;
}

}  // namespace pelmor_network::queries
