// Multi-criteria frontiers between two stop lists: the checks in order, the
// McRAPTOR or McTBTR window profiles, and the frontier columns or journey
// records of the cells.
#include "pelmor_network/queries/mc_frontiers.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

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

// Checks the query and runs its engine, handing each origin's journeys per
// target to `sink` on the worker that found them, once that origin is done.
QueryResult<Frontiers> frontiers(const TransportNetwork& net, const McFrontierQuery& q, const Reporting& reporting,
                                 const std::function<void(const Frontiers&, std::size_t,
                                                          std::vector<std::vector<Journey>>&&)>& sink) {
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
  const mc::products::FrontierSink each = [&](std::size_t i, std::vector<std::vector<Journey>>&& lists) {
    sink(out, i, std::move(lists));
  };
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

// Appends `part`'s rows after `columns`' own.
void append(FrontierColumns& columns, FrontierColumns&& part) {
  const auto extend = [](auto& to, auto& from) { to.insert(to.end(), from.begin(), from.end()); };
  extend(columns.from_index, part.from_index);
  extend(columns.to_index, part.to_index);
  extend(columns.departure, part.departure);
  extend(columns.arrival, part.arrival);
  extend(columns.travel_time, part.travel_time);
  extend(columns.rides, part.rides);
  extend(columns.emissions, part.emissions);
  extend(columns.frontier, part.frontier);
}

}  // namespace

QueryResult<FrontierColumns> mc_frontier_table(const TransportNetwork& net, const McFrontierQuery& query,
                                               const Reporting& reporting) {
  // Each origin's cells become compact columns as soon as it is done; the
  // parts join the table in origin order, so that its rows never depend on
  // the schedule.
  FrontierColumns columns;
  std::mutex joining;
  std::vector<std::optional<FrontierColumns>> waiting;
  std::size_t next = 0;
  const auto sink = [&](const Frontiers& f, std::size_t i, std::vector<std::vector<Journey>>&& lists) {
    FrontierColumns part;
    for (std::size_t j = 0; j < lists.size(); ++j)
      part.push_journeys(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), *f.distances, f.factors,
                         lists[j]);
    lists = {};
    const std::lock_guard lock(joining);
    if (waiting.size() <= i) waiting.resize(i + 1);
    waiting[i] = std::move(part);
    for (; next < waiting.size() && waiting[next]; ++next) {
      append(columns, std::move(*waiting[next]));
      waiting[next].reset();
    }
  };
  PELMOR_CHECK(frontiers(net, query, reporting, sink));
  return columns;
}

QueryResult<JourneyMatrix> mc_frontier_matrix(const TransportNetwork& net, const McFrontierQuery& query,
                                              const Reporting& reporting) {
  std::vector<std::vector<std::vector<Journey>>> journeys;
  const auto sink = [&](const Frontiers&, std::size_t i, std::vector<std::vector<Journey>>&& lists) {
    journeys[i] = std::move(lists);
  };
  journeys.resize(query.from_stops.size());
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
