// Multi-criteria frontiers between two stop lists: the checks in order, the
// McRAPTOR or McTBTR window profiles, and the frontier columns or journey
// records of the cells.
#include "pelmor_network/queries/mc_frontiers.hpp"

#include <functional>
#include <utility>

#include <tbb/enumerable_thread_specific.h>

#include "pelmor_network/mctbtr.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "pelmor_core/routers/mctbtr/matrices.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"

namespace pelmor_network::queries {

namespace {

namespace mc = routers::mc;
using routers::tbtr::view::DayView;

// A checked query's factors and distances, once its engine has run.
struct Frontiers {
  std::vector<double> factors;
  const geometry::TripGeometry* distances = nullptr;
};

// What a query does with the engine's cells, on the worker that found them:
// `cell(f, i, k, journeys)` for every target k of origin i in order, then
// `finished(i)`.
struct CellSink {
  std::function<void(const Frontiers&, std::size_t, std::size_t, std::vector<Journey>&&)> cell;
  std::function<void(std::size_t)> finished;
};

// Checks the query and runs its engine, handing each origin's cells to `sink`
// as soon as that origin is done.
QueryResult<Frontiers> frontiers(const TransportNetwork& net, const McFrontierQuery& q, const Reporting& reporting,
                                 const CellSink& sink) {
  PELMOR_TRY(const auto* distances, frontier_checks(net, q.bucket, q.router, q.window, q.geometries));
  PELMOR_TRY(const std::vector<StopIdx> origins, resolve_stops(net, q.from_stops));
  PELMOR_TRY(const std::vector<StopIdx> targets, resolve_stops(net, q.to_stops));
  PELMOR_TRY(FrontierFrame frame, frontier_frame(net, q.factors, q.exclusions, q.router, q.departure, q.date));
  std::vector<Request> requests;
  requests.reserve(origins.size());
  for (const StopIdx origin : origins)
    requests.push_back(make_request({{origin, 0}}, {}, frame.services, frame.masks, frame.departure, q.max_transfers));

  Frontiers out{std::move(frame.factors), distances};
  const auto progress = reporting.progress("journey frontiers", requests.size());
  const auto& services = frame.services;
  const mc::products::FrontierSink each{
      [&](std::size_t i, std::size_t k, std::vector<Journey>&& cell) { sink.cell(out, i, k, std::move(cell)); },
      sink.finished};
  if (frame.router == McRouter::McTbtr) {
    const auto engine =
        mctbtr_engine(net, net.transfers, *distances, out.factors, q.date, services.services, services.previous);
    PELMOR_CHECK(routers::mctbtr::matrices::frontier_matrix_each(engine, requests, targets, q.bucket, {}, false,
                                                                 targets.size(), q.window, q.max_slower, each,
                                                                 progress));
  } else {
    const DayView view = DayView::for_date(net.timetable(), services.services, services.previous);
    const mc::products::Inputs in{view, net.timetable(), net.transfers, *distances, out.factors, q.bucket};
    const mc::products::Destinations stops{targets, {}, false, targets.size()};
    PELMOR_CHECK(mc::products::frontier_matrix_each(in, requests, stops, q.window, q.max_slower, each, progress));
  }
  return out;
}

// The columns of `columns` without spare capacity; `columns` is left empty
// with its storage, for the next part.
FrontierColumns exact_copy(FrontierColumns& columns) {
  FrontierColumns out;
  const auto take = [](auto& to, auto& from) {
    to.assign(from.begin(), from.end());
    from.clear();
  };
  take(out.from_index, columns.from_index);
  take(out.to_index, columns.to_index);
  take(out.departure, columns.departure);
  take(out.arrival, columns.arrival);
  take(out.travel_time, columns.travel_time);
  take(out.rides, columns.rides);
  take(out.emissions, columns.emissions);
  take(out.frontier, columns.frontier);
  return out;
}

// The parts' rows one after another, column by column: each part's column is
// released once copied, so that the parts and the table overlap by about one
// column.
FrontierColumns joined(std::vector<FrontierColumns>& parts) {
  FrontierColumns out;
  const auto join = [&](auto member) {
    std::size_t rows = 0;
    for (const FrontierColumns& part : parts) rows += (part.*member).size();
    auto& to = out.*member;
    to.reserve(rows);
    for (FrontierColumns& part : parts) {
      auto& from = part.*member;
      to.insert(to.end(), from.begin(), from.end());
      std::exchange(from, {});
    }
  };
  join(&FrontierColumns::from_index);
  join(&FrontierColumns::to_index);
  join(&FrontierColumns::departure);
  join(&FrontierColumns::arrival);
  join(&FrontierColumns::travel_time);
  join(&FrontierColumns::rides);
  join(&FrontierColumns::emissions);
  join(&FrontierColumns::frontier);
  return out;
}

}  // namespace

QueryResult<FrontierColumns> mc_frontier_table(const TransportNetwork& net, const McFrontierQuery& query,
                                               const Reporting& reporting) {
  // Each worker turns its origin's cells into compact columns as they come
  // and keeps the finished origin's part without spare capacity; the parts
  // join in origin order at the end, so that the rows never depend on the
  // schedule.
  tbb::enumerable_thread_specific<FrontierColumns> building;
  std::vector<FrontierColumns> parts(query.from_stops.size());
  const CellSink sink{
      [&](const Frontiers& f, std::size_t i, std::size_t k, std::vector<Journey>&& cell) {
        building.local().push_journeys(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(k), *f.distances,
                                       f.factors, cell);
      },
      [&](std::size_t i) { parts[i] = exact_copy(building.local()); }};
  PELMOR_CHECK(frontiers(net, query, reporting, sink));
  building.clear();
  return joined(parts);
}

QueryResult<JourneyMatrix> mc_frontier_matrix(const TransportNetwork& net, const McFrontierQuery& query,
                                              const Reporting& reporting) {
  std::vector<std::vector<std::vector<Journey>>> journeys(query.from_stops.size());
  const CellSink sink{[&](const Frontiers&, std::size_t i, std::size_t, std::vector<Journey>&& cell) {
                        journeys[i].push_back(std::move(cell));
                      },
                      [](std::size_t) {}};
  PELMOR_CHECK(frontiers(net, query, reporting, sink));
  JourneyMatrix matrix;
  matrix.reserve(journeys.size());
  for (const auto& lists : journeys) {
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
