#pragma once
// The shortcut search from one station representative: the walk from the
// source, its departure groups, and the two-ride search that keeps the
// intermediate walks some journey needs to be strictly earliest.
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pelmor_core/routers/tbtr/view.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::ultra {

using routers::tbtr::view::DayView;
using timetable::StopIdx;
using timetable::Timetable;
using transfers::Transfers;

// A walk between two rides that a journey needs: from the stop where the
// first ride is left to the stop where the second is boarded.
struct Shortcut {
  StopIdx from;
  StopIdx to;
  std::uint32_t seconds = 0;  // shortest walking time between the two stops
  double meters = 0.0;        // along the walking path the search settled
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// A boarding of a departure group: a line of the view and a stop position on
// its pattern.
struct Boarding {
  std::uint32_t line = 0;
  std::uint16_t position = 0;
  friend auto operator<=>(const Boarding&, const Boarding&) = default;
};

// One departure time of a source's station and the boardings that serve it.
struct Departure {
  std::vector<Boarding> boardings;  // sorted, no duplicates
  std::uint32_t time = 0;
  friend bool operator==(const Departure&, const Departure&) = default;
};

// Walking seconds from `source` to every stop over the chained walking edges
// (no bound), 4294967295 where unreachable, written into `dist` (one entry per
// stop); `heap` is scratch kept between calls.
void walk_into(const Transfers& walking, StopIdx source, std::vector<std::uint32_t>& dist,
               std::vector<std::uint64_t>& heap);

// The departure groups of one source, filled in place by collect_departures
// and kept by a search from source to source with the storage of the groups'
// boardings.
struct DepartureGroups {
  // A boarding, or a marker of a source-station departure, at source time `time`.
  struct Entry {
    std::uint32_t time = 0;
    bool marker = false;
    Boarding boarding;
  };
  std::vector<Entry> entries;     // scratch of the collection
  std::vector<Departure> groups;  // the first `count` are the groups, the others spare
  std::size_t count = 0;

  std::span<const Departure> collected() const { return {groups.data(), count}; }
};

// The departure groups of `source`, latest first: one per distinct time in
// [min_departure, max_departure] at which a trip leaves a stop of its station
// where riders may board it, holding every boarding (only where riders may
// board) whose source time lies from it up to the next later group's time.
// They replace what `out` held.
void collect_departures(const DayView& view, const Timetable& timetable, std::span<const std::uint32_t> walk,
                        StopIdx source, std::span<const StopIdx> station, std::uint32_t min_departure,
                        std::uint32_t max_departure, DepartureGroups& out);

// The reusable state of one worker: per-stop arrays sized once, refilled for
// every departure group.  The inputs are borrowed for its whole life.
class Search {
 public:
  Search(const DayView& view, const Timetable& timetable, const Transfers& walking, std::span<const StopIdx> station,
         std::uint32_t stop_count);

  // The shortcuts needed by journeys from `source`'s station, in the order
  // found, no pair twice; empty for a stop that is not its station's
  // representative.
  std::vector<Shortcut> run(StopIdx source, std::uint32_t min_departure, std::uint32_t max_departure);

 private:
  void reset_group(std::uint32_t tau);
  void first_ride(const Departure& group);
  void transfer_phase();
  void second_ride();
  void final_phase();
  void emit(StopIdx o);
  // Scans the trip of `line` boardable at `position` from `time` (none where
  // riders may not board there); calls `arrive(stop, arrival)` at each later
  // position where riders may alight.
  template <class Arrive>
  void ride(std::uint32_t line, std::uint16_t position, std::uint32_t time, Arrive&& arrive) const;
  bool found(StopIdx from, StopIdx to) const;
  // p's one-ride label is a candidate that walked to p along a pair not yet emitted.
  bool walked_candidate(StopIdx p) const;
  bool pending_flag(StopIdx s) const;
  void touch(StopIdx s) {
    if (is_dirty_[s.value]) return;
    is_dirty_[s.value] = 1;
    dirty_.push_back(s);
  }
  void drop_pending(StopIdx s);

  const DayView* view_;
  const Timetable* timetable_;
  const Transfers* walking_;
  std::span<const StopIdx> station_;
  std::uint32_t stop_count_;
  bool any_restricted_;  // some pattern forbids boarding or alighting somewhere
  StopIdx source_;
  std::uint32_t tau_ = 0;  // the current group's departure time

  std::vector<std::uint32_t> walk_;
  std::vector<StopIdx> walkable_;  // stops the source reaches on foot
  DepartureGroups departures_;     // of the current source
  // Stops whose labels a group changed beyond their initial walk: the next
  // group resets only these and the walkable stops.
  std::vector<StopIdx> dirty_;
  std::vector<std::uint8_t> is_dirty_;
  std::vector<Shortcut> shortcuts_;
  std::vector<std::uint32_t> one_ride_, best_;
  std::vector<std::uint8_t> via_flag_;
  std::vector<StopIdx> via_stop_;
  std::vector<double> walk_meters_;
  std::vector<std::uint8_t> boarded_flag_;
  std::vector<StopIdx> boarded_stop_;
  std::vector<StopIdx> touched_, settled_;
  std::vector<std::uint64_t> heap_;  // (time << 32 | stop), smallest first
  std::unordered_set<std::uint64_t> found_;
  // pending[to] kept as a member count per boarding stop; an emitted stop
  // clears its whole set at once through `served_`.
  std::vector<std::uint32_t> pending_count_;
  std::vector<std::uint8_t> served_;
  std::vector<StopIdx> pending_stops_;
  std::uint32_t pending_sets_ = 0;
};

}  // namespace pelmor_core::routers::ultra
