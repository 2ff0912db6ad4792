#pragma once
// The exhaustive Pareto oracle: the exact (arrival, grams) Pareto set between
// access and egress stops at one departure, found by riding every boardable
// trip from every label, with no emission buckets, bounds or pruning beyond
// exact dominance.  It checks the multi-criteria routers on sampled pairs.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "pelmor_core/geometry.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::mc::oracle {

using router::StopOffset;

// A label of one stop: arrival (seconds of the service date) and grams CO2e.
struct Label {
  std::uint32_t arrival = 0;
  double grams = 0.0;
  friend bool operator==(const Label&, const Label&) = default;
};

// Labels of which none dominates another; (a, g) dominates (a', g') when
// a <= a' and g <= g'.
template <class Entry>
struct ParetoBag {
  std::vector<Entry> entries;

  // Refused (false) when an entry dominates `e` or equals it; otherwise every
  // entry `e` dominates goes (the rest keep their order) and `e` is appended.
  bool insert(const Entry& e) {
    for (const Entry& o : entries)
      if (o.arrival <= e.arrival && o.grams <= e.grams) return false;
    std::erase_if(entries, [&](const Entry& o) { return e.arrival <= o.arrival && e.grams <= o.grams; });
    entries.push_back(e);
    return true;
  }
  bool empty() const { return entries.empty(); }
};

using Bag = ParetoBag<Label>;

// One point of the exact frontier.
struct ParetoPoint {
  std::uint32_t arrival = 0;  // seconds of the service date, egress included
  double grams = 0.0;         // rounded to the microgram
  std::uint32_t rides = 0;    // the fewest rides that reach the point
  friend bool operator==(const ParetoPoint&, const ParetoPoint&) = default;
};

// Grams rounded to the microgram, halves away from zero.
double round_to_microgram(double grams);

// The exact Pareto set of (arrival, grams) from the access entries at
// `departure` to the egress entries, with at most `max_transfers` + 1 rides,
// sorted by arrival, then grams.  Only journeys with at least one ride count;
// the first ride boards at an access stop, a ride boards only where its
// pattern lets riders board and is left only where it lets them alight, and
// one footpath may follow each ride.  `factors` holds grams per
// passenger-kilometre per timetable trip (trips whose factor is not finite
// are never ridden); the trip distances must cover every boarded trip.
std::vector<ParetoPoint> pareto_oracle(const tbtr::view::DayView& view, const timetable::Timetable& timetable,
                                       const transfers::Transfers& footpaths, const geometry::TripGeometry& distances,
                                       std::span<const double> factors, std::uint32_t departure,
                                       std::span<const StopOffset> access, std::span<const StopOffset> egress,
                                       std::uint8_t max_transfers);

}  // namespace pelmor_core::routers::mc::oracle
