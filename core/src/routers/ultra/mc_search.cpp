// The emissions-aware shortcut search from one station representative.
#include "pelmor_core/routers/ultra/mc_search.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "pelmor_core/routers/common/time.hpp"
#include "pelmor_core/routers/tbtr/set.hpp"

namespace pelmor_core::routers::mcultra {

namespace {

constexpr std::uint32_t kUnreached = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kNoTrip = std::numeric_limits<std::uint32_t>::max();

using common::saturating_add;
using routers::tbtr::view::ViewTrip;

template <class Label>
void queue_push(std::vector<Queued<Label>>& queue, const Label& label, StopIdx stop) {
  queue.push_back(Queued<Label>{label, stop});
  // The heap order is pops_later, so front() is always the next label to pop.
  std::push_heap(queue.begin(), queue.end(), pops_later<Label>);
}

template <class Label>
Queued<Label> queue_pop(std::vector<Queued<Label>>& queue) {
  std::pop_heap(queue.begin(), queue.end(), pops_later<Label>);
  Queued<Label> top = queue.back();
  queue.pop_back();
  return top;
}

}  // namespace

double ride_grams(float meters, double factor) {
  // Converts meters to kilometres times the factor, rounded to six decimals so equal sums compare
  // bit for bit in final_phase: 1500 m at factor 80 gives 120.0.
  return std::round(double(meters) / 1000.0 * factor * 1000000.0) / 1000000.0;
}

double ride_grams(float meters, double factor, double before) {
  // Adds the grams already carried before rounding, so each ride rounds its running total once.
  return std::round((double(meters) / 1000.0 * factor + before) * 1000000.0) / 1000000.0;
}

Search::Search(const DayView& view, const Timetable& timetable, const Transfers& walking, const TripGeometry& geometry,
               std::span<const double> factors, std::span<const StopIdx> station, std::uint32_t stop_count)
    : view_(&view),
      timetable_(&timetable),
      walking_(&walking),
      geometry_(&geometry),
      factors_(factors),
      station_(station),
      stop_count_(stop_count),
      any_restricted_(timetable.any_restricted()),
      walk_(stop_count, kUnreached),
      initial_(stop_count, kUnreached),
      one_ride_sets_(stop_count),
      best_sets_(stop_count),
      is_dirty_(stop_count, 0),
      is_touched_(stop_count, 0),
      is_settled_(stop_count, 0) {
  touched_.reserve(stop_count);
  taken_.reserve(stop_count);
  settled_.reserve(stop_count);
  first_finite_.assign(view.trip_count(), kNoTrip);
  next_cleaner_.assign(view.trip_count(), kNoTrip);
  // Walks each line's trips from last to first with a monotonic stack. next_cleaner_ links a trip
  // to the nearest later finite trip with a strictly smaller factor, and first_finite_ gives the
  // first finite trip at or after each trip. With factors 5, inf, 3, 4, 2 the chain from trip 0 is
  // 0, 2, 4. Trips with a non-finite factor are never ridden.
  std::vector<std::uint32_t> cleaner;  // later finite trips, each strictly cleaner than the one below it
  for (std::uint32_t l = 0; l < view.line_count(); ++l) {
    cleaner.clear();
    std::uint32_t finite = kNoTrip;
    for (std::uint32_t v = view.line_offsets[l + 1]; v-- > view.line_offsets[l];) {
      const double f = factors_[view.trips[ViewTrip(v)].value];
      if (std::isfinite(f)) {
        while (!cleaner.empty() && !(factors_[view.trips[ViewTrip(cleaner.back())].value] < f)) cleaner.pop_back();
        next_cleaner_[v] = cleaner.empty() ? kNoTrip : cleaner.back();
        cleaner.push_back(v);
        finite = v;
      }
      first_finite_[v] = finite;
    }
  }
}

std::vector<Shortcut> Search::run(StopIdx source, std::uint32_t min_departure, std::uint32_t max_departure) {
  // Only a station's representative (its own station entry) searches; any other source yields no
  // shortcuts.
  if (station_[source.value] != source) return {};
  source_ = source;
  ultra::walk_into(*walking_, source, walk_, heap_);
  // The previous source's walking labels go with the other dirty stops.
  for (const StopIdx s : walkable_) {
    initial_[s.value] = kUnreached;
    mark(s);
  }
  walkable_.clear();
  for (std::uint32_t s = 0; s < stop_count_; ++s)
    if (walk_[s] != kUnreached) walkable_.push_back(StopIdx(s));
  // found_ dedupes (from, to) pairs within one source; the merge across sources happens elsewhere.
  found_.clear();
  shortcuts_.clear();
  ultra::collect_departures(*view_, *timetable_, walk_, source, station_, min_departure, max_departure,
                            departures_);
  for (const ultra::Departure& group : departures_.collected()) {
    reset_group(group.time);
    first_ride(group);
    transfer_phase();
    // Without a candidate that walked along a pair not yet emitted, the
    // second ride and its walks can emit nothing.
    if (!any_walked_candidate()) continue;
    second_ride();
    final_phase();
  }
  return std::exchange(shortcuts_, {});
}

// Each departure group starts from empty sets. Every walkable stop is seeded with a non-candidate
// label at tau plus its walk time, and that label starts its own walk.
void Search::reset_group(std::uint32_t tau) {
  for (const StopIdx s : dirty_) {
    one_ride_sets_[s.value].clear();
    best_sets_[s.value].clear();
    is_dirty_[s.value] = 0;
  }
  dirty_.clear();
  for (const StopIdx s : settled_) is_settled_[s.value] = 0;
  // Only clears touched flags; the returned list is discarded.
  take_touched();
  settled_.clear();
  for (const StopIdx s : walkable_) {
    const std::uint32_t t = saturating_add(tau, walk_[s.value]);
    initial_[s.value] = t;
    mark(s);
    one_ride_sets_[s.value].push_back(OneLabel{0, s, 0.0, 0.0, t, t});
    best_sets_[s.value].push_back(TwoLabel{0, 0.0, s, s, 0, 0.0, t});
  }
}

template <class Arrive>
void Search::ride(std::uint32_t line, std::uint16_t position, std::uint32_t time, Arrive&& arrive) const {
  // A null first means no trip on the line is boardable at that time.
  const auto first = routers::tbtr::set::earliest_boardable(*view_, *timetable_, line, position, time);
  if (!first) return;
  const timetable::PatternIdx pattern = view_->line_pattern[line];
  const bool restricted = any_restricted_ && timetable_->restricted(pattern);
  if (restricted && !timetable_->may_board(pattern, position)) return;
  const auto stops = timetable_->stops_of(pattern);
  const std::uint32_t shift = view_->line_shift[line];
  // Only a trip cleaner than every earlier one kept is worth riding.
  for (std::uint32_t v = first_finite_[first->value]; v != kNoTrip; v = next_cleaner_[v]) {
    const timetable::TripIdx trip = view_->trips[ViewTrip(v)];
    const double factor = factors_[trip.value];
    const std::span<const float> at = geometry_->distances_of(trip);
    const auto reach = [&](std::uint32_t k) {
      const std::uint32_t stored = timetable_->stop_time(pattern, trip, k).arrival;
      // Arrival is on the view's clock, with the line's shift removed and clamped at 0. Meters are
      // measured from the boarding position.
      arrive(stops[k], stored >= shift ? stored - shift : 0, at[k] - at[position], factor);
    };
    if (!restricted) {
      for (std::uint32_t k = std::uint32_t(position) + 1; k < stops.size(); ++k) reach(k);
      continue;
    }
    for (std::uint32_t k = std::uint32_t(position) + 1; k < stops.size(); ++k)
      if (timetable_->may_alight(pattern, k)) reach(k);  // elsewhere ridden through
  }
}

void Search::first_ride(const ultra::Departure& group) {
  for (const ultra::Boarding& b : group.boardings) {
    const StopIdx stop = timetable_->stops_of(view_->line_pattern[b.line])[b.position];
    if (initial_[stop.value] == kUnreached) continue;
    // Only a ride boarded inside the source's station can lead to a shortcut, so only those labels
    // are candidates.
    const std::uint32_t candidate = station_[stop.value] == source_ ? 1 : 0;
    ride(b.line, b.position, initial_[stop.value], [&](StopIdx y, std::uint32_t x, float meters, double factor) {
      const double g = ride_grams(meters, factor);
      // A label starts its walk at the alighting stop y, at arrival x. Only a label its set
      // accepts is marked, touched and mirrored into best_sets_ as a non-candidate.
      if (!offer(one_ride_sets_[y.value], OneLabel{candidate, y, g, 0.0, x, x})) return;
      mark(y);
      touch(y);
      offer(best_sets_[y.value], TwoLabel{0, 0.0, y, y, 0, g, x});
    });
  }
}

void Search::transfer_phase() {
  one_queue_.clear();
  std::size_t open = 0;  // queued candidates
  for (const StopIdx y : take_touched())
    for (OneLabel& label : one_ride_sets_[y.value]) {
      // Reset in place because meters measure only the walk after the first ride.
      label.meters = 0.0;
      queue_push(one_queue_, label, y);
      open += label.candidate;
    }
  // Stops once no candidate is queued; non-candidate labels alone cannot produce a shortcut.
  while (open > 0 && !one_queue_.empty()) {
    const auto [label, p] = queue_pop(one_queue_);
    if (!is_settled_[p.value]) {
      is_settled_[p.value] = 1;
      settled_.push_back(p);
    }
    open -= label.candidate;
    // Expanded even when a later label has pushed it out of its set.
    for (const transfers::Transfer& e : walking_->from_stop(p)) {
      // A walked label keeps walk_start and walk_start_arrival, so they still name where and when
      // the first ride ended.
      OneLabel walked = label;
      walked.arrival = saturating_add(label.arrival, e.seconds);
      walked.meters = label.meters + e.meters;
      if (!offer(one_ride_sets_[e.to.value], walked)) continue;
      mark(e.to);
      queue_push(one_queue_, walked, e.to);
      open += walked.candidate;
      offer(best_sets_[e.to.value], TwoLabel{0, 0.0, e.to, e.to, 0, walked.grams, walked.arrival});
    }
  }
}

const std::vector<StopIdx>& Search::take_touched() {
  // Double-buffers the touched list. The sorted result stays valid only until the next call, and
  // sorting makes queue order independent of touch order.
  std::swap(touched_, taken_);
  touched_.clear();
  for (const StopIdx s : taken_) is_touched_[s.value] = 0;
  std::sort(taken_.begin(), taken_.end());
  return taken_;
}

bool Search::found(StopIdx from, StopIdx to) const {
  // Packs from into the high 32 bits and to into the low 32.
  return found_.contains((std::uint64_t(from.value) << 32) | to.value);
}

bool Search::any_walked_candidate() const {
  for (const StopIdx p : settled_)
    for (const OneLabel& label : one_ride_sets_[p.value])
      if (label.candidate == 1 && label.walk_start != p && !found(label.walk_start, p)) return true;
  return false;
}

void Search::second_ride() {
  for (const StopIdx p : settled_) {
    // The second ride offers only to best sets: p's one-ride set stands still.
    const std::vector<OneLabel>& labels = one_ride_sets_[p.value];
    for (const timetable::PatternStop& ps : timetable_->patterns_of(p)) {
      if (ps.position + 1 >= timetable_->pattern_stop_count(ps.pattern)) continue;
      const auto& lines = view_->pattern_lines[ps.pattern];
      for (const auto& line : {lines.date_line, lines.previous_line}) {
        if (!line) continue;
        for (const OneLabel& from : labels) {
          const std::uint32_t flag =
              from.candidate == 1 && from.walk_start != p && !found(from.walk_start, p) ? 1 : 0;
          // seconds is the walk from the first ride's alighting stop to p. It is kept only for
          // labels that may become shortcuts.
          const std::uint32_t seconds = flag ? from.arrival - from.walk_start_arrival : 0;
          ride(*line, static_cast<std::uint16_t>(ps.position), from.arrival,
               [&](StopIdx y, std::uint32_t x, float meters, double factor) {
                 // Grams accumulate on top of the first ride's grams.
                 const double g = ride_grams(meters, factor, from.grams);
                 if (!offer(best_sets_[y.value], TwoLabel{flag, from.meters, from.walk_start, p, seconds, g, x}))
                   return;
                 mark(y);
                 touch(y);
               });
        }
      }
    }
  }
}

void Search::final_phase() {
  two_queue_.clear();
  std::size_t open = 0;  // queued candidates
  for (const StopIdx y : take_touched())
    for (const TwoLabel& label : best_sets_[y.value]) {
      queue_push(two_queue_, label, y);
      open += label.candidate;
    }
  while (open > 0 && !two_queue_.empty()) {
    const auto [label, y] = queue_pop(two_queue_);
    if (label.candidate == 1) {
      --open;
      const auto& set = best_sets_[y.value];
      // Compared bitwise; ride_grams rounding keeps equal values identical.
      const auto grams = std::bit_cast<std::uint64_t>(label.grams);
      const bool standing = std::any_of(set.begin(), set.end(), [&](const TwoLabel& l) {
        return l.candidate == 1 && l.arrival == label.arrival && std::bit_cast<std::uint64_t>(l.grams) == grams;
      });
      // Beaten at y by the walk of another label: this journey needs nothing.
      if (!standing) continue;
      // Emits each pair once per source, even when several labels confirm it.
      if (found_.insert((std::uint64_t(label.from.value) << 32) | label.to.value).second)
        shortcuts_.push_back(Shortcut{label.from, label.to, label.seconds, label.meters});
    }
    for (const transfers::Transfer& e : walking_->from_stop(y)) {
      // Walks on from every popped label. A walked label keeps the candidate flag and the shortcut
      // data of the label it came from.
      TwoLabel walked = label;
      walked.arrival = saturating_add(label.arrival, e.seconds);
      if (!offer(best_sets_[e.to.value], walked)) continue;
      mark(e.to);
      queue_push(two_queue_, walked, e.to);
      open += walked.candidate;
    }
  }
}

}  // namespace pelmor_core::routers::mcultra
