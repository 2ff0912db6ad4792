// The shortcut search from one station representative.
#include "pelmor_core/routers/ultra/search.hpp"

#include <algorithm>
#include <functional>
#include <limits>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/common/time.hpp"
#include "pelmor_core/routers/tbtr/set.hpp"

namespace pelmor_core::routers::ultra {

namespace {

constexpr std::uint32_t kUnreached = std::numeric_limits<std::uint32_t>::max();

using common::saturating_add;
using routers::tbtr::view::ViewTrip;

// Heap entries compare by time, then by stop index.
std::uint64_t entry(std::uint32_t time, StopIdx stop) { return (std::uint64_t(time) << 32) | stop.value; }

void heap_push(std::vector<std::uint64_t>& heap, std::uint32_t time, StopIdx stop) {
  heap.push_back(entry(time, stop));
  std::push_heap(heap.begin(), heap.end(), std::greater<>{});
}

std::pair<std::uint32_t, StopIdx> heap_pop(std::vector<std::uint64_t>& heap) {
  std::pop_heap(heap.begin(), heap.end(), std::greater<>{});
  const std::uint64_t e = heap.back();
  heap.pop_back();
  return {static_cast<std::uint32_t>(e >> 32), StopIdx(static_cast<std::uint32_t>(e))};
}

}  // namespace

void walk_into(const Transfers& walking, StopIdx source, std::vector<std::uint32_t>& dist,
               std::vector<std::uint64_t>& heap) {
  // Dijkstra over walking transfers with lazy deletion: an entry older than dist is skipped when
  // popped.
  std::fill(dist.begin(), dist.end(), kUnreached);
  heap.clear();
  dist[source.value] = 0;
  heap_push(heap, 0, source);
  while (!heap.empty()) {
    const auto [t, s] = heap_pop(heap);
    if (t > dist[s.value]) continue;
    for (const transfers::Transfer& e : walking.from_stop(s)) {
      const std::uint32_t t2 = saturating_add(t, e.seconds);
      if (t2 < dist[e.to.value]) {
        dist[e.to.value] = t2;
        heap_push(heap, t2, e.to);
      }
    }
  }
}

void collect_departures(const DayView& view, const Timetable& timetable, std::span<const std::uint32_t> walk,
                        StopIdx source, std::span<const StopIdx> station, std::uint32_t min_departure,
                        std::uint32_t max_departure, DepartureGroups& out) {
  using Entry = DepartureGroups::Entry;
  std::vector<Entry>& entries = out.entries;
  entries.clear();
  for (std::uint32_t l = 0; l < view.line_count(); ++l) {
    const timetable::PatternIdx pattern = view.line_pattern[l];
    const auto stops = timetable.stops_of(pattern);
    const std::uint32_t shift = view.line_shift[l];
    const bool restricted = timetable.restricted(pattern);
    // w is the smallest walk time at any earlier boardable position on this line. A position is
    // used only when its walk is no greater, ties included.
    std::uint32_t w = kUnreached;
    for (std::uint32_t i = 0; i + 1 < stops.size(); ++i) {
      // A position without boarding neither departs nor spares a later one.
      if (restricted && !timetable.may_board(pattern, i)) continue;
      const std::uint32_t v = walk[stops[i].value];
      if (v == kUnreached || v > w) continue;
      w = v;
      const bool at_station = station[stops[i].value] == source;
      for (ViewTrip t = view.line_begin(l); t != view.line_end(l); t = ViewTrip(t.value + 1)) {
        const std::uint32_t stored = timetable.stop_time(pattern, view.trips[t], i).departure;
        const std::uint32_t dep = stored >= shift ? stored - shift : 0;
        // dep - v is the latest time to leave the source and still catch this trip at position i.
        // The break relies on departures at i not decreasing along the line.
        if (dep < v || dep - v < min_departure) continue;
        if (dep - v > max_departure) break;
        const std::uint32_t time = dep - v;
        // A departure from a stop of the source's own station also adds a marker, which opens a
        // group at that time.
        if (at_station) entries.push_back({time, true, {}});
        entries.push_back({time, false, Boarding{l, static_cast<std::uint16_t>(i)}});
      }
    }
  }
  // Latest time first; at equal times boardings come before markers, so a marker's group holds its
  // own boardings.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.time != b.time) return a.time > b.time;
    if (a.marker != b.marker) return !a.marker;
    return a.boarding < b.boarding;
  });

  // Groups are opened on the spare ones first, keeping their boardings' storage.
  std::vector<Departure>& groups = out.groups;
  out.count = 0;
  const auto open = [&](std::uint32_t time) -> Departure& {
    if (out.count == groups.size()) groups.emplace_back();
    Departure& g = groups[out.count++];
    g.boardings.clear();
    g.time = time;
    return g;
  };
  // The sweep starts with a sentinel group. Boardings 700, 600, 450, 300, 100 with markers 600 and
  // 300 yield groups 600 {700, 600} and 300 {450, 300}; 100 is left in the last open group. A
  // repeated marker time finds last.time equal and opens no empty group.
  open(kUnreached);
  for (const Entry& e : entries) {
    Departure& last = groups[out.count - 1];
    if (!e.marker) {
      last.boardings.push_back(e.boarding);
    } else if (last.time != e.time) {
      last.time = e.time;
      open(e.time);
    }
  }
  // The boardings below the earliest source-station departure serve none.
  --out.count;
  for (std::size_t i = 0; i < out.count; ++i) {
    std::vector<Boarding>& b = groups[i].boardings;
    // Several trips boarded at the same line position leave duplicate boardings.
    std::sort(b.begin(), b.end());
    b.erase(std::unique(b.begin(), b.end()), b.end());
  }
}

Search::Search(const DayView& view, const Timetable& timetable, const Transfers& walking,
               std::span<const StopIdx> station, std::uint32_t stop_count)
    : view_(&view),
      timetable_(&timetable),
      walking_(&walking),
      station_(station),
      stop_count_(stop_count),
      any_restricted_(timetable.any_restricted()),
      walk_(stop_count, kUnreached),
      is_dirty_(stop_count, 0),
      one_ride_(stop_count, kUnreached),
      best_(stop_count, kUnreached),
      via_flag_(stop_count, 0),
      via_stop_(stop_count),
      walk_meters_(stop_count, 0.0),
      boarded_flag_(stop_count, 0),
      boarded_stop_(stop_count),
      pending_count_(stop_count, 0),
      served_(stop_count, 0) {
  touched_.reserve(stop_count);
  settled_.reserve(stop_count);
}

std::vector<Shortcut> Search::run(StopIdx source, std::uint32_t min_departure, std::uint32_t max_departure) {
  if (station_[source.value] != source) return {};
  source_ = source;
  walk_into(*walking_, source, walk_, heap_);
  // The previous source's labels go back to unreached.
  for (const StopIdx s : walkable_) touch(s);
  walkable_.clear();
  for (std::uint32_t s = 0; s < stop_count_; ++s)
    if (walk_[s] != kUnreached) walkable_.push_back(StopIdx(s));
  found_.clear();
  shortcuts_.clear();
  collect_departures(*view_, *timetable_, walk_, source, station_, min_departure, max_departure, departures_);
  for (const Departure& group : departures_.collected()) {
    reset_group(group.time);
    first_ride(group);
    transfer_phase();
    // Only a candidate that walked can earn a shortcut: without one the
    // second ride and its walks change nothing that is kept.
    if (std::none_of(settled_.begin(), settled_.end(), [&](StopIdx p) { return walked_candidate(p); })) continue;
    second_ride();
    final_phase();
  }
  return std::exchange(shortcuts_, {});
}

void Search::reset_group(std::uint32_t tau) {
  // Every label not rewritten below is unreached with clear flags already.
  for (const StopIdx s : dirty_) {
    one_ride_[s.value] = best_[s.value] = kUnreached;
    via_flag_[s.value] = boarded_flag_[s.value] = 0;
    is_dirty_[s.value] = 0;
  }
  dirty_.clear();
  // Seeds each walkable stop at tau plus its walk time, with no ride and clear flags.
  for (const StopIdx s : walkable_) one_ride_[s.value] = best_[s.value] = saturating_add(tau, walk_[s.value]);
  touched_.clear();
  settled_.clear();
  // Pending counts and served marks from the last group are cleared so final_phase starts with no
  // pending transfer stop.
  for (const StopIdx s : pending_stops_) {
    pending_count_[s.value] = 0;
    served_[s.value] = 0;
  }
  pending_stops_.clear();
  pending_sets_ = 0;
  tau_ = tau;
}

template <class Arrive>
void Search::ride(std::uint32_t line, std::uint16_t position, std::uint32_t time, Arrive&& arrive) const {
  // Single-criterion: only the earliest boardable trip is ridden.
  const auto trip = routers::tbtr::set::earliest_boardable(*view_, *timetable_, line, position, time);
  if (!trip) return;
  const timetable::PatternIdx pattern = view_->line_pattern[line];
  const bool restricted = any_restricted_ && timetable_->restricted(pattern);
  if (restricted && !timetable_->may_board(pattern, position)) return;
  const auto stops = timetable_->stops_of(pattern);
  const std::uint32_t shift = view_->line_shift[line];
  const timetable::TripIdx t = view_->trips[*trip];
  const auto reach = [&](std::uint32_t k) {
    const std::uint32_t stored = timetable_->stop_time(pattern, t, k).arrival;
    arrive(stops[k], stored >= shift ? stored - shift : 0);
  };
  if (!restricted) {
    for (std::uint32_t k = std::uint32_t(position) + 1; k < stops.size(); ++k) reach(k);
    return;
  }
  for (std::uint32_t k = std::uint32_t(position) + 1; k < stops.size(); ++k)
    if (timetable_->may_alight(pattern, k)) reach(k);  // elsewhere ridden through
}

void Search::first_ride(const Departure& group) {
  for (const Boarding& b : group.boardings) {
    const StopIdx stop = timetable_->stops_of(view_->line_pattern[b.line])[b.position];
    if (walk_[stop.value] == kUnreached) continue;
    const std::uint8_t candidate = station_[stop.value] == source_ ? 1 : 0;
    ride(b.line, b.position, saturating_add(tau_, walk_[stop.value]), [&](StopIdx y, std::uint32_t x) {
      // Only a strictly earlier arrival is kept. The alighting stop becomes the start of any walk
      // from it, and duplicates in touched_ are removed in transfer_phase.
      if (x >= one_ride_[y.value]) return;
      touch(y);
      one_ride_[y.value] = x;
      via_flag_[y.value] = candidate;
      via_stop_[y.value] = y;
      if (x < best_[y.value]) best_[y.value] = x;
      touched_.push_back(y);
    });
  }
}

void Search::transfer_phase() {
  std::sort(touched_.begin(), touched_.end());
  touched_.erase(std::unique(touched_.begin(), touched_.end()), touched_.end());
  heap_.clear();
  // open counts stops whose current one-ride label is a candidate and not yet settled. The search
  // stops when it reaches zero.
  std::int64_t open = 0;  // stops whose one-ride label is an unsettled candidate
  for (const StopIdx y : touched_) {
    heap_push(heap_, one_ride_[y.value], y);
    walk_meters_[y.value] = 0.0;
    open += via_flag_[y.value];
  }
  touched_.clear();
  while (!heap_.empty()) {
    const auto [t, p] = heap_pop(heap_);
    if (t > one_ride_[p.value]) continue;
    settled_.push_back(p);
    open -= via_flag_[p.value];
    for (const transfers::Transfer& e : walking_->from_stop(p)) {
      const std::uint32_t t2 = saturating_add(t, e.seconds);
      const std::uint32_t q = e.to.value;
      if (t2 >= one_ride_[q]) continue;
      touch(e.to);
      // An improvement swaps the stop's old flag for the new one. An unreached stop had none, so
      // it contributes 0.
      const std::int64_t old = one_ride_[q] == kUnreached ? 0 : via_flag_[q];
      one_ride_[q] = t2;
      walk_meters_[q] = walk_meters_[p.value] + e.meters;
      via_flag_[q] = via_flag_[p.value];
      // via_stop_ carries the first ride's alighting stop along the walk, and walk_meters_ sums
      // its length.
      via_stop_[q] = via_stop_[p.value];
      if (t2 < best_[q]) best_[q] = t2;
      heap_push(heap_, t2, e.to);
      open += std::int64_t(via_flag_[p.value]) - old;
    }
    // Witness entries may remain: they can only confirm, never need, a shortcut.
    if (open == 0) break;
  }
}

bool Search::found(StopIdx from, StopIdx to) const {
  return found_.contains((std::uint64_t(from.value) << 32) | to.value);
}

bool Search::walked_candidate(StopIdx p) const {
  // True for a candidate that reached p by walking from a different alighting stop, with that pair
  // not yet emitted.
  return via_flag_[p.value] == 1 && via_stop_[p.value] != p && !found(via_stop_[p.value], p);
}

void Search::second_ride() {
  for (const StopIdx p : settled_) {
    const bool walked = walked_candidate(p);
    const std::uint32_t time = one_ride_[p.value];
    for (const timetable::PatternStop& ps : timetable_->patterns_of(p)) {
      if (ps.position + 1 >= timetable_->pattern_stop_count(ps.pattern)) continue;
      const auto& lines = view_->pattern_lines[ps.pattern];
      for (const auto& line : {lines.date_line, lines.previous_line}) {
        if (!line) continue;
        ride(*line, static_cast<std::uint16_t>(ps.position), time, [&](StopIdx y, std::uint32_t x) {
          if (x >= best_[y.value]) return;
          touch(y);
          best_[y.value] = x;
          // Records whether this journey transferred at p by a walk that may need a shortcut, and
          // at which stop.
          boarded_flag_[y.value] = walked ? 1 : 0;
          boarded_stop_[y.value] = p;
          touched_.push_back(y);
        });
      }
    }
  }
}

bool Search::pending_flag(StopIdx s) const {
  // A journey is pending while it came through a candidate transfer stop not yet served by a
  // shortcut.
  return boarded_flag_[s.value] == 1 && served_[boarded_stop_[s.value].value] == 0;
}

void Search::drop_pending(StopIdx s) {
  // pending_count_ counts pending journeys per transfer stop, and pending_sets_ counts transfer
  // stops with any pending journey left.
  if (--pending_count_[boarded_stop_[s.value].value] == 0) --pending_sets_;
}

void Search::final_phase() {
  std::sort(touched_.begin(), touched_.end());
  touched_.erase(std::unique(touched_.begin(), touched_.end()), touched_.end());
  heap_.clear();
  for (const StopIdx y : touched_) {
    heap_push(heap_, best_[y.value], y);
    // Each touched stop whose best arrival came through a candidate transfer adds to its transfer
    // stop's count.
    if (boarded_flag_[y.value] == 0) continue;
    const StopIdx to = boarded_stop_[y.value];
    if (pending_count_[to.value]++ == 0) {
      pending_stops_.push_back(to);
      ++pending_sets_;
    }
  }
  touched_.clear();
  // Dijkstra on best_ that ends once no transfer stop has a pending journey left.
  while (pending_sets_ > 0 && !heap_.empty()) {
    const auto [t, o] = heap_pop(heap_);
    if (t > best_[o.value]) continue;
    for (const transfers::Transfer& e : walking_->from_stop(o)) {
      const std::uint32_t t2 = saturating_add(t, e.seconds);
      if (t2 >= best_[e.to.value]) continue;
      touch(e.to);
      best_[e.to.value] = t2;
      // A faster walk beats the ride there, so that journey no longer needs its transfer.
      if (pending_flag(e.to)) drop_pending(e.to);
      boarded_flag_[e.to.value] = 0;  // a walk never passes the flag on
      heap_push(heap_, t2, e.to);
    }
    // A stop settled still holding a pending ride label proves its transfer walk is needed.
    if (pending_flag(o)) emit(o);
  }
}

void Search::emit(StopIdx o) {
  const StopIdx to = boarded_stop_[o.value];
  // The shortcut spans the transfer walk: its seconds are the one-ride time difference between via
  // stop and transfer stop, and its meters are the walked length.
  check_invariant(via_flag_[to.value] == 1, "a candidate destination has a shortcut origin");
  const StopIdx from = via_stop_[to.value];
  if (found_.insert((std::uint64_t(from.value) << 32) | to.value).second)
    shortcuts_.push_back(Shortcut{from, to, one_ride_[to.value] - one_ride_[from.value], walk_meters_[to.value]});
  // Every journey pending on `to` is now served by this shortcut.
  served_[to.value] = 1;
  // Served transfer stops are no longer decremented by drop_pending, so pending_sets_ is lowered
  // only here.
  --pending_sets_;
}

}  // namespace pelmor_core::routers::ultra
