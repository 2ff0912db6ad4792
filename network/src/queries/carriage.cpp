// Carriage queries: the per-query flags and transfer sets, travel times to
// every stop, frontier journeys rebuilt into legs, and the travel-time matrix.
#include "pelmor_network/queries/carriage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "pelmor_network/ids.hpp"
#include "pelmor_network/queries/holding.hpp"
#include "pelmor_network/queries/network_views.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_core/routers/common/fan_out.hpp"

namespace pelmor_network::queries {

namespace {

using carriage::CarriageLeg;
using carriage::CarriageRequest;
using carriage::CarriageSearch;
using carriage::kUnreached;
using timetable::StopIdx;
using timetable::TripIdx;

// Ids are resolved in row order and the first unknown id fails the whole row. Seconds and the
// `no_park_walk` flag are carried over unchanged.
QueryResult<std::vector<std::tuple<StopIdx, std::uint32_t, bool>>> resolve_carrying(const TransportNetwork& net,
                                                                                    const CarryingRow& row) {
  std::vector<std::tuple<StopIdx, std::uint32_t, bool>> out;
  out.reserve(row.size());
  for (const auto& [id, seconds, no_park_walk] : row) {
    PELMOR_TRY(const StopIdx s, resolve_stop(net, id));
    out.emplace_back(s, seconds, no_park_walk);
  }
  return out;
}

// The whole context of a query: the parts, the service masks and the sets.
struct Context {
  ServiceMasks masks;
  CarriageParts parts;
  // Backs the all-zero ride-edge flags used when no carriage transfer set is selected.
  std::vector<std::uint8_t> ride_buffer;
  carriage::CarriageContext view;
};

// Masks and parts are filled before the view, because the view is assembled from both.
QueryResult<void> fill_context(const TransportNetwork& net, const CarriageOptions& options, Context& c) {
  PELMOR_TRY(c.masks, service_masks(net, options.date));
  PELMOR_TRY(c.parts, carriage_query(net, options, c.ride_buffer));
  c.view = {&net.timetable(), &net.transfers, c.parts.carrying,  c.parts.ride_edge, c.parts.aboard,
            c.parts.park,     c.parts.order,  &c.masks.services, &c.masks.previous};
  return {};
}

// The only failure mapped here is allocation. It becomes a `Memory` error that states the number
// of bytes requested.
QueryResult<CarriageSearch> run_search(const carriage::CarriageContext& view, const CarriageRequest& request) {
  auto found = carriage::search(view, request);
  if (!found)
    return refuse(ErrorKind::Memory,
                  fmt::format("a carriage search needs {} bytes, which could not be allocated", found.error().bytes));
  return std::move(*found);
}

// Fills ids by leg kind. Access and Park legs get only a destination stop, Transfer legs get both
// stops, and Transit legs also get trip and route ids, the route short name, and the distance and
// geometry when those are available.
CarriageLegRecord leg_record(const TransportNetwork& net, const CarriageLeg& leg, bool geometries) {
  CarriageLegRecord out;
  out.leg = leg;
  switch (leg.kind) {
    case CarriageLeg::Kind::Access:
    case CarriageLeg::Kind::Park:
      out.to_id = public_stop_id(net, StopIdx(leg.stop));
      break;
    case CarriageLeg::Kind::Transfer:
      out.from_id = public_stop_id(net, StopIdx(leg.stop));
      out.to_id = public_stop_id(net, StopIdx(leg.to));
      break;
    case CarriageLeg::Kind::Transit: {
      out.from_id = public_stop_id(net, StopIdx(leg.stop));
      out.to_id = public_stop_id(net, StopIdx(leg.to));
      const TripIdx t(leg.trip);
      const auto& trip = feed_trip(net, t);
      // Checked before indexing `routes`, so a trip with a bad route index fails the invariant
      // instead of reading out of range.
      check_invariant(trip.route < net.feed.routes.size(), "trip route out of range of the feed's routes");
      const auto& route = net.feed.routes[trip.route];
      out.trip_id = public_id(net, trip.feed, trip.trip_id);
      out.route_id = public_id(net, route.feed, route.route_id);
      out.route_short_name = route.short_name;
      // Distance and its provenance are filled only when the network has trip distances; otherwise
      // those fields keep their defaults.
      if (net.trip_distances) {
        out.distance_m = static_cast<double>(net.trip_distances->leg_distance(t, leg.board, leg.alight));
        out.distance_provenance = std::string(geometry::provenance_name(net.trip_distances->provenance_of(t)));
      }
      // Geometry is drawn only when the caller asks for it and the network has leg geometry. It is
      // encoded as a WKB line string.
      if (geometries && net.leg_geometry)
        out.geometry = geometry::wkb_line_string(net.leg_geometry->leg_coordinates(t, leg.board, leg.alight));
      break;
    }
  }
  return out;
}

}  // namespace

QueryResult<CarriageParts> carriage_query(const TransportNetwork& net, const CarriageOptions& options,
                                          std::vector<std::uint8_t>& ride_buffer) {
  CarriageParts parts;
  // A transfer mode requires the precomputed carriage set to be bound to the same mode and budget;
  // any mismatch is refused. Without a mode, the base transfers are used and `ride_buffer`
  // supplies one zero flag per transfer.
  if (options.transfer_mode) {
    if (!net.carriage_transfers)
      return value_error(
          "street_policy transfers= with a carried vehicle needs the carriage set; compute it with "
          "compute_carriage_transfers(mode, budget)");
    const CarriageTransferSet& set = *net.carriage_transfers;
    const auto& [mode, budget] = *options.transfer_mode;
    if (set.mode != mode || !(set.budget == budget))
      return value_error(
          fmt::format("the computed carriage set is bound to ('{}', {} s), not ('{}', {} s); recompute with "
                      "compute_carriage_transfers",
                      set.mode, shortest_decimal(set.budget), mode, shortest_decimal(budget)));
    parts.carrying = &set.transfers;
    parts.ride_edge = set.ride_edges;
  } else {
    parts.carrying = &net.transfers;
    ride_buffer.assign(net.transfers.size(), 0);
    parts.ride_edge = ride_buffer;
  }
  const std::string& rule = options.unknown_rule;
  // The rule decides what trips with no known bike flag get. For example, under "forbid" such a
  // trip becomes 0 in `aboard`, and known flags are kept as they are.
  if (rule != "allow" && rule != "forbid")
    return value_error(fmt::format("unknown_bike_trips must be 'forbid' or 'allow', not {}", debug_quote(rule)));
  const bool unknown = rule == "allow";
  for (const std::optional<bool>& flag : trip_bikes_allowed(net)) parts.aboard.push_back(flag.value_or(unknown));
  const std::uint32_t n = net.timetable().stop_count;
  // With no park list, every stop allows parking. With a list, only the listed stops do; repeated
  // ids are harmless and an unknown id fails the query.
  if (!options.park_stops) {
    parts.park.assign(n, 1);
  } else {
    parts.park.assign(n, 0);
    for (const std::string& id : *options.park_stops) {
      PELMOR_TRY(const StopIdx s, resolve_stop(net, id));
      parts.park[s.value] = 1;
    }
  }
  // The pattern order is derived from the timetable on every query.
  parts.order = carriage::pattern_order(net.timetable());
  return parts;
}

QueryResult<std::vector<std::pair<std::string, std::uint32_t>>> carriage_travel_times(const TransportNetwork& net,
                                                                                      const CarryingRow& carrying,
                                                                                      const OffsetRow& free,
                                                                                      const CarriageOptions& options,
                                                                                      const WorkerPool& pool) {
  PELMOR_TRY(const std::uint32_t at, parse_clock_time("departure", options.departure));
  CarriageRequest request;
  PELMOR_TRY(request.carrying_seeds, resolve_carrying(net, carrying));
  PELMOR_TRY(request.free_seeds, resolve_offsets(net, free));
  request.departure = at;
  request.max_transfers = options.max_transfers;
  Context c;
  PELMOR_CHECK(fill_context(net, options, c));
  // Only the search runs on the pool. The output is assembled on the caller's thread.
  PELMOR_TRY(const CarriageSearch found, pool.run([&] { return run_search(c.view, request); }));
  const auto carried = found.arrivals(carriage::kCarrying);
  const auto walked = found.arrivals(carriage::kFree);
  std::vector<std::pair<std::string, std::uint32_t>> out;
  // Each stop reports the earlier of its two plane arrivals, minus the departure. For example, at
  // = 30000 with carried 30600 and walked 30300 gives 300. Stops reached on neither plane are
  // skipped, and the output follows stop index order.
  for (std::uint32_t s = 0; s < carried.size(); ++s) {
    if (!carried[s] && !walked[s]) continue;
    const std::uint32_t best = std::min(carried[s].value_or(kUnreached), walked[s].value_or(kUnreached));
    out.emplace_back(public_stop_id(net, StopIdx(s)), best - at);
  }
  return out;
}

QueryResult<std::vector<CarriageJourney>> carriage_route(const TransportNetwork& net, const CarryingRow& carrying,
                                                         const OffsetRow& free, const OffsetRow& carrying_egress,
                                                         const OffsetRow& free_egress, const CarriageOptions& options,
                                                         bool geometries) {
  PELMOR_TRY(const std::uint32_t at, parse_clock_time("departure", options.departure));
  CarriageRequest request;
  PELMOR_TRY(request.carrying_seeds, resolve_carrying(net, carrying));
  PELMOR_TRY(request.free_seeds, resolve_offsets(net, free));
  PELMOR_TRY(const auto egress_c, resolve_offsets(net, carrying_egress));
  PELMOR_TRY(const auto egress_f, resolve_offsets(net, free_egress));
  request.departure = at;
  request.max_transfers = options.max_transfers;
  Context c;
  PELMOR_CHECK(fill_context(net, options, c));
  // Unlike the other two queries, this search runs on the caller's thread rather than on a worker
  // pool.
  PELMOR_TRY(const CarriageSearch found, run_search(c.view, request));

  // `plane` is 0 for carrying and 1 for free, `arrival` already includes the egress walk, and
  // `egress` is that walk's seconds.
  struct Point {
    std::size_t plane, round;
    std::uint32_t arrival, stop, egress;
  };
  std::vector<Point> frontier;
  // Carrying before Free, list order within each: ties keep the earlier.
  std::uint32_t last = kUnreached;
  // For each round up to `found.rounds`, the code picks the earliest egress arrival over both
  // planes. Sums are taken in 64 bits, and any at or above `kUnreached` are dropped. Because the
  // comparison is strict, a tie keeps the first one found.
  for (std::size_t i = 0; i <= found.rounds; ++i) {
    std::optional<Point> candidate;
    for (std::size_t plane = 0; plane < 2; ++plane) {
      for (const auto& [stop, e] : plane == 0 ? egress_c : egress_f) {
        const std::uint32_t b = found.planes[plane].best_at(i, stop.value);
        if (b == kUnreached) continue;
        const std::uint64_t sum = std::uint64_t(b) + e;
        if (sum >= kUnreached) continue;
        if (!candidate || sum < candidate->arrival)
          candidate = Point{plane, i, static_cast<std::uint32_t>(sum), stop.value, e};
      }
    }
    // Keeps a round only if it arrives strictly earlier than every kept round with fewer
    // transfers. For example, 9:40 at round 0, 9:40 at round 1 and 9:35 at round 2 keep rounds 0
    // and 2.
    if (!candidate || candidate->arrival >= last) continue;
    // `best_at(i)` can come from an earlier round, so the reconstruction round is replaced by the
    // round that actually achieves that arrival.
    const auto r = found.achieving_round(candidate->plane, i, candidate->stop);
    check_invariant(r.has_value(), "a prefix arrival always has an achieving round");
    candidate->round = *r;
    frontier.push_back(*candidate);
    last = candidate->arrival;
  }

  std::vector<CarriageJourney> out;
  for (const Point& p : frontier) {
    // `rides` starts at zero and counts only the Transit legs of the reconstruction.
    CarriageJourney j{at, p.arrival, 0, {}};
    for (const CarriageLeg& leg : found.reconstruct(net.timetable(), p.plane, p.round, p.stop)) {
      if (leg.kind == CarriageLeg::Kind::Transit) ++j.rides;
      j.legs.push_back(leg_record(net, leg, geometries));
    }
    // The closing egress leg leaves its stop at `arrival − egress` and arrives at `arrival`. It
    // carries only a `from_id` and is marked `egress` on the record.
    CarriageLeg egress;
    egress.stop = p.stop;
    egress.plane = p.plane;
    egress.departure = p.arrival - p.egress;
    egress.arrival = p.arrival;
    CarriageLegRecord record;
    record.leg = egress;
    record.egress = true;
    record.from_id = public_stop_id(net, StopIdx(p.stop));
    j.legs.push_back(std::move(record));
    out.push_back(std::move(j));
  }
  return out;
}

QueryResult<std::vector<std::vector<std::optional<std::uint32_t>>>> carriage_time_matrix(
    const TransportNetwork& net, const CarriageMatrixQuery& query, const WorkerPool& pool, const Reporting& reporting) {
  // Origins pair a carrying row with a free row, and destinations pair a carrying egress row with
  // a free egress row. Unequal list lengths are refused before any work is done.
  if (query.carrying_rows.size() != query.free_rows.size() ||
      query.carrying_egress_rows.size() != query.free_egress_rows.size())
    return value_error("the per-plane row lists must pair up per point");
  const CarriageOptions& options = query.options;
  PELMOR_TRY(const std::uint32_t at, parse_clock_time("departure", options.departure));
  // All origins and destinations are resolved up front, so an unknown id fails the whole matrix
  // before any search runs.
  std::vector<CarriageRequest> requests(query.carrying_rows.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    PELMOR_TRY(requests[i].carrying_seeds, resolve_carrying(net, query.carrying_rows[i]));
    PELMOR_TRY(requests[i].free_seeds, resolve_offsets(net, query.free_rows[i]));
    requests[i].departure = at;
    requests[i].max_transfers = options.max_transfers;
  }
  using Offsets = std::vector<std::pair<StopIdx, std::uint32_t>>;
  std::vector<std::pair<Offsets, Offsets>> egress(query.carrying_egress_rows.size());
  for (std::size_t j = 0; j < egress.size(); ++j) {
    PELMOR_TRY(egress[j].first, resolve_offsets(net, query.carrying_egress_rows[j]));
    PELMOR_TRY(egress[j].second, resolve_offsets(net, query.free_egress_rows[j]));
  }
  Context c;
  PELMOR_CHECK(fill_context(net, options, c));

  using Row = std::vector<std::optional<std::uint32_t>>;
  const auto compute = [&]() -> QueryResult<std::vector<Row>> {
    std::vector<Row> rows(requests.size());
    // Failures are recorded per origin. After every search has run, the first failure in index
    // order is returned, so the reported error does not depend on scheduling.
    std::vector<std::optional<QueryError>> failures(requests.size());
    // Progress is reported only for 40 or more origins; smaller matrices run with an empty
    // `Progress`.
    const auto progress = requests.size() >= 40 ? reporting.progress("carriage matrix", requests.size()) : Progress{};
    struct Unused {};
    routers::common::for_each_request<Unused>(requests.size(), progress, [&](std::size_t i, Unused&) {
      auto found = run_search(c.view, requests[i]);
      if (!found) {
        failures[i] = found.error();
        return;
      }
      const auto carried = found->arrivals(carriage::kCarrying);
      const auto walked = found->arrivals(carriage::kFree);
      Row& row = rows[i];
      // Each row gets one cell per destination. Unreached destinations stay empty.
      row.resize(egress.size());
      for (std::size_t j = 0; j < egress.size(); ++j) {
        std::uint32_t best = kUnreached;
        // Folds the minimum of arrival plus egress over one plane's list, in 64 bits. Sums at or
        // above `kUnreached` are ignored.
        const auto fold = [&](const Offsets& list, const std::vector<std::optional<std::uint32_t>>& arrivals) {
          for (const auto& [stop, e] : list) {
            const auto& a = arrivals[stop.value];
            if (!a) continue;
            const std::uint64_t sum = std::uint64_t(*a) + e;
            if (sum < kUnreached) best = std::min(best, static_cast<std::uint32_t>(sum));
          }
        };
        fold(egress[j].first, carried);
        fold(egress[j].second, walked);
        // Each cell stores the travel time measured from the departure, not the clock time of
        // arrival.
        if (best != kUnreached) row[j] = best - at;
      }
    });
    for (auto& f : failures)
      if (f) return std::unexpected(std::move(*f));
    return rows;
  };
  const auto what = [&] { return fmt::format("carriage times of {} origins", requests.size()); };
  // The pool run is wrapped in `holding` together with a description of the work.
  return holding(what, [&] { return pool.run(compute); });
}

}  // namespace pelmor_network::queries
