// The zone fare refinement of least-cost rows: the per-call bounds of the
// zone structure, per origin the warm-started cheapest searches with budget
// doubling, and the rows rebuilt from the journeys they find.
#include "pelmor_core/routers/zone_refinement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "pelmor_core/geometry.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/common/time.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/zone_frontier.hpp"

namespace pelmor_core::routers::zone_refinement {

namespace {

namespace zf = zone_frontier;
using fares::ZoneMask;
using timetable::StopIdx;
using timetable::TripIdx;

// Starting value for the smallest price and a cap meaning no limit.
constexpr double kInf = std::numeric_limits<double>::infinity();
// As a transfer limit it marks products with unlimited transfers; as a stop it means none.
constexpr std::uint32_t kNone = 4294967295u;
// Slack for comparing a found fare with its budget.
constexpr double kTolerance = 1e-9;

// What every origin reads, computed once per call.
struct Shared {
  // Smallest non-NaN price, infinity when all prices are NaN.
  double smallest = kInf;
  // Largest non-NaN price, 0 when all prices are NaN.
  double largest = 0.0;
  // Cheapest cost of covering the maximum duration with one product over all zones and unlimited
  // transfers.
  std::optional<double> pass_cap;
  // Set when an egress stop is zoned or one footpath from a zoned stop.
  std::vector<std::uint8_t> ride_reachable;  // per destination
  fare_frontier::TargetLists targets;        // per destination, its egress without metres
};

Shared shared_values(const RefinementInputs& in) {
  Shared s;
  ZoneMask all = 0;
  for (const auto& p : in.zones.products) {
    if (!std::isnan(p.price)) {
      s.smallest = std::min(s.smallest, p.price);
      s.largest = std::max(s.largest, p.price);
    }
    all |= p.zones;
  }
  if (in.max_duration) {
    for (const auto& p : in.zones.products) {
      // Only products covering every zone any product covers, with unlimited transfers, can cap
      // the fare.
      if ((p.zones & all) != all || p.transfer_limit != kNone) continue;
      double candidate = p.price;
      if (!std::isinf(p.validity)) {
        const double v = std::floor(p.validity);
        // NaN validities and validities under one second give no cap.
        if (std::isnan(v) || v < 1.0) continue;
        // Enough copies to cover the duration: 7200 seconds at validity 3600 needs floor(2) + 1 =
        // 3 copies.
        candidate = p.price * (std::floor(double(*in.max_duration) / v) + 1.0);
      }
      if (std::isnan(candidate)) continue;
      if (!s.pass_cap || candidate < *s.pass_cap) s.pass_cap = candidate;
    }
  }
  const auto has_zone = [&](StopIdx stop) { return in.zones.stop_zone[stop.value] < fares::kZoneCount; };
  // Marks stops one footpath away from a zoned stop.
  std::vector<std::uint8_t> next_to_zone(in.timetable.stop_count, 0);
  for (StopIdx from : in.footpaths.stops())
    if (has_zone(from))
      for (const auto& f : in.footpaths.from_stop(from)) next_to_zone[f.to.value] = 1;
  s.ride_reachable.resize(in.egress.size());
  s.targets.resize(in.egress.size());
  for (std::size_t d = 0; d < in.egress.size(); ++d)
    for (const EgressEntry& e : in.egress[d]) {
      if (has_zone(e.stop) || next_to_zone[e.stop.value]) s.ride_reachable[d] = 1;
      s.targets[d].push_back({e.stop, e.seconds});
    }
  return s;
}

// Metres of the first footpath from `from` to `to`, 0 when there is none.
double footpath_metres(const transfers::Transfers& footpaths, std::uint32_t from, std::uint32_t to) {
  // Scans the origin's footpaths in order and returns the first match's metres.
  for (const auto& f : footpaths.from_stop(StopIdx(from)))
    if (f.to.value == to) return f.meters;
  return 0.0;
}

// Turns a found zone row into a cost row by walking its node chain and summing distances,
// emissions and geometry.
CostRow rebuilt_row(const RefinementInputs& in, std::size_t origin, std::size_t d, const zf::ZoneRow& z,
                    const std::vector<zf::Node>& nodes) {
  const Request& request = in.requests[origin];
  const zf::Chain c = zf::chain(nodes, z.node);
  const StopIdx o(c.origin);
  double access = 0.0;
  // With per-origin access metres the map gives the first stop's walk; otherwise a first stop that
  // is not an access stop was reached on foot from the first access stop.
  if (!in.access_metres.empty()) {
    check_invariant(origin < in.access_metres.size(), "an access-metre map per origin");
    const auto& map = in.access_metres[origin];
    if (const auto it = map.find(o); it != map.end()) access = it->second;
  } else {
    const bool boards_there =
        std::any_of(request.access.begin(), request.access.end(), [&](const auto& a) { return a.first == o; });
    if (!boards_there && !request.access.empty())
      access = footpath_metres(in.footpaths, request.access.front().first.value, o.value);
  }
  double walk = access, transit = 0.0, emissions = 0.0;
  bool unresolved = false, rode = false;
  std::uint32_t at = o.value, last = kNone;
  std::vector<std::vector<geometry::Point>> legs;
  const bool geometries = in.settings.geometries && in.settings.leg_geometry;
  for (const zf::ChainStep& step : c.steps) {
    if (step.kind == zf::ChainStep::Kind::Walk) {
      walk += footpath_metres(in.footpaths, step.from, step.to);
      at = step.to;
      continue;
    }
    rode = true;
    const TripIdx trip(step.trip);
    check_invariant(in.settings.trip_geometry != nullptr, "trip distances are required");
    const double m = double(in.settings.trip_geometry->leg_distance(trip, step.board_position, step.alight_position));
    transit += m;
    // A missing or non-finite factor makes the whole row's emissions NaN.
    const double factor =
        trip.value < in.settings.trip_factors.size() ? in.settings.trip_factors[trip.value] : std::nan("");
    if (std::isfinite(factor))
      emissions += m / 1000.0 * factor;
    else
      unresolved = true;
    if (geometries)
      legs.push_back(in.settings.leg_geometry->leg_coordinates(trip, step.board_position, step.alight_position));
    // The alighting stop is read from the trip's pattern at the alight position.
    at = in.timetable.stops_of(in.timetable.trip_pattern[trip])[step.alight_position].value;
    last = at;
  }
  if (unresolved) emissions = std::nan("");
  // Egress metres come from the first egress entry whose stop and seconds both match the journey's
  // last stop.
  for (const EgressEntry& e : in.egress[d])
    if (e.stop.value == at && e.seconds == z.egress_seconds) {
      walk += e.metres;
      break;
    }
  CostRow row;
  row.to = in.destination_ids[d];
  row.travel_time = z.travel_time;
  row.rides = z.rides;
  row.transit_distance = transit;
  row.walk_distance = walk;
  row.emissions = emissions;
  row.fare = z.fare;
  // Access and egress stops are set only for journeys with a ride; otherwise both are kNone.
  row.access_stop = rode ? o.value : kNone;
  row.egress_stop = last;
  if (in.settings.geometries) row.geometry = geometry::wkb_multi_line_string(legs);
  return row;
}

// Whether no journey the zone search may find beats the row.  Without a
// negative price nothing costs less than nothing; at no cost only a journey
// without a ride can be faster, and the search records those only with seed
// walks, and never faster than no time at all.
bool unbeatable(const CostRow& row, const Shared& s, bool walk_seeds) {
  if (!(s.smallest >= 0.0) || row.fare > 0.0) return false;
  if (row.travel_time == 0 && row.rides == 0) return true;
  return s.smallest > 0.0 && !walk_seeds;
}

// The warm-started cheapest search toward the destinations `ds`, each under
// its own budget and with its known travel time.
std::pair<std::vector<std::optional<zf::ZoneRow>>, std::vector<zf::Node>> cheapest_search(
    const RefinementInputs& in, const Shared& s, const Request& request, std::span<const std::size_t> ds,
    std::span<const double> budgets, std::span<const std::optional<std::uint32_t>> known) {
  // `ds` and `budgets` must be non-empty: the query budget is the largest of the budgets.
  fare_frontier::TargetLists targets;
  targets.reserve(ds.size());
  for (std::size_t d : ds) targets.push_back(s.targets[d]);
  const double fare_budget = *std::max_element(budgets.begin(), budgets.end());
  const zf::ZoneFrontierQuery query{in.max_duration, std::nullopt, in.timetable, in.footpaths,
                                    in.zones,        fare_budget,  in.walk_seeds};
  return zf::zone_frontier_warm(query, request, targets, in.window, budgets, known);
}

void refine_origin(const RefinementInputs& in, const Shared& s, std::size_t origin, std::vector<CostRow>& rows) {
  const Request& request = in.requests[origin];
  // At most max_transfers plus one purchases at the largest price. Example: 2 transfers and price
  // 3.5 cap at 10.5, lowered further by the pass cap.
  double cap = double(std::uint32_t(request.max_transfers) + 1) * s.largest;
  if (std::isnan(cap)) cap = kInf;
  if (s.pass_cap && !std::isnan(*s.pass_cap)) cap = std::min(cap, *s.pass_cap);
  std::unordered_map<std::uint32_t, std::size_t> by_to;
  // With duplicate destination ids the last row wins.
  for (std::size_t i = 0; i < rows.size(); ++i) by_to[rows[i].to] = i;
  const std::size_t n = in.egress.size();
  // A budget of -infinity marks a destination settled.
  std::vector<double> budget(n, -kInf);
  std::vector<std::optional<std::uint32_t>> known(n);
  std::vector<std::uint8_t> open(n, 0);
  // A priced row yields only to a journey at least as cheap, and at equal
  // fare only to a faster one: one search for all of them, each destination
  // warm-started by its row.
  std::vector<std::size_t> priced;
  const auto is_access = [&](StopIdx stop) {
    return std::any_of(request.access.begin(), request.access.end(), [&](const auto& a) { return a.first == stop; });
  };
  const auto walked_to = [&](StopIdx stop) {
    for (const auto& [a, seconds] : request.access)
      for (const auto& f : in.footpaths.from_stop(a))
        if (f.to == stop) return true;
    return false;
  };
  bool any_open = false, any_unsettled = false;
  for (std::size_t d = 0; d < n; ++d) {
    const auto it = by_to.find(in.destination_ids[d]);
    // Rows with a finite fare are priced, unless no zone journey can beat them.
    if (it != by_to.end() && std::isfinite(rows[it->second].fare)) {
      const CostRow& r = rows[it->second];
      if (unbeatable(r, s, in.walk_seeds)) continue;
      known[d] = r.travel_time;
      budget[d] = r.fare;
      priced.push_back(d);
      any_unsettled = true;
      continue;
    }
    // A destination without a priced row is searched only if ride-reachable, an access stop, or
    // walked to from one under walk_seeds.
    bool reachable = s.ride_reachable[d] != 0;
    for (const EgressEntry& e : in.egress[d])
      reachable = reachable || is_access(e.stop) || (in.walk_seeds && walked_to(e.stop));
    if (!reachable) continue;
    open[d] = 1;
    // Open destinations start at the largest single price.
    budget[d] = s.largest;
    any_open = any_unsettled = true;
  }
  if (!any_unsettled) return;
  if (any_open) {
    // The zone search walks one footpath from the access stops before its
    // first ride when walk_seeds holds: so does the reachability run.
    Request seeded = request;
    if (in.walk_seeds)
      for (const auto& [a, seconds] : request.access)
        for (const auto& f : in.footpaths.from_stop(a))
          seeded.access.emplace_back(f.to, common::saturating_add(seconds, f.seconds));
    // A plain RAPTOR run over the seeded access drops open destinations that no journey reaches.
    const auto reached = raptor::Raptor{}.one_to_all(in.timetable, in.footpaths, seeded);
    any_unsettled = false;
    for (std::size_t d = 0; d < n; ++d) {
      if (open[d]) {
        // RAPTOR's arrivals leave out the stops reached on foot alone, which
        // the zone search reaches as its seeds.
        const bool hit = std::any_of(in.egress[d].begin(), in.egress[d].end(), [&](const EgressEntry& e) {
          return reached[e.stop.value].has_value() || is_access(e.stop) || (in.walk_seeds && walked_to(e.stop));
        });
        if (!hit) {
          open[d] = 0;
          budget[d] = -kInf;
        }
      }
      // Recomputed over every destination, priced ones included.
      any_unsettled = any_unsettled || budget[d] > -kInf;
    }
    if (!any_unsettled) return;
  }
  std::vector<std::optional<CostRow>> rebuilt(n);
  if (!priced.empty()) {
    std::vector<double> budgets;
    std::vector<std::optional<std::uint32_t>> knowns;
    for (std::size_t d : priced) {
      budgets.push_back(budget[d]);
      knowns.push_back(known[d]);
    }
    // One joint search for all priced destinations; each is settled afterwards whatever it finds.
    const auto [found, nodes] = cheapest_search(in, s, request, priced, budgets, knowns);
    for (std::size_t k = 0; k < priced.size(); ++k) {
      const std::size_t d = priced[k];
      const auto& z = found[k];
      // A node of kNoNode means the warm-start row survived, so the old row is kept.
      if (z && z->node != zf::kNoNode && z->fare <= budget[d] + kTolerance)
        rebuilt[d] = rebuilt_row(in, origin, d, *z, nodes);
      budget[d] = -kInf;
    }
  }
  for (std::size_t d = 0; d < n; ++d) {
    // Open destinations are searched one at a time, raising the budget until a journey is found.
    while (budget[d] > -kInf) {
      const std::size_t ds[] = {d};
      const double budgets[] = {budget[d]};
      const std::optional<std::uint32_t> knowns[] = {known[d]};
      const auto [found, nodes] = cheapest_search(in, s, request, ds, budgets, knowns);
      const auto& z = found[0];
      // The warm row survived, so nothing better exists.
      if (z && z->node == zf::kNoNode) break;
      if (z && z->fare <= budget[d] + kTolerance) {
        rebuilt[d] = rebuilt_row(in, origin, d, *z, nodes);
        break;
      }
      // Doubling up to the cap: budget 2 goes to 4, then 8; a zero budget never grows and ends the
      // loop.
      if (open[d] && budget[d] < cap && budget[d] > 0.0) {
        budget[d] = std::min(2.0 * budget[d], cap);
        continue;
      }
      break;
    }
  }
  // Output follows destination order; rows whose id is no destination are dropped, and
  // destinations with neither a rebuilt nor an old row get none.
  std::vector<CostRow> out;
  out.reserve(n);
  for (std::size_t d = 0; d < n; ++d) {
    if (rebuilt[d]) {
      out.push_back(std::move(*rebuilt[d]));
    } else if (const auto it = by_to.find(in.destination_ids[d]); it != by_to.end()) {
      out.push_back(rows[it->second]);
    }
  }
  rows = std::move(out);
}

}  // namespace

void refine_zone_fare_rows(const RefinementInputs& inputs, std::vector<std::vector<CostRow>>& rows,
                           const RefinementPool& pool) {
  // Without products every row is left as it is.
  if (inputs.zones.products.empty()) return;
  const Shared shared = shared_values(inputs);
  // An infinite price leaves every row unchanged.
  if (!std::isfinite(shared.largest)) return;
  // Only origins that have both rows and a request are refined.
  const std::size_t n = std::min(rows.size(), inputs.requests.size());
  // Each origin writes only its own rows, so origins may run in parallel.
  const auto job = [&](bool parallel) {
    if (!parallel) {
      for (std::size_t i = 0; i < n; ++i) refine_origin(inputs, shared, i, rows[i]);
      return;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i < r.end(); ++i) refine_origin(inputs, shared, i, rows[i]);
    });
  };
  // A pool decides how the job runs; without one it runs in parallel.
  if (pool)
    pool(job);
  else
    job(true);
}

}  // namespace pelmor_core::routers::zone_refinement
