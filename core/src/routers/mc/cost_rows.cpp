// Aggregating multi-criteria label chains into cost rows.
#include "pelmor_core/routers/mc/cost_rows.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/common/time.hpp"

namespace pelmor_core::routers::mc::cost_rows {

using search::Label;
using tbtr::view::ViewTrip;
using timetable::StopIdx;

// Legs come in newest first: geometry is built by iterating ridden legs in reverse and fare legs
// are reversed in place, so both follow travel order. Geometry is built only when geometries is
// set and a leg source exists; without fares the fare is NaN.
void finish_row(CostRow& row, const CostInputs& costing, std::span<const RiddenLeg> ridden_backwards,
                std::vector<fares::FareLeg> fare_legs_backwards) {
  if (costing.geometries && costing.leg_geometry) {
    std::vector<std::vector<geometry::Point>> lines;
    lines.reserve(ridden_backwards.size());
    for (auto it = ridden_backwards.rbegin(); it != ridden_backwards.rend(); ++it)
      lines.push_back(costing.leg_geometry->leg_coordinates(it->trip, it->board, it->alight));
    row.geometry = geometry::wkb_multi_line_string(lines);
  }
  if (costing.fares) {
    std::reverse(fare_legs_backwards.begin(), fare_legs_backwards.end());
    row.fare = costing.fares->price(fare_legs_backwards);
  } else {
    row.fare = std::numeric_limits<double>::quiet_NaN();
  }
}

// Follows the parent chain from the destination label back to its access label, summing walked
// metres, transit distance and rides, and collecting ridden and fare legs for finish_row.
CostRow cost_row(const search::Search& search, const CostInputs& costing, const destinations::MatrixBest& best,
                 std::uint32_t to, AccessMeters access_meters) {
  const auto labels = search.labels();
  const search::Context& c = search.context();
  check_invariant(best.label < labels.size(), "destination label out of range");
  check_invariant(costing.trip_geometry != nullptr, "cost rows need trip distances");
  CostRow row;
  row.to = to;
  row.egress_stop = labels[best.label].stop;
  row.travel_time = best.travel;
  row.emissions = best.grams;
  // best.meters holds the egress walk; each footpath met on the chain and the access walk are
  // added to it.
  double walked = best.meters;
  std::vector<RiddenLeg> ridden;
  std::vector<fares::FareLeg> fare_legs;
  const Label* l = &labels[best.label];
  while (l->link != Label::Link::Access) {
    check_invariant(l->parent < labels.size(), "parent label out of range");
    const Label& parent = labels[l->parent];
    if (l->link == Label::Link::Footpath) {
      // A footpath's metres come from the first transfer out of the parent stop that lands on this
      // stop; if none matches, nothing is added.
      for (const transfers::Transfer& e : c.transfers->from_stop(StopIdx(parent.stop)))
        if (e.to.value == l->stop) {
          walked += e.meters;
          break;
        }
    } else {
      // A ride label keeps its view trip in trip_or_seconds.
      const ViewTrip v(l->trip_or_seconds);
      const timetable::TripIdx trip = c.view->trips[v];
      row.transit_distance += double(costing.trip_geometry->leg_distance(trip, l->board, l->alight));
      ++row.rides;
      if (costing.geometries) ridden.push_back(RiddenLeg{trip, l->board, l->alight});
      if (costing.fares) {
        const tbtr::lines::LineInfo& line = c.lines.lines[c.view->trip_line[v]];
        const StopIdx* stops = c.lines.line_stops(line);
        // Saturating subtraction yields zero instead of wrapping when the shift exceeds the
        // departure.
        const std::uint32_t departure = common::saturating_sub(c.lines.trip_times(v)[l->board].departure, line.shift);
        const timetable::PatternIdx pattern = c.view->line_pattern[c.view->trip_line[v]];
        fare_legs.push_back(fares::FareLeg{c.timetable->pattern_tag[pattern].value, stops[l->board],
                                           stops[l->alight], departure});
      }
    }
    l = &parent;
  }
  // The loop stops on the access label, so its stop is where the journey entered the network.
  row.access_stop = l->stop;
  const auto access = std::find_if(access_meters.begin(), access_meters.end(),
                                   [&](const auto& entry) { return entry.first.value == l->stop; });
  // Only the first access entry for that stop counts; a stop without one adds no access metres.
  if (access != access_meters.end()) walked += access->second;
  row.walk_distance = walked;
  finish_row(row, costing, ridden, std::move(fare_legs));
  return row;
}

}  // namespace pelmor_core::routers::mc::cost_rows
