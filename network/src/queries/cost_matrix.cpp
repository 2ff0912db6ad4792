// Cost matrices between stops and between points: the checks in their order,
// the costing tables, the router choice, and the cost products gathered into
// the long-format table.
#include "pelmor_network/queries/cost_matrix.hpp"

#include <fmt/format.h>

#include <utility>

#include "pelmor_network/masks.hpp"
#include "pelmor_network/point_cost_matrix.hpp"
#include "pelmor_network/queries/holding.hpp"
#include "pelmor_network/queries/router_choice.hpp"
#include "pelmor_network/queries/time_query.hpp"
#include "pelmor_network/trip_based.hpp"
#include "pelmor_network/ultra_cost_rows.hpp"
#include "pelmor_core/routers/tbtr/cost_products.hpp"

namespace pelmor_network::queries {

namespace {

namespace cp = routers::raptor::cost_products;

// The router a cost matrix runs: refused unless "auto", "raptor" or "tbtr";
// "raptor" with pieces, which are reconstructed from RAPTOR labels only.
QueryResult<std::string> cost_router(const std::string& router, bool pieces) {
  // Any other name is refused here, before any table or stop is looked at, so a bad router name is
  // the first error a cost matrix can report.
  if (router != "raptor" && router != "auto" && router != "tbtr")
    return std::unexpected(query_error(invalid_router(router)));
  // With pieces, "auto" and "tbtr" both become "raptor": ("tbtr", true) gives "raptor", while
  // ("tbtr", false) keeps "tbtr".
  return pieces ? std::string("raptor") : router;
}

// The installed tables a cost matrix prices with.
struct CostingTables {
  // Points into the network's installed trip distances, so a CostingTables must not outlive the
  // network it was read from.
  const geometry::TripGeometry* distances = nullptr;
  // Stays empty when the options carry no fare reader; fares_or_null then hands nullptr to the
  // cost inputs, so no fare is priced.
  std::optional<fares::FareTables> fares;
  const fares::FareTables* fares_or_null() const { return fares ? &*fares : nullptr; }
};

// Refused in this order: no trip distances, no leg geometries while
// geometries are asked for, the fare reader's refusals.
QueryResult<CostingTables> costing_tables(const TransportNetwork& net, const CostOptions& options) {
  // Distances are needed whatever else is asked for, so this check runs before the geometry and
  // fare checks.
  if (!net.trip_distances)
    return value_error("no trip distances installed; build the network with trip distances enabled");
  // Leg geometries are required only when options.geometries is set; without it a network lacking
  // them still passes.
  if (options.geometries && !net.leg_geometry)
    return value_error("no leg geometries installed; build the network with leg geometries enabled");
  CostingTables out{&*net.trip_distances, std::nullopt};
  // The fare reader is called with the network's route and stop counts, so its own refusals are
  // judged against these bounds.
  if (options.fares) out.fares = options.fares(fare_bounds(net));
  return out;
}

// The departures, each within the router clock.
QueryResult<std::vector<std::uint32_t>> departure_slots(const Departures& departure) {
  // The first parse failure or out-of-clock slot returns its error, and no partial slot list comes
  // back.
  PELMOR_TRY(auto slots, departure.parsed());
  for (const std::uint32_t slot : slots) PELMOR_CHECK(within_router_clock("departure", slot));
  return slots;
}

// Every stop of the network, in index order.
std::vector<StopIdx> all_stops(std::uint32_t count) {
  std::vector<StopIdx> stops(count);
  // Position s holds StopIdx(s), so a target's position equals its stop index; a count of 0 gives
  // an empty list.
  for (std::uint32_t s = 0; s < count; ++s) stops[s] = StopIdx(s);
  return stops;
}

// One request per (slot, origin), slot-major, boarding at the origin.
std::vector<Request> stop_requests(const TimeQuery& query) {
  std::vector<Request> requests;
  requests.reserve(query.row_count());
  // Slot-major order: slots {s0, s1} with origins {a, b} give (s0,a), (s0,b), (s1,a), (s1,b), and
  // gather_columns labels each row's "from" by this request position.
  for (const std::uint32_t slot : query.slots)
    for (const StopIdx origin : query.origins) {
      // Each request starts from a fresh copy of the prototype; only its access list and departure
      // are replaced.
      Request request = prototype_request(query);
      request.access.assign(1, {origin, 0});
      request.departure = slot;
      requests.push_back(std::move(request));
    }
  return requests;
}

// The door-to-door rows of every slot, slot-major, each slot reporting
// progress on its own report.
std::vector<CostColumns> door_to_door_rows(const TransportNetwork& net, const TimeQuery& query,
                                           std::span<const StopIdx> targets, const cp::CostInputs& inputs,
                                           const Reporting& reporting) {
  // Reaching door-to-door rows without a walking street network is treated as a broken invariant,
  // not as a user error.
  if (!net.walking_streets) pelmor_core::invariant_failed("ultra_usable implies a street network");
  const Request prototype = prototype_request(query);
  std::vector<CostColumns> rows;
  rows.reserve(query.row_count());
  // Each slot's rows are appended after the previous slot's, keeping the same slot-major order as
  // stop_requests; each slot's progress report is sized to the origin count.
  for (const std::uint32_t slot : query.slots) {
    auto slot_rows = ultra_cost_rows(net, *net.walking_streets, query.origins, targets, slot, *query.door_to_door,
                                     prototype, inputs, reporting.progress(kCostLabel, query.origins.size()));
    for (auto& r : slot_rows) rows.push_back(std::move(r));
  }
  return rows;
}

// The rows of the stop requests on the query's router.
QueryResult<std::vector<CostColumns>> stop_rows(const TransportNetwork& net, const TimeQuery& query,
                                                std::span<const StopIdx> targets, const cp::CostInputs& inputs,
                                                const Reporting& reporting) {
  const std::vector<Request> requests = stop_requests(query);
  // The progress report is sized to the request count, slots × origins, since each request is one
  // unit of work.
  const auto progress = reporting.progress(kCostLabel, requests.size());
  // RAPTOR yields CostColumns directly, while the TBTR branch yields row lists that
  // columns_of_lists turns into columns.
  if (!query.tbtr) {
    return cp::cost_matrix_with_progress<cp::CostColumns>(net.timetable(), net.transfers, requests, targets, inputs,
                                                          progress);
  }
  // The TBTR engine is built for this query's date and both service masks; a failure to build it
  // is returned as the query's error.
  PELMOR_TRY(const auto engine, tbtr_engine(net, net.transfers, query.date, query.services, query.previous_services));
  return columns_of_lists(
      routers::tbtr::cost_products::cost_matrix_with_progress(engine, inputs, requests, targets, progress), inputs);
}

}  // namespace

// The checks run in this order, each returning its first error: router name, costing tables,
// origin stops, destination stops, departures, service masks, exclusions, router choice, then the
// door-to-door setup. Only after all of them pass does work go to the pool.
QueryResult<CostTable> travel_cost_matrix(const TransportNetwork& net, const CostMatrixQuery& q, const WorkerPool& pool,
                                          const Reporting& reporting) {
  const CostOptions& o = q.options;
  PELMOR_TRY(const std::string router, cost_router(o.router, o.pieces));
  PELMOR_TRY(const CostingTables tables, costing_tables(net, o));

  TimeQuery query;
  query.date = o.date;
  PELMOR_TRY(query.origins, resolve_stops(net, q.from_stops));
  std::vector<StopIdx> targets;
  // Without to_stops, every stop is a destination, so 2 departures and 3 origins on a 1000-stop
  // network ask for 6 request rows over 1000 targets each.
  if (q.to_stops) {
    PELMOR_TRY(targets, resolve_stops(net, *q.to_stops));
  } else {
    targets = all_stops(net.timetable().stop_count);
  }
  const std::vector<double> factors = per_trip_values(net, o.factors);
  PELMOR_TRY(query.slots, departure_slots(o.departure));
  PELMOR_TRY(ServiceMasks masks, service_masks(net, o.date));
  query.services = std::move(masks.services);
  query.previous_services = std::move(masks.previous);
  PELMOR_TRY(query.exclusions, exclusion_masks(net, o.excluded));
  query.max_transfers = o.max_transfers;
  // This is where "auto" is settled; the presence of exclusions is passed so that the choice can
  // depend on it.
  PELMOR_TRY(const TimeRouter choice, resolve_time_router(net, router, o.date, has_exclusions(query.exclusions)));
  query.tbtr = choice == TimeRouter::Tbtr;
  // open_door_to_door is skipped when pieces are asked for, so anything it refuses only refuses
  // queries without pieces.
  if (!o.pieces) PELMOR_CHECK(open_door_to_door(net, query, router, o.walking));

  // Leg geometries go in only when requested; costing_tables has already refused that case when
  // none are installed, so the dereference has a value.
  const cp::CostInputs inputs{
      factors, o.geometries ? &*net.leg_geometry : nullptr, tables.fares_or_null(), tables.distances, o.geometries,
      o.pieces};
  // Captures everything by reference; this is sound only because holding returns the pool's result
  // before these locals go out of scope.
  const auto compute = [&]() -> QueryResult<CostTable> {
    std::vector<CostColumns> rows;
    if (query.door_to_door) {
      rows = door_to_door_rows(net, query, targets, inputs, reporting);
    } else {
      PELMOR_TRY(rows, stop_rows(net, query, targets, inputs, reporting));
    }
    return gather_columns(std::move(rows), o.pieces);
  };
  // Kept as a lambda, so the description string is built only when holding calls it.
  const auto what = [&] {
    return fmt::format("cost rows of {} departures x {} origins x {} destinations", query.slots.size(),
                       query.origins.size(), targets.size());
  };
  return holding(what, [&] { return pool.run(compute); });
}

// Turns the found row lists into columns and gathers them into one table; the unsnapped origin and
// destination lists are moved through unchanged.
PointCostTable point_cost_table(points::PointCostRows&& found, const cp::CostInputs& inputs, bool pieces) {
  return PointCostTable{gather_columns(columns_of_lists(std::move(found.rows), inputs), pieces),
                        std::move(found.unsnapped_from), std::move(found.unsnapped_to)};
}

// The order of checks is router name, point engine, costing tables, then walks. Because the engine
// is resolved before the tables, an engine error is reported ahead of missing distances.
QueryResult<PointCostTable> travel_cost_matrix_from_points(const TransportNetwork& net, const PointCostMatrixQuery& q,
                                                           const WorkerPool& pool, const Reporting& reporting) {
  const CostOptions& o = q.options;
  PELMOR_TRY(const std::string router, cost_router(o.router, o.pieces));
  PELMOR_TRY(const PointEngine engine, point_engine(net, router, o.date, o.excluded));
  PELMOR_TRY(const CostingTables tables, costing_tables(net, o));
  PELMOR_TRY(const PointWalks walk, point_walks(o.walking, q.origins, q.destinations));
  const std::vector<double> factors = per_trip_values(net, o.factors);
  PELMOR_TRY(const std::vector<std::uint32_t> slots, departure_slots(o.departure));
  PELMOR_TRY(const Request prototype, point_prototype_request(net, o.date, engine, o.max_transfers));
  const points::PointQuery query{walk.from, walk.to, slots, prototype, walk.limits};
  const cp::CostInputs inputs{
      factors, net.leg_geometry ? &*net.leg_geometry : nullptr, tables.fares_or_null(), tables.distances, o.geometries,
      o.pieces};

  const auto compute = [&]() -> QueryResult<PointCostTable> {
    // Sized to slots × origin points, matching the per-(slot, origin) work of the point search.
    const auto progress = reporting.progress(kCostLabel, slots.size() * walk.from.size());
    const auto run = [&](points::TripEngine tbtr) {
      return points::cost_matrix_from_points(net, *engine.streets, query, tbtr, inputs, progress);
    };
    // on_engine picks the trip engine and passes it to run as its tbtr argument; its error, if
    // any, becomes the query's result.
    PELMOR_TRY(auto found, on_engine<points::PointCostRows>(net, engine, o.date, prototype, run));
    return point_cost_table(std::move(found), inputs, o.pieces);
  };
  const auto what = [&] {
    return fmt::format("cost rows of {} departures x {} origins x {} destinations", slots.size(), walk.from.size(),
                       walk.to.size());
  };
  return holding(what, [&] { return pool.run(compute); });
}

}  // namespace pelmor_network::queries
