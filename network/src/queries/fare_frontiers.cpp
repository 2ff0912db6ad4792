// The fare frontier tables: their checks in order, one rule or zone frontier
// search per origin on the current task pool, and the direct walk merged into
// every cell; between points, both lists linked on the walking network first.
#include "pelmor_network/queries/fare_frontiers.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "pelmor_core/routers/common/fan_out.hpp"
#include "pelmor_core/routers/zone_frontier.hpp"
#include "pelmor_network/point_links.hpp"
#include "pelmor_network/queries/arguments.hpp"
#include "pelmor_network/queries/inputs.hpp"

namespace pelmor_network::queries {

namespace {

namespace ff = routers::fare_frontier;
namespace zf = routers::zone_frontier;
using routers::common::UNREACHED;

// Upper limit on how many departure samples one window may take, checked against the rounded-up
// window / step.
constexpr std::uint64_t kMostSamples = 100000;

// The checks both forms open with, in order, and the fare tables they read.
QueryResult<fares::FareTables> checked_options(const TransportNetwork& net, const FareFrontierOptions& o) {
  // These checks run before the fare reader is called, so bad numbers are refused without building
  // any fare tables.
  if (o.window == 0) return value_error("window must be a positive number of seconds");
  if (o.departure_step && *o.departure_step == 0)
    return value_error("departure_step must be a positive number of seconds");
  if (o.departure_step) {
    // Ceiling division done in 64 bits so that window + step − 1 cannot wrap. For example, a
    // window of 3600 with a step of 7 gives (3600 + 6) / 7 = 515 samples.
    const std::uint64_t samples = (std::uint64_t(o.window) + *o.departure_step - 1) / *o.departure_step;
    if (samples > kMostSamples)
      return value_error(
          "window / departure_step samples the window more than 100000 times; widen the step or narrow the window");
  }
  const auto bad_cutoffs = [] {
    return value_error("cutoffs must be a non-empty ascending list of finite, non-negative amounts");
  };
  if (o.cutoffs.empty()) return bad_cutoffs();
  for (double c : o.cutoffs)
    if (!std::isfinite(c) || c < 0.0) return bad_cutoffs();
  // Strictly ascending order is required, so a repeated value is refused: {0, 2.5, 2.5} fails at
  // the third entry. The negated comparison also refuses NaN, though the loop above has already
  // caught it.
  for (std::size_t i = 1; i < o.cutoffs.size(); ++i)
    if (!(o.cutoffs[i] > o.cutoffs[i - 1])) return bad_cutoffs();
  // The fare reader runs only after every option check has passed.
  fares::FareTables tables = o.fares(fare_bounds(net));
  // Each form accepts only its own structure: the rule form refuses zone tables, and the zone form
  // refuses rule tables.
  if (o.form == FareForm::Rule && tables.zone())
    return value_error(
        "the fare frontier prices rule-based structures only; a zone structure's journeys price through "
        "journey_frontiers and annotate_fares");
  if (o.form == FareForm::Zone && tables.rule()) return value_error("the zone frontier takes a zone fare structure");
  return tables;
}

QueryResult<void> check_clock(std::uint32_t departure, std::uint32_t window) {
  // Summed in 64 bits so the test itself cannot overflow; departure + window exactly equal to
  // UNREACHED is still accepted.
  if (std::uint64_t(departure) + window > UNREACHED)
    return value_error("departure + window overflows the router clock; narrow the window");
  return {};
}

// Everything the per-origin searches share.
struct Plan {
  fares::FareTables tables;
  std::uint32_t departure = 0;
  ServiceMasks services;
};

// The direct walk of `seconds` offered to one destination's cells, unless it
// exceeds max_duration or the clock.
void merge_walk(std::vector<std::optional<ff::FrontierRow>>& cells, const FareFrontierOptions& o,
                std::uint32_t departure, std::uint32_t seconds) {
  if (o.max_duration && seconds > *o.max_duration) return;
  // Uses >= rather than >, so a walk whose arrival would land exactly on UNREACHED is dropped,
  // even though check_clock allows the window to reach it.
  if (std::uint64_t(departure) + seconds >= UNREACHED) return;
  ff::offer_direct_walk(cells, o.cutoffs, seconds);
}

// One search per request over the destination lists, then `walks(origin,
// rows)` merges the direct walks; on the current task pool.
template <class Walks>
FareFrontierRows search_all(const TransportNetwork& net, const FareFrontierOptions& o, const Plan& plan,
                            const std::vector<std::vector<StopOffset>>& access, const ff::TargetLists& targets,
                            bool walk_seeds, const Reporting& reporting, Walks&& walks) {
  const auto& tt = net.timetable();
  // There is one row per access list, indexed like access. Each call of the request body writes
  // only its own rows[i] before merging that row's walks.
  FareFrontierRows rows(access.size());
  const auto progress = reporting.progress(kFareFrontierLabel, access.size());
  routers::common::for_each_request<char>(access.size(), progress, [&](std::size_t i, char&) {
    // The request has no egress and no exclusions; destinations reach the search through targets
    // instead.
    const Request request = make_request(access[i], {}, plan.services, nullptr, plan.departure, o.max_transfers);
    // Rule tables pick the rule frontier with the full cutoff list. Otherwise the zone frontier
    // runs, bounded by the highest cutoff and given walk_seeds.
    if (const auto* rules = plan.tables.rule()) {
      const ff::FareFrontierQuery query{o.max_duration, o.departure_step, tt,     net.transfers,
                                        *rules,         o.cutoffs,        o.exact};
      rows[i] = ff::frontier(query, request, targets, o.window);
    } else {
      const zf::ZoneFrontierQuery query{o.max_duration,      o.departure_step, tt,        net.transfers,
                                        *plan.tables.zone(), o.cutoffs.back(), walk_seeds};
      rows[i] = zf::zone_frontier_cutoffs(query, request, targets, o.window, o.cutoffs);
    }
    // Direct walks are merged after the transit search, so they are offered into cells that
    // already hold its results.
    walks(i, rows[i]);
  });
  return rows;
}

}  // namespace

// Checks run in this order: options and fare tables, origin stops, destination stops, departure,
// clock, service masks. Each origin and destination is a single stop at offset 0.
QueryResult<FareFrontierRows> fare_frontier_table(const TransportNetwork& net, const FareFrontierTableQuery& q,
                                                  const Reporting& reporting) {
  const FareFrontierOptions& o = q.options;
  Plan plan;
  PELMOR_TRY(plan.tables, checked_options(net, o));
  PELMOR_TRY(const std::vector<StopIdx> origins, resolve_stops(net, q.from_stops));
  PELMOR_TRY(const std::vector<StopIdx> destinations, resolve_stops(net, q.to_stops));
  PELMOR_TRY(plan.departure, parse_time(o.departure));
  PELMOR_CHECK(check_clock(plan.departure, o.window));
  PELMOR_TRY(plan.services, service_masks(net, o.date));

  ff::TargetLists targets;
  targets.reserve(destinations.size());
  for (StopIdx s : destinations) targets.push_back({{s, 0}});
  std::vector<std::vector<StopOffset>> access;
  access.reserve(origins.size());
  for (StopIdx s : origins) access.push_back({{s, 0}});
  // A direct walk between stops takes 0 s when the origin is the destination. Otherwise it is the
  // first footpath from the origin to that stop; a pair with no footpath gets no walk.
  const auto walks = [&](std::size_t i, FrontierRows& rows) {
    const StopIdx origin = origins[i];
    const auto footpaths = net.transfers.from_stop(origin);
    for (std::size_t j = 0; j < destinations.size(); ++j) {
      std::optional<std::uint32_t> seconds;
      if (destinations[j] == origin) {
        seconds = 0;
      } else {
        const auto it =
            std::find_if(footpaths.begin(), footpaths.end(), [&](const auto& f) { return f.to == destinations[j]; });
        if (it != footpaths.end()) seconds = it->seconds;
      }
      if (seconds) merge_walk(rows[j], o, plan.departure, *seconds);
    }
  };
  // Stop searches pass walk_seeds as true, and point searches pass false.
  return search_all(net, o, plan, access, targets, true, reporting, walks);
}

QueryResult<PointFareFrontierRows> fare_frontier_table_from_points(const TransportNetwork& net,
                                                                   const PointFareFrontierQuery& q,
                                                                   const Reporting& reporting) {
  const FareFrontierOptions& o = q.options;
  Plan plan;
  PELMOR_TRY(plan.tables, checked_options(net, o));
  PELMOR_TRY(const auto* g, installed_streets(net));
  PELMOR_TRY(const points::WalkLimits limits, walk_limits(q.walking));
  PELMOR_CHECK(validate_points(q.origins));
  PELMOR_CHECK(validate_points(q.destinations));
  PELMOR_TRY(plan.departure, parse_time(o.departure));
  PELMOR_CHECK(check_clock(plan.departure, o.window));
  PELMOR_TRY(plan.services, service_masks(net, o.date));

  // Origins and destinations are linked to stops on the walking network before any search. Points
  // that fail to snap are reported in unsnapped_from and unsnapped_to.
  const points::LinkedPoints linked = points::link_points(*g, q.origins, q.destinations, limits);
  PointFareFrontierRows out;
  out.unsnapped_from = points::unsnapped(linked.links[0]);
  out.unsnapped_to = points::unsnapped(linked.links[1]);
  // A destination without a link keeps an empty target list, and an origin without one keeps an
  // empty access list, so their cells take only what the direct walks can offer.
  ff::TargetLists targets(q.destinations.size());
  for (std::size_t j = 0; j < targets.size(); ++j)
    if (const auto& link = linked.links[1][j])
      for (const auto& w : *link) targets[j].push_back({w.stop, w.seconds});
  std::vector<std::vector<StopOffset>> access(q.origins.size());
  for (std::size_t i = 0; i < access.size(); ++i)
    if (const auto& link = linked.links[0][i]) access[i] = points::request_offsets(*link);
  // Point-to-point walks, indexed [origin][destination]; an empty cell means no direct walk is
  // merged.
  const auto direct = points::direct_walks(*g, q.origins, q.destinations, linked, limits);
  const auto walks = [&](std::size_t i, FrontierRows& rows) {
    for (std::size_t j = 0; j < rows.size(); ++j)
      if (const auto& cell = direct[i][j]) merge_walk(rows[j], o, plan.departure, cell->seconds);
  };
  out.rows = search_all(net, o, plan, access, targets, false, reporting, walks);
  return out;
}

}  // namespace pelmor_network::queries
