// The least-cost matrices: between stops its checks in order, the choice
// among the four engines, the door-to-door inputs of multi-criteria RAPTOR
// over McULTRA shortcuts; between points its checks and the point product;
// each gathered into the cost table.
#include "pelmor_network/queries/least_cost_matrix.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "pelmor_network/mctbtr.hpp"
#include "pelmor_network/mcultra.hpp"
#include "pelmor_network/point_cost_matrix.hpp"
#include "pelmor_network/point_links.hpp"
#include "pelmor_network/queries/arguments.hpp"
#include "pelmor_network/queries/fares.hpp"
#include "pelmor_network/queries/holding.hpp"
#include "pelmor_network/queries/least_cost.hpp"
#include "pelmor_network/queries/mc_inputs.hpp"
#include "pelmor_network/queries/router_choice.hpp"
#include "pelmor_network/trip_based.hpp"
#include "pelmor_core/routers/common/walk_cells.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "pelmor_core/routers/mctbtr/matrices.hpp"
#include "pelmor_core/routers/raptor/cost_products.hpp"
#include "pelmor_core/routers/tbtr/cost_products.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"

namespace pelmor_network::queries {

namespace {

namespace cp = routers::raptor::cost_products;
namespace mc = routers::mc;
using routers::common::DirectWalk;
using routers::common::Progress;
using routers::raptor::costs::CostRow;
using routers::tbtr::view::DayView;
using timetable::Timetable;
using RowLists = std::vector<std::vector<CostRow>>;

// Raptor and Tbtr answer "time" candidates; McRaptor and McTbtr answer "pareto" candidates.
enum class Engine { Raptor, Tbtr, McRaptor, McTbtr };

// The candidates of a pair: the window's fastest journeys, or a
// multi-criteria search's with its bucket.
struct Candidates {
  // False picks the window's fastest journeys; true picks a multi-criteria search whose emissions
  // are grouped by `bucket` grams.
  bool pareto = false;
  double bucket = 0.0;
};

// "time" returns the defaults and ignores the bucket. "pareto" also needs the emissions objective
// and a bucket that is finite and above zero. `!(bucket > 0.0)` catches NaN as well as zero and
// negatives.
QueryResult<Candidates> parse_candidates(const LeastCostMatrixQuery& q) {
  if (q.candidates == "time") return Candidates{};
  if (q.candidates != "pareto") return value_error("candidates must be 'time' or 'pareto'");
  if (q.options.objective != "emissions")
    return value_error("pareto candidates support the 'emissions' objective only");
  if (!std::isfinite(q.bucket) || !(q.bucket > 0.0)) return value_error("bucket must be a positive number of grams");
  return Candidates{true, q.bucket};
}

// The query after every check: what the engine phase reads.
struct Plan {
  Engine engine = Engine::Raptor;
  Candidates candidates;
  CostObjective objective = CostObjective::Emissions;
  // Filled only when the query supplies a fare callback.
  std::optional<fares::FareTables> fares;
  const geometry::TripGeometry* distances = nullptr;
  std::vector<StopIdx> origins, targets;
  std::vector<double> factors;
  std::uint32_t departure = 0;
  ServiceMasks services;
  std::shared_ptr<const Exclusions> exclusions;
  // Door to door only: the walking limits, per origin its walked stops and
  // whether its coordinate linked, the walks from each stop to the
  // destinations (by position) and each origin's direct walks.
  std::optional<WalkLimits> door_to_door;
  points::LocationAccess located;
  std::vector<std::vector<points::PointWalk>> egress, direct;
};

// The engine of the checked arguments, with its refusals in order.
QueryResult<void> choose_engine(const TransportNetwork& net, const LeastCostMatrixQuery& q, Plan& plan) {
  const bool excluded = has_exclusions(plan.exclusions);
  PELMOR_CHECK(refuse_tbtr_exclusions(q.router, excluded));
  const bool zone = plan.objective == CostObjective::Fare && plan.fares && plan.fares->zone();
  if (zone && q.router == "tbtr")
    return value_error("router='tbtr' cannot price zone fare structures exactly; use router='auto'");
  if (zone && excluded)
    return value_error("route/trip/stop exclusions are not supported with zone fare structures under optimize='fare'");
  if (zone) {
    plan.engine = Engine::Raptor;
    return {};
  }
  if (!plan.candidates.pareto) {
    PELMOR_TRY(const TimeRouter router, resolve_time_router(net, q.router, q.options.date, excluded));
    plan.engine = router == TimeRouter::Tbtr ? Engine::Tbtr : Engine::Raptor;
    return {};
  }
  // The door-to-door path over streets is taken only when there are no exclusions, the router is
  // not "tbtr", McULTRA is active for these factors and walking streets are installed. This is the
  // only branch that sets `door_to_door`.
  if (!excluded && q.router != "tbtr" && mcultra_active_for(net, plan.factors) && net.walking_streets) {
    plan.engine = Engine::McRaptor;
    PELMOR_TRY(plan.door_to_door, walk_limits(q.walking));
    return {};
  }
  // The resolver picks between the two multi-criteria engines, and a refusal from it ends the
  // query.
  PELMOR_TRY(const McRouter router, resolve_mc_router(net, q.router, q.options.date, plan.factors, excluded));
  plan.engine = router == McRouter::McTbtr ? Engine::McTbtr : Engine::McRaptor;
  return {};
}

// Checks run in order, and the first failure is returned. Installed trip distances are required
// even for the emissions objective. The objective is parsed after the fares, because "fare" needs
// them. The engine is chosen only after every input is resolved.
QueryResult<Plan> checked(const TransportNetwork& net, const LeastCostMatrixQuery& q) {
  if (q.router != "auto" && q.router != "raptor" && q.router != "tbtr")
    return std::unexpected(query_error(invalid_router(q.router)));
  Plan plan;
  PELMOR_TRY(plan.distances, installed_trip_distances(net));
  if (q.options.geometries && !net.leg_geometry)
    return value_error("no leg geometries installed; build the network with leg geometries enabled");
  if (q.options.window == 0) return value_error("window must be a positive number of seconds");
  // The fare callback is called with the network's fare bounds.
  if (q.options.fares) plan.fares = q.options.fares(fare_bounds(net));
  PELMOR_TRY(plan.candidates, parse_candidates(q));
  PELMOR_TRY(plan.objective, parse_objective(q.options.objective, plan.fares.has_value()));
  PELMOR_TRY(plan.origins, resolve_stops(net, q.from_stops));
  if (q.to_stops) {
    PELMOR_TRY(plan.targets, resolve_stops(net, *q.to_stops));
  } else {
    // Without `to_stops`, every stop is a target in index order. A timetable of 3 stops gives
    // targets 0, 1, 2.
    plan.targets.resize(net.timetable().stop_count);
    for (std::uint32_t s = 0; s < net.timetable().stop_count; ++s) plan.targets[s] = StopIdx(s);
  }
  plan.factors = per_trip_values(net, q.options.factors);
  PELMOR_TRY(plan.departure, parse_time(q.options.time));
  PELMOR_TRY(plan.services, service_masks(net, q.options.date));
  PELMOR_TRY(plan.exclusions, exclusion_masks(net, q.options.excluded));
  PELMOR_CHECK(choose_engine(net, q, plan));
  // Street lookups are made only on the door-to-door path, where `choose_engine` already confirmed
  // that `walking_streets` is present.
  if (plan.door_to_door) {
    const auto& g = *net.walking_streets;
    plan.located = points::matrix_location_access(net, g, plan.origins, *plan.door_to_door);
    plan.egress = points::matrix_street_egress(net, g, plan.targets, *plan.door_to_door);
    plan.direct = points::matrix_direct_walks(net, g, plan.origins, plan.targets, *plan.door_to_door);
  }
  return plan;
}

// One request per origin boarding where `access` says (its own stop when
// absent), with the access metres McRAPTOR reads.
struct Requests {
  std::vector<Request> requests;
  std::vector<std::vector<std::pair<StopIdx, double>>> access_meters;
};

// Each origin gets one request. A snapped origin on the door-to-door path boards at its walked
// stops, with their seconds and metres. Any other origin boards at its own stop at offset 0.
// Access metres are recorded only on the door-to-door path; otherwise each origin's list stays
// empty.
Requests requests_of(const Plan& plan, std::uint8_t max_transfers, bool door_to_door) {
  Requests out;
  out.requests.reserve(plan.origins.size());
  out.access_meters.resize(plan.origins.size());
  for (std::size_t i = 0; i < plan.origins.size(); ++i) {
    std::vector<StopOffset> access;
    if (door_to_door && plan.located.snapped[i]) {
      for (const auto& walk : plan.located.rows[i]) {
        access.push_back({walk.stop, walk.seconds});
        out.access_meters[i].emplace_back(walk.stop, walk.meters);
      }
    } else {
      access.push_back({plan.origins[i], 0});
      if (door_to_door) out.access_meters[i].emplace_back(plan.origins[i], 0.0);
    }
    out.requests.push_back(
        make_request(std::move(access), {}, plan.services, plan.exclusions, plan.departure, max_transfers));
  }
  return out;
}

// Multi-criteria RAPTOR's rows: over the stops, or door to door with the
// stop rows of the origins off the streets and the direct walks folded in.
QueryResult<RowLists> mcraptor_rows(const TransportNetwork& net, const LeastCostMatrixQuery& q, const Plan& plan,
                                    const cp::CostInputs& inputs, const Progress& progress) {
  const Timetable& tt = net.timetable();
  // One day view covers the service date and the previous day's services, and every run below
  // shares it.
  const DayView view = DayView::for_date(tt, plan.services.services, plan.services.previous);
  const auto run = [&](const Requests& r, const transfers::Transfers& transfers,
                       std::span<const std::vector<mc::products::SlotEgress>> egress, bool egress_mode,
                       const Progress& ticks) {
    const mc::products::Destinations destinations{plan.targets, egress, egress_mode, plan.targets.size()};
    return mc::products::least_emissions_matrix_with_progress(view, tt, transfers, inputs, r.requests,
                                                              plan.candidates.bucket, destinations, r.access_meters,
                                                              q.options.window, q.options.budget, ticks);
  };
  // One empty egress list per stop, for the runs over stops.
  const std::vector<std::vector<mc::products::SlotEgress>> no_egress(tt.stop_count);
  if (!plan.door_to_door) {
    const Requests plain = requests_of(plan, q.options.max_transfers, false);
    PELMOR_TRY(RowLists rows, run(plain, net.transfers, no_egress, false, progress));
    return rows;
  }

  // `plan.egress` is read as one list per stop, and each walk names a destination position rather
  // than a stop.
  std::vector<std::vector<mc::products::SlotEgress>> egress(tt.stop_count);
  for (std::size_t s = 0; s < plan.egress.size(); ++s)
    for (const points::PointWalk& w : plan.egress[s]) egress[s].push_back({w.position, w.seconds, w.meters});
  const Requests located = requests_of(plan, q.options.max_transfers, true);
  // The door-to-door run uses the emissions transfers for these factors, while the stop runs use
  // the installed footpaths.
  PELMOR_TRY(RowLists rows, run(located, emissions_transfers(net, plan.factors), egress, true, progress));
  const auto& snapped = plan.located.snapped;
  // Origins whose coordinate did not link are rerun over the stops, and their rows replace the
  // door-to-door ones. This rerun reports no progress, so progress counts only the first run.
  if (std::find(snapped.begin(), snapped.end(), false) != snapped.end()) {
    const Requests plain = requests_of(plan, q.options.max_transfers, false);
    PELMOR_TRY(RowLists stop_rows, run(plain, net.transfers, no_egress, false, Progress{}));
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (!snapped[i]) rows[i] = std::move(stop_rows[i]);
  }
  // Door-to-door rows and walks name destinations by position: merged so,
  // then named by their stops (a repeated stop keeps a row per position).
  std::vector<std::uint32_t> positions(plan.targets.size());
  // Identity positions: 3 targets give [0, 1, 2].
  std::iota(positions.begin(), positions.end(), 0u);
  std::vector<DirectWalk> walks;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Rows of unsnapped origins already name stops, so they skip the merge and the renaming.
    if (!snapped[i]) continue;
    walks.clear();
    for (const points::PointWalk& w : plan.direct[i]) walks.push_back({w.position, w.seconds, w.meters});
    routers::common::merge_direct_walk_cells(rows[i], walks, positions, q.options.budget, plan.fares.has_value());
    // A row's `to` is a position until here. With targets [s7, s7], positions 0 and 1 both become
    // stop 7 but stay two rows.
    for (CostRow& row : rows[i]) row.to = plan.targets[row.to].value;
  }
  return rows;
}

// The RAPTOR rows of the fare objective over zone tables rewritten with the
// exact zone fares: each destination is its own stop, walked to from nowhere.
void refine_stop_rows(const TransportNetwork& net, const LeastCostMatrixQuery& q, const Plan& plan,
                      const cp::CostInputs& inputs, std::span<const Request> requests, RowLists& rows) {
  namespace zr = routers::zone_refinement;
  std::vector<std::vector<zr::EgressEntry>> egress;
  std::vector<std::uint32_t> ids;
  egress.reserve(plan.targets.size());
  ids.reserve(plan.targets.size());
  for (StopIdx s : plan.targets) {
    // Each target is its own single egress entry: itself at 0 s and 0 m. Its id is the stop's
    // index.
    egress.push_back({{s, 0, 0.0}});
    ids.push_back(s.value);
  }
  // Access metres are left empty here. The point matrix passes real access metres and a false flag
  // instead.
  const zr::RefinementInputs refinement{
      net.timetable(),  net.transfers,   *plan.fares->zone(), inputs, requests, egress, ids, {}, true,
      q.options.window, q.options.budget};
  // Rewrites `rows` in place using the query's fare pool.
  zr::refine_zone_fare_rows(refinement, rows, q.fare_pool);
}

QueryResult<std::vector<CostColumns>> engine_rows(const TransportNetwork& net, const LeastCostMatrixQuery& q,
                                                  const Plan& plan, const cp::CostInputs& inputs,
                                                  const Reporting& reporting) {
  // Progress is counted in origins, one tick each.
  const auto progress = reporting.progress(kCostLabel, plan.origins.size());
  const auto columns = [&](RowLists&& lists) { return columns_of_lists(std::move(lists), inputs); };
  switch (plan.engine) {
    case Engine::Raptor: {
      const Requests r = requests_of(plan, q.options.max_transfers, false);
      // `plan.fares` is safe to dereference here, since the fare objective passes parsing only
      // with fare tables. Zone fares build row lists so they can be refined before turning into
      // columns; every other fare or emissions query goes straight to columns.
      if (plan.objective == CostObjective::Fare && plan.fares->zone()) {
        RowLists rows = cp::least_cost_matrix_with_progress<std::vector<CostRow>>(
            net.timetable(), net.transfers, r.requests, q.options.window, plan.targets, q.options.budget, inputs,
            plan.objective, progress);
        refine_stop_rows(net, q, plan, inputs, r.requests, rows);
        return columns(std::move(rows));
      }
      return cp::least_cost_matrix_with_progress<CostColumns>(net.timetable(), net.transfers, r.requests,
                                                              q.options.window, plan.targets, q.options.budget, inputs,
                                                              plan.objective, progress);
    }
    case Engine::Tbtr: {
      const Requests r = requests_of(plan, q.options.max_transfers, false);
      // A TBTR engine is built for the query date over the installed footpaths. A failure to build
      // it ends the query.
      PELMOR_TRY(const auto engine,
                 tbtr_engine(net, net.transfers, q.options.date, plan.services.services, plan.services.previous));
      return columns(routers::tbtr::cost_products::least_cost_matrix_with_progress(
          engine, inputs, r.requests, plan.targets, q.options.window, q.options.budget, plan.objective, progress));
    }
    case Engine::McTbtr: {
      const Requests r = requests_of(plan, q.options.max_transfers, false);
      const auto engine = mctbtr_engine(net, net.transfers, *plan.distances, plan.factors, q.options.date,
                                        plan.services.services, plan.services.previous);
      PELMOR_TRY(RowLists rows, routers::mctbtr::matrices::least_emissions_matrix_with_progress(
                                    engine, inputs, r.requests, plan.targets, plan.candidates.bucket, q.options.window,
                                    q.options.budget, progress));
      return columns(std::move(rows));
    }
    case Engine::McRaptor: {
      PELMOR_TRY(RowLists rows, mcraptor_rows(net, q, plan, inputs, progress));
      return columns(std::move(rows));
    }
  }
  // Reached only if `plan.engine` holds a value outside the four cases, which is treated as a
  // broken invariant.
  pelmor_core::invariant_failed("unknown least-cost engine");
}

}  // namespace

QueryResult<CostTable> least_cost_matrix(const TransportNetwork& net, const LeastCostMatrixQuery& q,
                                         const WorkerPool& pool, const Reporting& reporting) {
  // All argument checks run before any work reaches the pool. Only the engine phase and the
  // gathering run inside `pool.run`.
  PELMOR_TRY(const Plan plan, checked(net, q));
  const cp::CostInputs inputs = least_cost_inputs(net, plan.factors, plan.fares, plan.distances, q.options.geometries);
  const auto compute = [&]() -> QueryResult<CostTable> {
    PELMOR_TRY(std::vector<CostColumns> rows, engine_rows(net, q, plan, inputs, reporting));
    return gather_columns(std::move(rows), false);
  };
  // Built lazily, so the description is formatted only if `holding` asks for it.
  const auto what = [&] {
    return fmt::format("least-cost rows of {} origins x {} destinations", plan.origins.size(), plan.targets.size());
  };
  return holding(what, [&] { return pool.run(compute); });
}

QueryResult<PointCostTable> least_cost_matrix_from_points(const TransportNetwork& net, const PointLeastCostQuery& q,
                                                          const WorkerPool& pool, const Reporting& reporting) {
  // The point matrix checks in its own order: the engine and its exclusion masks first, then trip
  // distances, geometries, window, fares and objective.
  PELMOR_TRY(const PointEngine engine, point_engine(net, q.router, q.options.date, q.options.excluded));
  PELMOR_TRY(const auto* distances, installed_trip_distances(net));
  if (q.options.geometries && !net.leg_geometry)
    return value_error("no leg geometries installed; build the network with leg geometries enabled");
  if (q.options.window == 0) return value_error("window must be a positive number of seconds");
  std::optional<fares::FareTables> fares;
  if (q.options.fares) fares = q.options.fares(fare_bounds(net));
  PELMOR_TRY(const CostObjective objective, parse_objective(q.options.objective, fares.has_value()));
  // Zone-fare refusals are made here rather than in `choose_engine`. The `fares` dereference is
  // safe because "fare" parses only with fare tables.
  if (objective == CostObjective::Fare && fares->zone()) {
    if (q.router == "tbtr")
      return value_error("router='tbtr' cannot price zone fare structures exactly; use router='auto'");
    if (has_exclusions(engine.masks))
      return value_error(
          "route/trip/stop exclusions are not supported with zone fare structures under optimize='fare'");
  }
  PELMOR_TRY(const PointWalks walk, point_walks(q.walking, q.origins, q.destinations));
  const std::vector<double> factors = per_trip_values(net, q.options.factors);
  PELMOR_TRY(const std::uint32_t departure, parse_time(q.options.time));
  PELMOR_TRY(const Request prototype, point_prototype_request(net, q.options.date, engine, q.options.max_transfers));
  // The departure list is a one-element span over the local `departure`, valid for as long as this
  // call runs.
  const points::PointQuery query{walk.from, walk.to, std::span(&departure, 1), prototype, walk.limits};
  const points::LeastCostWindow window{q.options.window, q.options.budget, objective};
  const cp::CostInputs inputs = least_cost_inputs(net, factors, fares, distances, q.options.geometries);

  const auto compute = [&]() -> QueryResult<PointCostTable> {
    const auto progress = reporting.progress(kCostLabel, walk.from.size());
    const bool zone = objective == CostObjective::Fare && fares->zone();
    points::RowRefinement refine;
    // A refinement is set only for zone fares. Its ids are egress positions 0..n-1 rather than
    // stop indices, unlike `refine_stop_rows`.
    if (zone)
      refine = [&](RowLists& rows, std::span<const Request> requests, std::span<const cp::AccessMetres> access,
                   std::span<const std::vector<cp::EgressEntry>> egress) {
        namespace zr = routers::zone_refinement;
        std::vector<std::uint32_t> ids(egress.size());
        std::iota(ids.begin(), ids.end(), 0u);
        const zr::RefinementInputs refinement{net.timetable(), net.transfers, *fares->zone(), inputs, requests,
                                              egress,          ids,           access,         false,  q.options.window,
                                              q.options.budget};
        zr::refine_zone_fare_rows(refinement, rows, q.fare_pool);
      };
    const auto run = [&](points::TripEngine tbtr) {
      return points::least_cost_matrix_from_points(net, *engine.streets, query, tbtr, window, inputs, progress, refine);
    };
    routers::tbtr::engine::TbtrResult<points::PointCostRows> found;
    // Zone-fare queries always run without TBTR, even when the engine offers it.
    if (engine.tbtr && !zone) {
      // Over the installed footpaths, never a shortcut set.
      PELMOR_TRY(const auto tbtr,
                 tbtr_engine(net, net.transfers, q.options.date, prototype.services, prototype.previous_services));
      found = run(&tbtr);
    } else {
      found = run(nullptr);
    }
    PELMOR_TRY(points::PointCostRows rows, std::move(found));
    // An error from the run ends the query before the table is built.
    return point_cost_table(std::move(rows), inputs, false);
  };
  const auto what = [&] {
    return fmt::format("least-cost rows of {} origins x {} points", walk.from.size(), walk.to.size());
  };
  return holding(what, [&] { return pool.run(compute); });
}

}  // namespace pelmor_network::queries
