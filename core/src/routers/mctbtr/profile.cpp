// The one-pair McTBTR profile with its max_slower bounds and filter, and the
// journeys rebuilt from destination arrivals over the chain of segments.
#include <algorithm>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/common/time.hpp"
#include "pelmor_core/routers/mc/bounds.hpp"
#include "pelmor_core/routers/mc/frontier_support.hpp"
#include "pelmor_core/routers/mctbtr/engine.hpp"

namespace pelmor_core::routers::mctbtr::engine {

using common::saturating_add;
using common::UNREACHED;
using journey::Leg;
using tbtr::view::ViewTrip;
using timetable::StopIdx;

// Runs one pass per departure to the request's egress stops and turns each destination arrival
// into a journey. When max_slower is set, the passes are bounded, and arrivals more than
// max_slower after the fastest arrival of their own pass are dropped. The result is sorted.
std::vector<Journey> McTbtrEngine::profile(const Request& request, std::span<const std::uint32_t> departures,
                                           std::optional<std::uint32_t> max_slower, double bucket,
                                           const PolicyLabels* policy) const {
  // Bounds and the slower filter are built only for requests without a street policy.
  check_invariant(!(policy && max_slower), "max_slower is unsupported beside a street policy");
  stats::SearchStats stats;
  std::vector<std::vector<std::uint32_t>> bounds;
  // Indexed like departures, and filled only when max_slower is set.
  std::vector<std::uint32_t> fastest;  // per departure: the earliest arrival at the destination
  if (max_slower) {
    const auto earliest =
        mc::bounds::resolved_bounds(view_, *timetable_, *transfers_, factors_, request, departures);
    bounds.resize(earliest.size());
    for (std::size_t i = 0; i < earliest.size(); ++i) {
      std::uint32_t d = UNREACHED;
      // The fastest arrival is the minimum over the egress stops of their earliest arrival plus
      // the egress walk, or UNREACHED if none is reached.
      for (const auto& [stop, seconds] : request.egress) d = std::min(d, saturating_add(earliest[i][stop.value], seconds));
      fastest.push_back(d);
      mc::bounds::fill_pass_bounds(earliest[i], d, *max_slower, bounds[i]);
    }
  }
  // Stats are local and discarded, and no frontier or least-emissions sinks are used here.
  const PassOutput out = passes(request, departures, bounds, bucket, nullptr, nullptr, stats, policy);
  std::vector<Journey> journeys;
  for (const Arrived& a : out.destination) {
    if (max_slower) {
      const std::size_t pass = mc::frontier_support::pass_of(departures, a.departure,
                                                             "every destination entry comes from a pass departure");
      // Example: fastest 30000 and max_slower 900 keep an arrival at 30900 and drop one at 30901.
      if (a.arrival > saturating_add(fastest[pass], *max_slower)) continue;
    }
    journeys.push_back(assemble(out.segments, a));
  }
  mc::frontier_support::sort_journeys(journeys);
  return journeys;
}

// Legs are pushed from the destination backward, following parent links from the arrival's segment
// to its access segment, and reversed at the end.
Journey McTbtrEngine::assemble(std::span<const Segment> segments, const Arrived& a) const {
  const tbtr::lines::LineTable& lt = lines_;
  std::vector<Leg> legs;
  // With no ride, the access and egress legs share the same stop: access runs from the departure
  // to the departure plus the walk, and egress runs from there to the arrival.
  if (a.segment == scan::NONE) {  // walked from an access stop: a.walk holds the access walk
    check_invariant(a.walk.has_value(), "an arrival without a ride names its access walk");
    const std::uint32_t at = saturating_add(a.departure, a.walk->seconds);
    legs.push_back(Leg::Access{StopIdx(a.walk->stop), a.departure, at});
    legs.push_back(Leg::Egress{StopIdx(a.walk->stop), at, a.arrival});
    return Journey{std::move(legs), a.departure, a.arrival};
  }
  std::uint32_t m = a.segment;
  std::uint16_t j = a.position;
  check_invariant(m < segments.size(), "segment outside the segment list");
  {
    const ViewTrip v(segments[m].trip);
    const tbtr::lines::LineInfo& line = lt.lines[view_.trip_line[v]];
    const StopIdx x = lt.line_stops(line)[j];
    // tau is the arrival at the alighting stop, made relative to the day through the line's shift.
    const std::uint32_t tau = lt.trip_times(v)[j].arrival - line.shift;
    if (a.walk) {
      const std::uint32_t walked = saturating_add(tau, a.walk->seconds);
      // Egress is pushed before the transfer from x to the walk stop because the list is reversed
      // later.
      legs.push_back(Leg::Egress{StopIdx(a.walk->stop), walked, a.arrival});
      legs.push_back(Leg::Transfer{x, StopIdx(a.walk->stop), tau, walked});
    } else {
      legs.push_back(Leg::Egress{x, tau, a.arrival});
    }
  }
  while (true) {
    check_invariant(m < segments.size(), "segment outside the segment list");
    const Segment& seg = segments[m];
    const ViewTrip v(seg.trip);
    const tbtr::lines::LineInfo& line = lt.lines[view_.trip_line[v]];
    const StopIdx* stops = lt.line_stops(line);
    const timetable::StopTime* times = lt.trip_times(v);
    const std::uint16_t p = seg.position;
    // The ride from boarding position p to alighting position j, with stop times made relative to
    // the day through the line's shift.
    legs.push_back(Leg::Transit{p, j, view_.trips[v], stops[p], stops[j], times[p].departure - line.shift,
                                times[j].arrival - line.shift});
    if (const auto* access = std::get_if<scan::Access>(&seg.origin)) {
      // The access walk reaches the boarding stop from this segment's departure time.
      legs.push_back(Leg::Access{StopIdx(access->stop), seg.departure,
                                 saturating_add(seg.departure, access->seconds)});
      break;
    }
    std::uint32_t parent;
    std::uint16_t parent_position;
    std::optional<std::uint32_t> walked;
    // A Transfer origin carries no walking time, while a Walk origin carries its own seconds.
    if (const auto* t = std::get_if<scan::Transfer>(&seg.origin)) {
      parent = t->parent;
      parent_position = t->parent_position;
    } else {
      const auto& w = std::get<scan::Walk>(seg.origin);
      parent = w.parent;
      parent_position = w.parent_position;
      walked = w.seconds;
    }
    check_invariant(parent < segments.size(), "segment outside the segment list");
    const ViewTrip r(segments[parent].trip);
    const tbtr::lines::LineInfo& parent_line = lt.lines[view_.trip_line[r]];
    const StopIdx y = lt.line_stops(parent_line)[parent_position];
    if (y != stops[p]) {
      if (!walked) {
        walked = 0;
        // The seconds come from the listed footpath from y to the boarding stop, or stay 0 if none
        // is listed.
        for (const transfers::Transfer& e : transfers_->from_stop(y))
          if (e.to == stops[p]) {
            walked = e.seconds;
            break;
          }
      }
      // The transfer starts when the parent ride reaches y.
      const std::uint32_t departure = lt.trip_times(r)[parent_position].arrival - parent_line.shift;
      legs.push_back(Leg::Transfer{y, stops[p], departure, saturating_add(departure, *walked)});
    }
    m = parent;
    // The parent's alighting position becomes j for the next ride leg.
    j = parent_position;
  }
  // Restores travel order: access first, egress last.
  std::reverse(legs.begin(), legs.end());
  return Journey{std::move(legs), a.departure, a.arrival};
}

}  // namespace pelmor_core::routers::mctbtr::engine
