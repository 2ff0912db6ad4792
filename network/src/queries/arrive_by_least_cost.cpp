// The arrive-by least-cost matrices: between stops the checks in order, the
// reverse phase electing each pair's profile journeys over the window's
// marks and the forward replay pricing them; between points the checks and
// the point product.
#include "pelmor_network/queries/arrive_by_least_cost.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "pelmor_network/point_cost_matrix.hpp"
#include "pelmor_network/queries/arguments.hpp"
#include "pelmor_network/queries/fares.hpp"
#include "pelmor_network/queries/holding.hpp"
#include "pelmor_network/queries/least_cost.hpp"
#include "pelmor_network/queries/mc_inputs.hpp"
#include "pelmor_core/routers/raptor/arrive_by_cost_products.hpp"
#include "pelmor_core/routers/reverse/products.hpp"

namespace pelmor_network::queries {

namespace {

namespace cp = routers::raptor::cost_products;
namespace reverse = routers::reverse::search;
using cp::ProfileLists;
using cp::ProfileTriple;

// The query after every check: what the two phases read.
struct Plan {
  // This is only a default: checked always overwrites it with the parsed objective.
  CostObjective objective = CostObjective::Emissions;
  // Empty unless the options supply a fare builder; whether it is present is passed on to
  // parse_objective.
  std::optional<fares::FareTables> fares;
  // Non-owning pointer to the network's installed trip distances, so a Plan must not outlive net.
  const geometry::TripGeometry* distances = nullptr;
  std::vector<StopIdx> origins, destinations;
  std::vector<double> factors;
  // The arrival marks; checked guarantees at least one, and final_mark relies on that.
  reverse::MarkGrid marks;
  ServiceMasks services;
  std::shared_ptr<const Exclusions> exclusions;

  // Index count - 1 would wrap on an empty grid, which checked prevents by refusing a zero window.
  std::uint32_t final_mark() const { return marks.at(marks.count - 1); }
};

// The marks of [arrival, arrival + window): ceil(window / 60) of them, 60
// seconds apart; refused when the window passes the router clock.
QueryResult<reverse::MarkGrid> arrival_grid(std::uint32_t arrival, std::uint32_t window) {
  // Refuses when arrival + window would exceed the 32-bit clock: with arrival = max - 10, a window
  // of 11 is refused and a window of 10 passes.
  if (window > std::numeric_limits<std::uint32_t>::max() - arrival)
    return value_error("the arrival window overflows the router clock; narrow it");
  // Widening to 64 bits keeps window + 59 from overflowing; a 90-second window gives (90 + 59) /
  // 60 = 2 marks, a 60-second one gives 1.
  return reverse::MarkGrid{arrival, (std::uint64_t(window) + 59) / 60};
}

// Each check returns on its first failure, so the earliest failing check in this sequence is the
// one reported.
QueryResult<Plan> checked(const TransportNetwork& net, const ArriveByLeastCostQuery& q) {
  Plan plan;
  PELMOR_TRY(plan.distances, installed_trip_distances(net));
  if (q.options.geometries && !net.leg_geometry)
    return value_error("no leg geometries installed; build the network with leg geometries enabled");
  // This also guarantees arrival_grid a count of at least one.
  if (q.options.window == 0) return value_error("window must be a positive number of seconds");
  if (q.options.fares) plan.fares = q.options.fares(fare_bounds(net));
  PELMOR_TRY(plan.objective, parse_objective(q.options.objective, plan.fares.has_value()));
  PELMOR_TRY(plan.origins, resolve_stops(net, q.from_stops));
  if (q.to_stops) {
    PELMOR_TRY(plan.destinations, resolve_stops(net, *q.to_stops));
  } else {
    // Without to_stops every timetable stop is a destination, in index order, so the table has
    // stop_count columns.
    plan.destinations.resize(net.timetable().stop_count);
    for (std::uint32_t s = 0; s < net.timetable().stop_count; ++s) plan.destinations[s] = StopIdx(s);
  }
  plan.factors = per_trip_values(net, q.options.factors);
  PELMOR_TRY(const std::uint32_t arrival, parse_time(q.options.time));
  PELMOR_TRY(plan.marks, arrival_grid(arrival, q.options.window));
  PELMOR_TRY(plan.services, service_masks(net, q.options.date));
  PELMOR_TRY(plan.exclusions, exclusion_masks(net, q.options.excluded));
  return plan;
}

// Per destination, per origin in origin order, the origin's profile journeys
// to it: one reverse search at the final mark, the entries of the origin's
// stop elected over every mark; an origin that is the destination adds
// staying put at the final mark unless the stop is excluded.
std::vector<ProfileLists> candidate_table(const TransportNetwork& net, const Plan& plan, std::uint8_t max_transfers,
                                          const Progress& progress) {
  // Every reverse search starts from the final mark; earlier marks come from electing among the
  // same states, not from further searches.
  const std::uint32_t deadline = plan.final_mark();
  std::vector<Request> requests;
  requests.reserve(plan.destinations.size());
  for (const StopIdx d : plan.destinations)
    requests.push_back(make_request({}, {{d, 0}}, plan.services, plan.exclusions, deadline, max_transfers));
  // Called once per destination index j with that search's stop states; it returns one list per
  // origin, in origin order.
  const auto fold = [&](std::size_t j, const reverse::StateLists& states) {
    const StopIdx d = plan.destinations[j];
    // An excluded destination still keeps its searched journeys but gets no stay-put entry.
    const bool excluded = plan.exclusions && plan.exclusions->stop_excluded(d);
    ProfileLists lists(plan.origins.size());
    for (std::size_t i = 0; i < plan.origins.size(); ++i) {
      const StopIdx o = plan.origins[i];
      // Zero offset: the origin stop itself is the entry point, so its states are taken as they
      // are.
      const reverse::EntryItem item{0, states[o.value]};
      for (const reverse::Candidate& c : reverse::elected_union({&item, 1}, plan.marks, std::nullopt))
        lists[i].push_back(ProfileTriple{c.departure, c.arrival, static_cast<std::uint16_t>(c.rides)});
      // Staying put departs and arrives at the deadline with zero rides, so it adds no travel
      // time.
      if (o == d && !excluded) lists[i].push_back(ProfileTriple{deadline, deadline, 0});
    }
    return lists;
  };
  // The result holds one ProfileLists per destination, indexed like requests.
  return reverse::reverse_one_to_all_fold_with_progress(net.timetable(), net.reversed_transfers, requests, fold,
                                                        progress);
}

}  // namespace

QueryResult<CostTable> arrive_by_least_cost_matrix(const TransportNetwork& net, const ArriveByLeastCostQuery& q,
                                                   const WorkerPool& pool, const Reporting& reporting) {
  PELMOR_TRY(const Plan plan, checked(net, q));
  const cp::CostInputs inputs = least_cost_inputs(net, plan.factors, plan.fares, plan.distances, q.options.geometries);
  const auto compute = [&]() -> QueryResult<CostTable> {
    // The destination-major candidate table is regrouped into origins.size() per-origin entries so
    // it lines up with the forward requests below.
    std::vector<ProfileLists> profiles =
        cp::profiles_by_origin(candidate_table(net, plan, q.options.max_transfers,
                                               reporting.progress(kArriveByCostFoldLabel, plan.destinations.size())),
                               plan.origins.size());
    std::vector<Request> requests;
    requests.reserve(plan.origins.size());
    // Forward requests seed each origin at zero offset and depart at the grid's first mark.
    for (const StopIdx o : plan.origins)
      requests.push_back(
          make_request({{o, 0}}, {}, plan.services, plan.exclusions, plan.marks.first, q.options.max_transfers));
    // profiles_by_origin must yield exactly one entry per origin, or the replay would pair
    // profiles with the wrong requests.
    check_invariant(requests.size() == profiles.size(), "one candidate table per origin");
    // The forward replay prices each origin's elected journeys under the budget and objective,
    // receives the final mark, and reports one progress step per origin.
    std::vector<CostColumns> rows = cp::arrive_by_least_cost_matrix_with_progress<CostColumns>(
        net.timetable(), net.transfers, requests, profiles, plan.destinations, plan.final_mark(), q.options.budget,
        inputs, plan.objective, reporting.progress(kCostLabel, plan.origins.size()));
    return gather_columns(std::move(rows), false);
  };
  const auto what = [&] {
    return fmt::format("arrive-by least-cost rows of {} origins x {} destinations", plan.origins.size(),
                       plan.destinations.size());
  };
  return holding(what, [&] { return pool.run(compute); });
}

QueryResult<PointCostTable> arrive_by_least_cost_matrix_from_points(const TransportNetwork& net,
                                                                    const PointArriveByLeastCostQuery& q,
                                                                    const WorkerPool& pool,
                                                                    const Reporting& reporting) {
  // Without a Plan, the point variant repeats the stop checks in its own order, beginning with
  // exclusions, the street network and trip distances.
  PELMOR_TRY(auto exclusions, exclusion_masks(net, q.options.excluded));
  PELMOR_TRY(const StreetNetwork* streets, installed_streets(net));
  PELMOR_TRY(const auto* distances, installed_trip_distances(net));
  if (q.options.geometries && !net.leg_geometry)
    return value_error("no leg geometries installed; build the network with leg geometries enabled");
  if (q.options.window == 0) return value_error("window must be a positive number of seconds");
  std::optional<fares::FareTables> fares;
  if (q.options.fares) fares = q.options.fares(fare_bounds(net));
  PELMOR_TRY(const CostObjective objective, parse_objective(q.options.objective, fares.has_value()));
  PELMOR_TRY(const PointWalks walk, point_walks(q.walking, q.origins, q.destinations));
  const std::vector<double> factors = per_trip_values(net, q.options.factors);
  PELMOR_TRY(const std::uint32_t arrival, parse_time(q.options.time));
  PELMOR_TRY(const reverse::MarkGrid marks, arrival_grid(arrival, q.options.window));
  PELMOR_TRY(ServiceMasks services, service_masks(net, q.options.date));
  // The prototype carries only services, exclusions and the transfer limit, with empty seeds and a
  // zero deadline; services and exclusions are moved in, so neither local is used again.
  const Request prototype =
      make_request({}, {}, std::move(services), std::move(exclusions), 0, q.options.max_transfers);
  const points::PointQuery query{walk.from, walk.to, {}, prototype, walk.limits};
  // The mark grid, cost budget and objective travel together as the point search's window
  // settings.
  const points::ArriveByLeastCost window{marks, q.options.budget, objective};
  const cp::CostInputs inputs = least_cost_inputs(net, factors, fares, distances, q.options.geometries);

  const auto compute = [&]() -> QueryResult<PointCostTable> {
    // Two progress counters: the fold phase counts destination points, the cost phase counts
    // origin points.
    points::PointCostRows found = points::arrive_by_least_cost_matrix_from_points(
        net, *streets, query, window, inputs, reporting.progress(kArriveByCostFoldLabel, walk.to.size()),
        reporting.progress(kCostLabel, walk.from.size()));
    return point_cost_table(std::move(found), inputs, false);
  };
  const auto what = [&] {
    return fmt::format("arrive-by least-cost rows of {} points x {} points", walk.from.size(), walk.to.size());
  };
  return holding(what, [&] { return pool.run(compute); });
}

}  // namespace pelmor_network::queries
