// The arrive-by least-cost matrix between stops: its checks in order, the
// reverse phase electing each pair's profile journeys over the window's
// marks, and the forward replay pricing them.
#include "pelmor_network/queries/arrive_by_least_cost.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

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
  CostObjective objective = CostObjective::Emissions;
  std::optional<fares::FareTables> fares;
  const geometry::TripGeometry* distances = nullptr;
  std::vector<StopIdx> origins, destinations;
  std::vector<double> factors;
  reverse::MarkGrid marks;
  ServiceMasks services;
  std::shared_ptr<const Exclusions> exclusions;

  std::uint32_t final_mark() const { return marks.at(marks.count - 1); }
};

// The marks of [arrival, arrival + window): ceil(window / 60) of them, 60
// seconds apart; refused when the window passes the router clock.
QueryResult<reverse::MarkGrid> arrival_grid(std::uint32_t arrival, std::uint32_t window) {
  if (window > std::numeric_limits<std::uint32_t>::max() - arrival)
    return value_error("the arrival window overflows the router clock; narrow it");
  return reverse::MarkGrid{arrival, (std::uint64_t(window) + 59) / 60};
}

QueryResult<Plan> checked(const TransportNetwork& net, const ArriveByLeastCostQuery& q) {
  Plan plan;
  PELMOR_TRY(plan.distances, installed_trip_distances(net));
  if (q.geometries && !net.leg_geometry)
    return value_error("no leg geometries installed; build the network with leg geometries enabled");
  if (q.window == 0) return value_error("window must be a positive number of seconds");
  if (q.fares) plan.fares = q.fares(fare_bounds(net));
  PELMOR_TRY(plan.objective, parse_objective(q.objective, plan.fares.has_value()));
  PELMOR_TRY(plan.origins, resolve_stops(net, q.from_stops));
  if (q.to_stops) {
    PELMOR_TRY(plan.destinations, resolve_stops(net, *q.to_stops));
  } else {
    plan.destinations.resize(net.timetable().stop_count);
    for (std::uint32_t s = 0; s < net.timetable().stop_count; ++s) plan.destinations[s] = StopIdx(s);
  }
  PELMOR_TRY(plan.factors, trip_factors(net, q.factors));
  PELMOR_TRY(const std::uint32_t arrival, parse_time(q.arrival));
  PELMOR_TRY(plan.marks, arrival_grid(arrival, q.window));
  PELMOR_TRY(plan.services, service_masks(net, q.date));
  PELMOR_TRY(plan.exclusions, exclusion_masks(net, q.excluded));
  PELMOR_CHECK(refuse_unbuilt_zone_fares(plan.objective, plan.fares ? &*plan.fares : nullptr));
  return plan;
}

// Per destination, per origin in origin order, the origin's profile journeys
// to it: one reverse search at the final mark, the entries of the origin's
// stop elected over every mark; an origin that is the destination adds
// staying put at the final mark unless the stop is excluded.
std::vector<ProfileLists> candidate_table(const TransportNetwork& net, const Plan& plan, std::uint8_t max_transfers,
                                          const Progress& progress) {
  const std::uint32_t deadline = plan.final_mark();
  std::vector<Request> requests;
  requests.reserve(plan.destinations.size());
  for (const StopIdx d : plan.destinations)
    requests.push_back(make_request({}, {{d, 0}}, plan.services, plan.exclusions, deadline, max_transfers));
  const auto fold = [&](std::size_t j, const reverse::StateLists& states) {
    const StopIdx d = plan.destinations[j];
    const bool excluded = plan.exclusions && plan.exclusions->stop_excluded(d);
    ProfileLists lists(plan.origins.size());
    for (std::size_t i = 0; i < plan.origins.size(); ++i) {
      const StopIdx o = plan.origins[i];
      const reverse::EntryItem item{0, states[o.value]};
      for (const reverse::Candidate& c : reverse::elected_union({&item, 1}, plan.marks, std::nullopt))
        lists[i].push_back(ProfileTriple{c.departure, c.arrival, static_cast<std::uint16_t>(c.rides)});
      if (o == d && !excluded) lists[i].push_back(ProfileTriple{deadline, deadline, 0});
    }
    return lists;
  };
  return reverse::reverse_one_to_all_fold_with_progress(net.timetable(), net.reversed_transfers, requests, fold,
                                                        progress);
}

// The table turned around: per origin its lists of every destination, in
// destination order; the per-destination table is emptied on the way.
std::vector<ProfileLists> per_origin(std::vector<ProfileLists>&& by_destination, std::size_t origins) {
  std::vector<ProfileLists> out(origins, ProfileLists(by_destination.size()));
  for (std::size_t j = 0; j < by_destination.size(); ++j) {
    check_invariant(by_destination[j].size() == origins, "a destination lacks an origin's candidates");
    for (std::size_t i = 0; i < origins; ++i) out[i][j] = std::move(by_destination[j][i]);
    ProfileLists().swap(by_destination[j]);
  }
  return out;
}

}  // namespace

QueryResult<CostTable> arrive_by_least_cost_matrix(const TransportNetwork& net, const ArriveByLeastCostQuery& q,
                                                   const WorkerPool& pool, const Reporting& reporting) {
  PELMOR_TRY(const Plan plan, checked(net, q));
  const cp::CostInputs inputs{plan.factors,
                              net.leg_geometry ? &*net.leg_geometry : nullptr,
                              plan.fares ? &*plan.fares : nullptr,
                              plan.distances,
                              q.geometries,
                              false};
  const auto compute = [&]() -> QueryResult<CostTable> {
    std::vector<ProfileLists> profiles =
        per_origin(candidate_table(net, plan, q.max_transfers,
                                   reporting.progress(kArriveByCostFoldLabel, plan.destinations.size())),
                   plan.origins.size());
    std::vector<Request> requests;
    requests.reserve(plan.origins.size());
    for (const StopIdx o : plan.origins)
      requests.push_back(make_request({{o, 0}}, {}, plan.services, plan.exclusions, plan.marks.first, q.max_transfers));
    check_invariant(requests.size() == profiles.size(), "one candidate table per origin");
    std::vector<CostColumns> rows = cp::arrive_by_least_cost_matrix_with_progress<CostColumns>(
        net.timetable(), net.transfers, requests, profiles, plan.destinations, plan.final_mark(), q.budget, inputs,
        plan.objective, reporting.progress(kCostLabel, plan.origins.size()));
    return gather_columns(std::move(rows), false);
  };
  const auto what = [&] {
    return fmt::format("arrive-by least-cost rows of {} origins x {} destinations", plan.origins.size(),
                       plan.destinations.size());
  };
  return holding(what, [&] { return pool.run(compute); });
}

}  // namespace pelmor_network::queries
