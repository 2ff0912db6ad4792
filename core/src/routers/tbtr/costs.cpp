// Cost rows of trip-based matrix passes: winner chains walked back through
// the pass's segments to their seeds.
#include "pelmor_core/routers/tbtr/costs.hpp"

#include <utility>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/common/time.hpp"

namespace pelmor_core::routers::tbtr::costs {

namespace {

using common::footpath_metres;
using common::RiddenLeg;
using engine::Segment;
using engine::SegmentOrigin;
using matrix::Winner;
using timetable::PatternIdx;
using timetable::TripIdx;
using view::ViewTrip;

// Returns the access walk recorded for `stop`, or zero when no map is given or the stop has no
// entry, so a seed missing from the map adds no access distance.
double access_metres(const AccessMetres* access, StopIdx stop) {
  if (!access) return 0.0;
  const auto it = access->find(stop);
  return it == access->end() ? 0.0 : it->second;
}

// The stop at `position` of the pattern ridden by `segment`.
StopIdx stop_on(const TbtrEngine& e, const Segment& segment, std::uint16_t position) {
  // Finds the pattern through the view's line of the trip rather than the timetable's trip
  // pattern; both must index the same stop sequence for the position check to hold.
  const view::DayView& v = e.view();
  check_invariant(segment.trip < v.trip_count(), "cost reconstruction hit a trip outside the view");
  const auto stops = e.timetable().stops_of(v.line_pattern[v.trip_line[ViewTrip(segment.trip)]]);
  check_invariant(position < stops.size(), "cost reconstruction hit a position outside the pattern");
  return stops[position];
}

}  // namespace

// Walks the winner of (target, slot) back through the pass's segments, one ridden leg per segment,
// adding each footpath between legs and the seed's access walk, then hands the totals to
// finish_cost_row.
CostRow matrix_cost_row(const TbtrEngine& e, const MatrixState& st, StopIdx target, std::size_t slot,
                        const CostInputs& inputs, const AccessMetres* access) {
  const timetable::Timetable& tt = e.timetable();
  const view::DayView& v = e.view();
  // Callers must pass a stop of the timetable and a slot the state holds.
  check_invariant(target.value < tt.stop_count && slot < st.slots(), "cost reconstruction outside the state");
  const Winner& winner = st.winner(target, slot);
  RideCosts rides;
  double walk = 0.0;
  StopIdx alight_stop = target;
  switch (winner.kind) {
    case Winner::Kind::Unreached:
      // An unreached target has no chain to cost, so callers ask only for reached targets.
      invariant_failed("cost reconstruction hit an unreached winner");
    case Winner::Kind::Access:
      // Reached by the access walk alone: no rides, and the target itself is the access stop.
      return finish_cost_row(target, target, access_metres(access, target), std::move(rides), inputs);
    case Winner::Kind::Ride:
      break;
    case Winner::Kind::Walked:
      // For a walked winner `b` is the stop the last ride alighted at; the footpath from there to
      // the target is the final walk.
      alight_stop = StopIdx(winner.b);
      walk = footpath_metres(e.footpaths(), alight_stop, target);
      break;
  }
  // `a` indexes the last ridden segment and `position` its alighting position on that trip's
  // pattern.
  std::uint32_t index = winner.a;
  std::uint16_t alight = winner.position;
  for (;;) {
    check_invariant(index < st.segments.size(), "cost reconstruction hit a segment outside the pass");
    const Segment& segment = st.segments[index];
    check_invariant(segment.trip < v.trip_count(), "cost reconstruction hit a trip outside the view");
    const TripIdx trip = v.trips[ViewTrip(segment.trip)];
    const PatternIdx pattern = tt.trip_pattern[trip];
    const auto stops = tt.stops_of(pattern);
    check_invariant(segment.position < stops.size() && alight < stops.size(),
                    "cost reconstruction hit a position outside the pattern");
    const StopIdx board_stop = stops[segment.position];
    const std::uint32_t shift = v.line_shift[v.trip_line[ViewTrip(segment.trip)]];
    // Stop times are shifted into view time by the line's shift, floored at zero; e.g. a departure
    // of 90000 with a shift of 86400 gives 3600.
    const std::uint32_t departure = common::saturating_sub(tt.stop_time(pattern, trip, segment.position).departure, shift);
    // Legs are added last ride first, since the walk runs backwards from the target.
    rides.add(inputs, RiddenLeg{trip, segment.position, alight},
              fares::FareLeg{tt.pattern_tag[pattern].value, board_stop, alight_stop, departure});

    if (segment.origin.kind == SegmentOrigin::Kind::Chained) {
      const std::uint32_t parent = segment.origin.parent();
      // Parents always sit at lower indices, so the index falls on every step and the loop ends.
      check_invariant(parent < index, "cost reconstruction hit a segment chained to a later one");
      const std::uint16_t leave = segment.origin.parent_position;
      const StopIdx parent_stop = stop_on(e, st.segments[parent], leave);
      // A transfer at the same stop costs no walk; otherwise the footpath from the parent's
      // alighting stop to this boarding stop is added.
      if (parent_stop != board_stop) walk += footpath_metres(e.footpaths(), parent_stop, board_stop);
      index = parent;
      alight = leave;
      alight_stop = parent_stop;
      continue;
    }
    // An unchained segment was seeded at a stop, possibly one footpath away from where it boarded.
    const StopIdx seed = segment.origin.stop();
    if (seed != board_stop) walk += footpath_metres(e.footpaths(), seed, board_stop);
    walk += access_metres(access, seed);
    return finish_cost_row(target, seed, walk, std::move(rides), inputs);
  }
}

// Consumes `rides`: finish_into is called on an rvalue, so the caller's RideCosts must not be used
// afterwards.
CostRow finish_cost_row(StopIdx target, StopIdx access_stop, double walk_distance, RideCosts&& rides,
                        const CostInputs& inputs) {
  CostRow row;
  row.to = target.value;
  row.access_stop = access_stop.value;
  row.walk_distance = walk_distance;
  std::move(rides).finish_into(row, inputs);
  return row;
}

}  // namespace pelmor_core::routers::tbtr::costs
