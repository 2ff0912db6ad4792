#pragma once
// The emissions-aware shortcut search from one station representative: the
// ULTRA search's phases with Pareto sets of (arrival, grams) labels per stop,
// keeping the walks some journey needs for its own time-by-grams trade-off.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

#include "pelmor_core/geometry.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"
#include "pelmor_core/routers/ultra/search.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::mcultra {

using geometry::TripGeometry;
using routers::tbtr::view::DayView;
using routers::ultra::Shortcut;
using timetable::StopIdx;
using timetable::Timetable;
using transfers::Transfers;

// A label with at most one ride, including the walk after it.
struct OneLabel {
  std::uint32_t candidate = 0;  // 1: the first ride boarded at a stop of the source's station
  StopIdx walk_start;           // where the first ride was left and the walk began
  double grams = 0.0;
  double meters = 0.0;          // walked since walk_start
  std::uint32_t arrival = 0;
  std::uint32_t walk_start_arrival = 0;
};

// A label of any number of rides up to two.  The transfer fields (from, to,
// seconds, meters) mean something only on a candidate: a two-ride label whose
// walk between the rides still needs a shortcut.
struct TwoLabel {
  std::uint32_t candidate = 0;
  double meters = 0.0;  // of the transfer walk
  StopIdx from;         // where the first ride was left
  StopIdx to;           // where the second ride was boarded
  std::uint32_t seconds = 0;
  double grams = 0.0;
  std::uint32_t arrival = 0;
};

// Offers `label` to one stop's Pareto set; true when it is kept.  A label is
// refused when another weakly dominates it (no later, no more grams), except
// that a non-candidate replaces a candidate of exactly its arrival and grams;
// a kept label removes every label it weakly dominates and joins at the end.
template <class Label>
bool offer(std::vector<Label>& set, const Label& label) {
  for (const Label& p : set) {
    if (p.arrival > label.arrival || p.grams > label.grams) continue;
    const bool tie = p.arrival == label.arrival && p.grams == label.grams;
    if (label.candidate == 1 || !tie || p.candidate == 0) return false;
  }
  std::erase_if(set, [&](const Label& p) { return label.arrival <= p.arrival && label.grams <= p.grams; });
  set.push_back(label);
  return true;
}

// A label on a walking queue with the stop it stands at; the queue pops the
// smallest (arrival, grams bit pattern, stop) first.
template <class Label>
struct Queued {
  Label label;
  StopIdx stop;
};

template <class Label>
bool pops_later(const Queued<Label>& a, const Queued<Label>& b) {
  if (a.label.arrival != b.label.arrival) return a.label.arrival > b.label.arrival;
  const auto ga = std::bit_cast<std::uint64_t>(a.label.grams), gb = std::bit_cast<std::uint64_t>(b.label.grams);
  if (ga != gb) return ga > gb;
  return a.stop.value > b.stop.value;
}

// Grams of a first ride of `meters` on a trip of `factor` grams per
// passenger-kilometre, rounded to the microgram (halves away from zero).
double ride_grams(float meters, double factor);
// The same for a second ride, added to the `before` grams of its label
// before rounding.
double ride_grams(float meters, double factor, double before);

// The reusable state of one worker: per-stop label sets sized once and
// emptied for every departure group.  The inputs are borrowed for its life.
class Search {
 public:
  Search(const DayView& view, const Timetable& timetable, const Transfers& walking, const TripGeometry& geometry,
         std::span<const double> factors, std::span<const StopIdx> station, std::uint32_t stop_count);

  // The shortcuts needed by journeys from `source`'s station departing in
  // [min_departure, max_departure], in the order found, no pair twice; empty
  // for a stop that is not its station's representative.
  std::vector<Shortcut> run(StopIdx source, std::uint32_t min_departure, std::uint32_t max_departure);

 private:
  void reset_group(std::uint32_t tau);
  void first_ride(const ultra::Departure& group);
  void transfer_phase();
  bool any_walked_candidate() const;
  void second_ride();
  void final_phase();
  // Rides the cleaner chain of `line` boardable at `position` from `time`
  // (none where riders may not board there): calls `arrive(stop, arrival,
  // metres ridden, factor)` at each later position where riders may alight,
  // of each kept trip.
  template <class Arrive>
  void ride(std::uint32_t line, std::uint16_t position, std::uint32_t time, Arrive&& arrive) const;
  bool found(StopIdx from, StopIdx to) const;
  // Stops whose set gained a label in this ride round, each once.
  void touch(StopIdx s) {
    if (is_touched_[s.value]) return;
    is_touched_[s.value] = 1;
    touched_.push_back(s);
  }
  // The touched stops in ascending order, moved out; touching starts afresh.
  const std::vector<StopIdx>& take_touched();
  void mark(StopIdx s) {
    if (is_dirty_[s.value]) return;
    is_dirty_[s.value] = 1;
    dirty_.push_back(s);
  }

  const DayView* view_;
  const Timetable* timetable_;
  const Transfers* walking_;
  const TripGeometry* geometry_;
  std::span<const double> factors_;
  std::span<const StopIdx> station_;
  std::uint32_t stop_count_;
  bool any_restricted_;  // some pattern forbids boarding or alighting somewhere
  StopIdx source_;

  // Per view trip: the first trip at or after it on its line with a finite
  // factor, and the first later one whose finite factor is strictly lower;
  // kNoTrip where there is none.  A cleaner chain follows these links.
  std::vector<std::uint32_t> first_finite_, next_cleaner_;
  std::vector<std::uint32_t> walk_;
  std::vector<std::uint64_t> heap_;  // scratch of the walking search
  std::vector<StopIdx> walkable_;  // stops the source reaches on foot
  ultra::DepartureGroups departures_;  // of the current source
  std::vector<std::uint32_t> initial_;
  std::vector<std::vector<OneLabel>> one_ride_sets_;
  std::vector<std::vector<TwoLabel>> best_sets_;
  // Stops whose sets a group changed: the next group empties only these.
  std::vector<StopIdx> dirty_;
  std::vector<std::uint8_t> is_dirty_;
  std::vector<StopIdx> touched_, taken_, settled_;
  std::vector<std::uint8_t> is_touched_, is_settled_;
  std::vector<Queued<OneLabel>> one_queue_;
  std::vector<Queued<TwoLabel>> two_queue_;
  std::vector<Shortcut> shortcuts_;
  std::unordered_set<std::uint64_t> found_;
};

}  // namespace pelmor_core::routers::mcultra
