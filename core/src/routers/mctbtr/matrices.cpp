// McTBTR frontier and least-emissions matrices: slot mapping, per-request
// passes with max_slower bounds, journeys and cost rows from segment chains.
#include "pelmor_core/routers/mctbtr/matrices.hpp"

#include <algorithm>
#include <utility>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/common/fan_out.hpp"
#include "pelmor_core/routers/common/time.hpp"
#include "pelmor_core/routers/mc/bounds.hpp"
#include "pelmor_core/routers/mc/cost_rows.hpp"
#include "pelmor_core/routers/mc/frontier_support.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"

namespace pelmor_core::routers::mctbtr::matrices {

using common::saturating_add;
using common::saturating_sub;
using common::UNREACHED;
using engine::LeastEmissionsEntry;
using engine::PassWorkspace;
using mc::frontier_support::guard_memory;
using mc::frontier_support::SlotMap;
using raptor::costs::CostRow;
using scan::Arrived;
using scan::Segment;
using tbtr::view::DayView;
using tbtr::view::ViewTrip;

namespace {

// A destination slot's own earliest arrival per pass, from the stops (and
// walking seconds) that reach it.
struct BoundEgress {
  std::uint32_t slot;
  std::uint32_t stop;
  std::uint32_t seconds;
};

}  // namespace

// Builds the whole matrix in memory by streaming it through frontier_matrix_each into a sink that
// collect_frontiers builds over result, which is sized beforehand to one row per request so the
// sink can write each row by request index.
McResult<std::vector<std::vector<std::vector<Journey>>>> frontier_matrix_with_progress(
    const McTbtrEngine& engine, std::span<const Request> requests, std::span<const StopIdx> targets, double bucket,
    std::span<const std::vector<SlotEgress>> egress_map, bool egress_mode, std::size_t slot_count,
    std::uint32_t window, std::optional<std::uint32_t> max_slower, const Progress& progress) {
  std::vector<std::vector<std::vector<Journey>>> result(requests.size());
  const auto done = frontier_matrix_each(
      engine, requests, targets, bucket, egress_map, egress_mode, slot_count, window, max_slower,
      mc::frontier_support::collect_frontiers(result), progress);
  // Any error of the streaming run is passed on unchanged, and the partly filled rows are
  // discarded.
  if (!done) return std::unexpected(done.error());
  return result;
}

// Per request, one pass runs for each candidate departure in the window, and arrivals are routed
// into one bag per destination slot. When max_slower is set, each bag entry is filtered against
// its slot's earliest arrival in the same pass. The survivors become journeys, which are sorted
// and handed to `found` one cell at a time, and `found.finished(i)` follows once all cells of
// request i have been sent.
McResult<void> frontier_matrix_each(const McTbtrEngine& engine, std::span<const Request> requests,
                                    std::span<const StopIdx> targets, double bucket,
                                    std::span<const std::vector<SlotEgress>> egress_map, bool egress_mode,
                                    std::size_t slot_count, std::uint32_t window,
                                    std::optional<std::uint32_t> max_slower, const mc::products::FrontierSink& found,
                                    const Progress& progress) {
  const std::uint32_t stops = engine.timetable().stop_count;
  // Egress mode indexes egress_map by stop, and stop mode reports one cell per target, so each
  // mode checks the shape it relies on; in stop mode slot_count is used only by this check.
  if (egress_mode)
    check_invariant(egress_map.size() == stops, "the egress map must be per stop");
  else
    check_invariant(targets.size() == slot_count, "stop mode takes one slot per destination stop");
  // All the work runs inside guard_memory, whose outcome becomes this function's result.
  return guard_memory([&] {
    // In stop mode there is one bag per distinct slot, and every target reads its bag back through
    // target_slots, so two targets on the same stop get the same journeys.
    const SlotMap map(stops, targets);
    const std::size_t slots = egress_mode ? slot_count : map.distinct;
    // Built once before the requests and only read inside them; it stays empty without max_slower.
    std::vector<BoundEgress> bound_egress;
    if (max_slower) {
      // Stop mode: a target is its own destination, so it feeds its slot with zero walking
      // seconds.
      if (!egress_mode)
        for (std::size_t k = 0; k < targets.size(); ++k) bound_egress.push_back({map.target_slots[k], targets[k].value, 0});
      else
        for (std::uint32_t s = 0; s < stops; ++s)
          for (const SlotEgress& e : egress_map[s]) bound_egress.push_back({e.slot, s, e.seconds});
    }
    // One record per request, so each request writes only its own entry; they are summed after all
    // requests finish.
    std::vector<stats::SearchStats> records(requests.size());
    common::for_each_request<PassWorkspace>(requests.size(), progress, [&](std::size_t i, PassWorkspace& workspace) {
      const Request& request = requests[i];
      // One pass runs per departure candidate, and pass index p below always refers to
      // departures[p].
      const std::vector<std::uint32_t> departures =
          raptor::matrices::departure_candidates(engine.timetable(), request, window);
      // Flat layout: the earliest arrival of slot s in pass p is at p * slots + s, and UNREACHED
      // means no feeding stop was reached.
      std::vector<std::uint32_t> slot_earliest;  // passes x slots
      std::vector<std::vector<std::uint32_t>> bounds;
      if (max_slower) {
        // earliest[p][stop] is the earliest arrival at each stop in pass p, which seeds both the
        // per-pass bounds and the per-slot filter.
        const auto earliest = mc::bounds::resolved_bounds(engine.view(), engine.timetable(), engine.transfers(),
                                                          engine.factors(), request, departures);
        slot_earliest.assign(departures.size() * slots, UNREACHED);
        bounds.resize(departures.size());
        for (std::size_t p = 0; p < departures.size(); ++p) {
          for (const BoundEgress& b : bound_egress) {
            std::uint32_t& cell = slot_earliest[p * slots + b.slot];
            // Keeps the minimum over every stop feeding the slot; saturating_add keeps UNREACHED
            // from wrapping. Example: stop 4 reached at 36000 with a 120 s walk and stop 9 reached
            // at 35900 with a 300 s walk give the slot 36120.
            cell = std::min(cell, saturating_add(earliest[p][b.stop], b.seconds));
          }
          const std::span<const std::uint32_t> row(slot_earliest.data() + p * slots, slots);
          // One bound set per pass has to serve every destination, so it is built from the latest
          // earliest arrival among the reached slots; the tighter per-slot cut is applied after
          // the passes.
          mc::bounds::fill_pass_bounds(earliest[p], mc::frontier_support::largest_reached(row), *max_slower,
                                       bounds[p]);
        }
      }
      std::vector<std::vector<Arrived>> bags(slots);
      // The sink sends each destination arrival into `bags`, through stop_slots in stop mode or
      // through the egress map's slots in egress mode.
      engine::TripFrontierTargets sink{egress_mode, map.stop_slots, egress_map, bags};
      // Bounds are empty when max_slower is unset. The null pointer means no least-emissions table
      // is kept here.
      const engine::PassOutput out =
          engine.passes(request, departures, bounds, bucket, nullptr, &sink, records[i], workspace);
      // Stop mode emits one cell per target (k is a target index), and egress mode emits one cell
      // per slot (k is the slot).
      const std::size_t cells = egress_mode ? slots : targets.size();
      for (std::size_t k = 0; k < cells; ++k) {
        const std::size_t j = egress_mode ? k : map.target_slots[k];
        std::vector<Journey> list;
        for (const Arrived& a : bags[j]) {
          if (max_slower) {
            const std::size_t p =
                mc::frontier_support::pass_of(departures, a.departure, "every frontier entry comes from a pass");
            // Drops an arrival that is more than max_slower after its slot's earliest arrival in
            // the same pass. Example: with 36120 and max_slower 600, an arrival at 36700 stays and
            // one at 36800 is dropped.
            if (a.arrival > saturating_add(slot_earliest[p * slots + j], *max_slower)) continue;
          }
          list.push_back(engine.assemble(out.segments, a));
        }
        mc::frontier_support::sort_journeys(list);
        // Each cell goes to the sink as soon as it is built, so the nested result does not have to
        // be held here.
        found.cell(i, k, std::move(list));
      }
      found.finished(i);
    });
    stats::SearchStats total;
    for (const stats::SearchStats& r : records) total.absorb(r);
    // Stats are summed and reported once, after every request has run.
    total.report("frontier_matrix");
  });
}

namespace {

// The row of a least-emissions entry for destination stop `to`.
CostRow cost_row(const McTbtrEngine& engine, const raptor::costs::CostInputs& costing, std::span<const Segment> segments,
                 const LeastEmissionsEntry& entry, std::uint32_t to) {
  // Follows parent links from the entry's last ride back to the ride that began with an access
  // walk. Along the way it sums ride distances, counts rides and adds footpath meters wherever one
  // ride's alighting stop differs from the next ride's boarding stop. finish_row then completes
  // the row from the collected legs.
  const tbtr::lines::LineTable& lt = engine.lines();
  const DayView& view = engine.view();
  // Linear scan of the footpaths out of `from`; gives 0 meters when no footpath to `target` is
  // listed.
  const auto footpath_meters = [&](StopIdx from, StopIdx target) {
    for (const transfers::Transfer& e : engine.transfers().from_stop(from))
      if (e.to == target) return e.meters;
    return 0.0;
  };
  CostRow row;
  row.to = to;
  // The destination stop is also the egress stop, and access_stop starts there too, so a row with
  // no ride names `to` for all three.
  row.egress_stop = to;
  row.travel_time = entry.seconds;
  row.emissions = entry.grams;
  std::vector<mc::cost_rows::RiddenLeg> ridden;
  std::vector<fares::FareLeg> fare_legs;
  std::uint32_t access_stop = to;
  // NONE means no ride was taken, so distances and rides stay zero.
  if (entry.segment != scan::NONE) {
    std::uint32_t m = entry.segment;
    std::uint16_t p = entry.position;
    // A walked entry alighted at position p of its last ride and then walked to `to`, so that
    // final footpath is counted before the rides.
    if (entry.kind == LeastEmissionsEntry::Kind::Walked) {
      const ViewTrip v(segments[m].trip);
      const StopIdx alight = lt.line_stops(lt.lines[view.trip_line[v]])[p];
      row.walk_distance += footpath_meters(alight, StopIdx(to));
    }
    while (true) {
      check_invariant(m < segments.size(), "segment outside the segment list");
      const Segment& seg = segments[m];
      const ViewTrip v(seg.trip);
      const timetable::TripIdx trip = view.trips[v];
      const tbtr::lines::LineInfo& line = lt.lines[view.trip_line[v]];
      const StopIdx* stops = lt.line_stops(line);
      // Distance ridden between the boarding position and the alighting position p of this
      // segment.
      row.transit_distance += double(costing.trip_geometry->leg_distance(trip, seg.position, p));
      ++row.rides;
      // Ridden legs are recorded only when geometries are requested, and fare legs only when fares
      // are.
      if (costing.geometries) ridden.push_back(mc::cost_rows::RiddenLeg{trip, seg.position, p});
      if (costing.fares) {
        const timetable::PatternIdx pattern = view.line_pattern[view.trip_line[v]];
        fare_legs.push_back(fares::FareLeg{engine.timetable().pattern_tag[pattern].value, stops[seg.position],
                                           stops[p], saturating_sub(lt.trip_times(v)[seg.position].departure, line.shift)});
      }
      // A segment that began with an access walk ends the chain, and its stop becomes the row's
      // access stop.
      if (const auto* access = std::get_if<scan::Access>(&seg.origin)) {
        access_stop = access->stop;
        break;
      }
      // The Access branch cannot be taken after the break above, but the generic lambda needs a
      // value for every alternative of the variant.
      const auto [parent, parent_position] = std::visit(
          [](const auto& o) -> std::pair<std::uint32_t, std::uint16_t> {
            if constexpr (std::is_same_v<std::decay_t<decltype(o)>, scan::Access>)
              return {scan::NONE, 0};
            else
              return {o.parent, o.parent_position};
          },
          seg.origin);
      check_invariant(parent < segments.size(), "segment outside the segment list");
      const ViewTrip r(segments[parent].trip);
      const StopIdx y = lt.line_stops(lt.lines[view.trip_line[r]])[parent_position];
      // The same stop means a change without walking; otherwise the footpath from the parent's
      // alighting stop is added.
      if (y != stops[seg.position]) row.walk_distance += footpath_meters(y, stops[seg.position]);
      m = parent;
      // The parent is continued from the position where the rider left it, which becomes its
      // alighting position.
      p = parent_position;
    }
  }
  row.access_stop = access_stop;
  mc::cost_rows::finish_row(row, costing, ridden, std::move(fare_legs));
  return row;
}

}  // namespace

// Runs the passes of each request with a least-emissions table holding one entry per distinct
// target slot, then builds a cost row for each target that got an entry.
McResult<std::vector<std::vector<CostRow>>> least_emissions_matrix_with_progress(
    const McTbtrEngine& engine, const raptor::costs::CostInputs& costing, std::span<const Request> requests,
    std::span<const StopIdx> targets, double bucket, std::uint32_t window, std::optional<std::uint32_t> budget,
    const Progress& progress) {
  // cost_row dereferences trip_geometry for every ride, so it must be present.
  check_invariant(costing.trip_geometry != nullptr, "cost rows need trip distances");
  return guard_memory([&] {
    const SlotMap map(engine.timetable().stop_count, targets);
    std::vector<std::vector<CostRow>> result(requests.size());
    common::for_each_request<PassWorkspace>(requests.size(), progress, [&](std::size_t i, PassWorkspace& workspace) {
      const Request& request = requests[i];
      const std::vector<std::uint32_t> departures =
          raptor::matrices::departure_candidates(engine.timetable(), request, window);
      // Entries start out Empty, and the passes fill the slots they reach within the budget.
      std::vector<LeastEmissionsEntry> entries(map.distinct);
      engine::LeastEmissionsTable table{budget, map.stop_slots, entries};
      // These stats are collected only because passes needs a record; they are not reported.
      stats::SearchStats dropped;
      const engine::PassOutput out =
          engine.passes(request, departures, {}, bucket, &table, nullptr, dropped, workspace);
      for (std::size_t k = 0; k < targets.size(); ++k) {
        const LeastEmissionsEntry& e = entries[map.target_slots[k]];
        // Unreached targets get no row, so result[i] can be shorter than targets and each row
        // names its destination in `to`.
        if (e.kind != LeastEmissionsEntry::Kind::Empty)
          result[i].push_back(cost_row(engine, costing, out.segments, e, targets[k].value));
      }
    });
    return result;
  });
}

}  // namespace pelmor_core::routers::mctbtr::matrices
