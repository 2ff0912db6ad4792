// Following label chains back to their access label to rebuild journeys.
#include "pelmor_core/routers/mc/journeys.hpp"

#include <algorithm>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/common/time.hpp"

namespace pelmor_core::routers::mc::journeys {

using journey::Leg;
using search::Label;
using tbtr::view::ViewTrip;
using timetable::StopIdx;

// Builds legs from the destination backwards, egress first, then one leg per ride or footpath
// label, then access, and reverses them into travel order. The egress leg runs from the egress
// stop label's arrival to the destination arrival.
journey::Journey assemble(const search::Search& search, const destinations::Arrived& arrived) {
  const auto labels = search.labels();
  const search::Context& c = search.context();
  check_invariant(arrived.label < labels.size(), "destination label out of range");
  std::vector<Leg> legs;
  const Label* l = &labels[arrived.label];
  legs.push_back(Leg::Egress{StopIdx(l->stop), l->arrival, arrived.arrival});
  while (l->link != Label::Link::Access) {
    check_invariant(l->parent < labels.size(), "parent label out of range");
    const Label& parent = labels[l->parent];
    if (l->link == Label::Link::Ride) {
      const ViewTrip v(l->trip_or_seconds);
      const timetable::TripIdx trip = c.view->trips[v];
      const tbtr::lines::LineInfo& line = c.lines.lines[c.view->trip_line[v]];
      const StopIdx* stops = c.lines.line_stops(line);
      const timetable::StopTime* times = c.lines.trip_times(v);
      // Board and alight times are the trip's stop times less the line's shift, the same clock the
      // labels use.
      legs.push_back(Leg::Transit{l->board, l->alight, trip, stops[l->board], stops[l->alight],
                                  times[l->board].departure - line.shift, times[l->alight].arrival - line.shift});
    } else {
      // A footpath label holds its walking seconds in trip_or_seconds; the walk starts at the
      // parent's arrival.
      legs.push_back(Leg::Transfer{StopIdx(parent.stop), StopIdx(l->stop), parent.arrival,
                                   common::saturating_add(parent.arrival, l->trip_or_seconds)});
    }
    l = &parent;
  }
  // Access runs from the pass departure to the arrival of the label at the access stop.
  legs.push_back(Leg::Access{StopIdx(l->stop), arrived.departure, l->arrival});
  std::reverse(legs.begin(), legs.end());
  return journey::Journey{std::move(legs), arrived.departure, arrived.arrival};
}

}  // namespace pelmor_core::routers::mc::journeys
