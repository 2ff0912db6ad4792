// The reverse round search: seeding from the destinations, the backward
// pattern scans with their trip bags, and footpaths against their direction.
#include "pelmor_core/routers/reverse/search.hpp"

#include <algorithm>
#include <limits>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/common/time.hpp"

namespace pelmor_core::routers::reverse::search {

using common::DAY_SECONDS;
using common::PREVIOUS_DAY_LIMIT;
using common::saturating_add;
using router::Exclusions;
using timetable::StopTime;

namespace {

// No trip, no bag entry.
constexpr std::uint32_t NONE = UNREACHED;

}  // namespace

// One backward scan of one pattern in one round: the pattern's stop times,
// the running trips of both days and the bag of trips that can still be
// boarded at the positions before the current one.
class PatternScan {
 public:
  PatternScan(const ReverseSearch& search, ReverseState& state, std::size_t round, PatternIdx pattern);
  // Scans from position `start` back to the first position.
  void run(std::uint32_t start);

 private:
  std::uint32_t arrival_at(std::uint32_t trip, std::uint32_t position) const {
    return times_[std::size_t(trip - first_) * n_ + position].arrival;
  }
  bool in_time(std::uint32_t trip, std::uint32_t position, std::uint32_t time) const {
    return arrival_at(trip, position) <= time;
  }
  // The running trip before `trip` in the pattern, or NONE.
  std::uint32_t earlier(const std::uint32_t* prev, std::uint32_t trip) const {
    return trip == first_ ? NONE : prev[trip - 1];
  }
  std::uint32_t latest_running(const std::uint32_t* prev, std::uint32_t position, std::uint32_t time,
                               std::uint32_t& hint) const;
  std::uint32_t upper_from(std::uint32_t from, std::uint32_t position, std::uint32_t time) const;
  std::uint32_t first_late(std::uint32_t lo, std::uint32_t hi, std::uint32_t position, std::uint32_t time) const;
  void board_bag(StopIdx stop, std::uint32_t position);
  void update(std::uint32_t trip, std::uint32_t shift, std::uint32_t value, std::uint32_t position, std::uint32_t tag);
  void collect_list(std::span<const RLabel> list, std::uint32_t position);
  void collect_keyed(const ReverseState::Key* keys, const RLabel* labels, std::uint32_t count,
                     std::uint32_t position);
  void sweep(const ReverseState::Key* keys, const RLabel* labels, std::uint32_t count, std::uint32_t position,
             const std::uint32_t* prev, std::uint32_t shift, std::uint32_t limit_count);
  void flush(const RLabel* labels, std::uint32_t position, std::uint32_t trip, std::uint32_t shift,
             std::uint64_t best, std::uint32_t first_offer);

  ReverseState& st_;
  const std::size_t round_;
  const bool tagged_;
  const Exclusions* ex_;
  std::span<const StopIdx> stops_;
  std::uint32_t n_ = 0;
  const StopTime* times_ = nullptr;
  std::uint32_t first_ = 0;
  std::uint32_t end_ = 0;
  // The pattern's flags: whether some position forbids boarding or
  // alighting, and where its positions start in the timetable's bit arrays.
  const Timetable* tt_ = nullptr;
  bool restricted_ = false;
  std::size_t bit_base_ = 0;
  bool previous_day_ = false;
  bool route_out_ = false;
  const std::uint32_t* running_[2] = {nullptr, nullptr};
  std::uint32_t stamp_ = 0;
};

PatternScan::PatternScan(const ReverseSearch& search, ReverseState& state, std::size_t round, PatternIdx p)
    : st_(state), round_(round), tagged_(search.tagged), ex_(search.request.exclusions.get()) {
  const Timetable& tt = search.timetable;
  check_invariant(p.value < tt.pattern_count(), "pattern index out of range");
  stops_ = tt.stops_of(p);
  n_ = static_cast<std::uint32_t>(stops_.size());
  check_invariant(round >= 1 && round < st_.round_count(), "reverse round out of range");
  times_ = tt.stop_times.data() + tt.pattern_stop_time_base[p];
  first_ = tt.first_trip(p).value;
  end_ = tt.end_trip(p).value;
  tt_ = &tt;
  restricted_ = tt.restricted(p);
  bit_base_ = tt.pattern_stop_offsets[p.value];
  // Previous-day trips are searched unless every one of them arrives before
  // the lowest floor of the labels they would be collected for (the
  // pattern's last trip arrives last, at its last stop).
  previous_day_ =
      router::any_service_runs(search.request.previous_services) && first_ != end_ &&
      std::uint64_t(arrival_at(end_ - 1, n_ - 1)) >= std::uint64_t(DAY_SECONDS) + st_.lowest_floor(round - 1);
  route_out_ = ex_ && ex_->route_excluded(tt.pattern_tag[p]);
  if (!route_out_) {
    st_.running_.ensure(tt, p, 0);
    running_[0] = st_.running_.prev(0);
    if (previous_day_) {
      st_.running_.ensure(tt, p, 1);
      running_[1] = st_.running_.prev(1);
    }
  }
  st_.bag_.clear();
  st_.bag_next_.clear();
  if (++st_.stamp_ == 0) {
    std::fill(st_.trip_stamp_.begin(), st_.trip_stamp_.end(), 0);
    st_.stamp_ = 1;
  }
  stamp_ = st_.stamp_;
}

// The latest running, unexcluded trip arriving at `position` by `time`
// (latest_active_trip over the running chains), or NONE.  The upper bound is
// searched from `hint`, the bound of the previous label of the stop:
// consecutive labels usually come from neighbouring trips.
std::uint32_t PatternScan::latest_running(const std::uint32_t* prev, std::uint32_t position, std::uint32_t time,
                                          std::uint32_t& hint) const {
  const std::uint32_t first = first_, end = end_;
  std::uint32_t lo = first, hi = end;  // the bound lies in [lo, hi]
  const std::uint32_t h = hint;
  if (h != NONE) {
    if (h < end && in_time(h, position, time)) {
      lo = hi = upper_from(h + 1, position, time);
    } else if (h == first || in_time(h - 1, position, time)) {
      lo = hi = h;
    } else {
      hi = h - 1;
      std::uint32_t step = 1;
      for (;;) {
        if (hi == first) {
          lo = first;
          break;
        }
        const std::uint32_t probe = hi - first > step ? hi - step : first;
        if (in_time(probe, position, time)) {
          lo = probe + 1;
          break;
        }
        hi = probe;
        step <<= 1;
      }
    }
  }
  lo = first_late(lo, hi, position, time);
  hint = lo;
  return lo == first ? NONE : prev[lo - 1];
}

// The first trip at or after `from` arriving at `position` after `time`;
// every trip before `from` arrives by then.
std::uint32_t PatternScan::upper_from(std::uint32_t from, std::uint32_t position, std::uint32_t time) const {
  const std::uint32_t end = end_;
  std::uint32_t lo = from, hi = end, step = 1;
  while (lo < end) {
    const std::uint32_t probe = end - lo > step ? lo + step - 1 : end - 1;
    if (!in_time(probe, position, time)) {
      hi = probe;
      break;
    }
    lo = probe + 1;
    step <<= 1;
  }
  return first_late(lo, hi, position, time);
}

// The first trip in [lo, hi) arriving at `position` after `time`, or hi;
// arrivals ascend over the range.
std::uint32_t PatternScan::first_late(std::uint32_t lo, std::uint32_t hi, std::uint32_t position,
                                      std::uint32_t time) const {
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (in_time(mid, position, time))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Offers trip `trip` of day `shift` reaching the destination at `value` when
// alighted at `position` to the bag: an entry of the same trip (and, tagged,
// the same tag) takes a smaller value; otherwise a new entry joins the bag.
void PatternScan::update(std::uint32_t trip, std::uint32_t shift, std::uint32_t value, std::uint32_t position,
                         std::uint32_t tag) {
  auto& bag = st_.bag_;
  auto& next = st_.bag_next_;
  const std::size_t key = std::size_t(trip) * 2 + (shift != 0 ? 1 : 0);
  if (st_.trip_stamp_[key] == stamp_) {
    for (std::uint32_t e = st_.trip_first_[key]; e != NONE; e = next[e]) {
      TripCandidate& c = bag[e];
      if (tagged_ && c.tag != tag) continue;
      if (value < c.arrival) {
        c.arrival = value;
        c.alight_position = static_cast<std::uint16_t>(position);
        c.tag = tag;
      }
      return;
    }
    next.push_back(st_.trip_first_[key]);
  } else {
    st_.trip_stamp_[key] = stamp_;
    next.push_back(NONE);
  }
  st_.trip_first_[key] = static_cast<std::uint32_t>(bag.size());
  bag.push_back(TripCandidate{TripIdx(trip), shift, value, static_cast<std::uint16_t>(position), tag});
}

// Boards every bag trip that is left after `position` at `stop`.
void PatternScan::board_bag(StopIdx stop, std::uint32_t position) {
  const auto& bag = st_.bag_;
  for (std::size_t e = 0; e < bag.size(); ++e) {
    const TripCandidate c = bag[e];
    if (position >= c.alight_position) continue;
    const std::uint32_t dep = times_[std::size_t(c.trip.value - first_) * n_ + position].departure;
    if (dep < c.day_shift) continue;
    const RLabel label{stop, dep - c.day_shift, c.arrival, 0, c.tag, 1};
    if (st_.insert(tagged_, round_, label)) st_.fresh_.push_back(label);
  }
}

// Trip collection from any list, label by label: per day the latest running
// trip arriving by the label's departure, and for a walking label every
// running trip before it.
void PatternScan::collect_list(std::span<const RLabel> list, std::uint32_t i) {
  std::uint32_t hint[2] = {NONE, NONE};
  // Trips arriving here before the stop's floor are not offered (earlier
  // trips arrive no later).
  const std::uint32_t floor = st_.floor_of(round_ - 1, stops_[i]);
  for (const RLabel& l : list) {
    const bool walking = l.walking();
    for (std::uint32_t t = latest_running(running_[0], i, l.departure, hint[0]); t != NONE;
         t = earlier(running_[0], t)) {
      if (arrival_at(t, i) < floor) break;
      update(t, 0, walking ? saturating_add(arrival_at(t, i), l.walk) : l.arrival, i, l.tag);
      if (!walking) break;
    }
    if (previous_day_ && l.departure < PREVIOUS_DAY_LIMIT) {
      for (std::uint32_t t = latest_running(running_[1], i, l.departure + DAY_SECONDS, hint[1]); t != NONE;
           t = earlier(running_[1], t)) {
        const std::uint32_t a = arrival_at(t, i);
        // Earlier trips arrive no later: none of them reaches the day either.
        if (a < DAY_SECONDS) break;
        if (a - DAY_SECONDS < floor) break;
        update(t, DAY_SECONDS, walking ? saturating_add(a - DAY_SECONDS, l.walk) : l.arrival, i, l.tag);
        if (!walking) break;
      }
    }
  }
}

// Trip collection for an untagged list of riding labels, whose keys ascend
// by departure.  Every riding label offers one trip per day: the latest
// running one arriving by its departure.  That trip only grows with the
// departure, so the labels fall into runs that offer the same trip, and of
// a run only the outcome of the per-label updates in list order matters:
// the smallest arrival, carrying the tag of the first label in list order
// that has it (an entry takes a new value and tag only on a strict
// improvement), and, for a trip new to the bag, the place of its first
// offer (new entries join the bag in the order the labels first offered
// them, a label's same-day trip before its previous-day one).  Each run
// therefore makes one update, and the new entries are appended in
// first-offer order.
void PatternScan::collect_keyed(const ReverseState::Key* keys, const RLabel* labels, std::uint32_t count,
                                std::uint32_t position) {
  auto& pending = st_.pending_;
  pending.clear();
  sweep(keys, labels, count, position, running_[0], 0, count);
  if (previous_day_) {
    // Labels departing at or after the limit never look at the previous
    // day; they are the tail of the ascending keys.
    std::uint32_t m = count;
    while (m > 0 && keys[m - 1].departure >= PREVIOUS_DAY_LIMIT) --m;
    sweep(keys, labels, count, position, running_[1], DAY_SECONDS, m);
  }
  if (pending.size() > 1)
    std::sort(pending.begin(), pending.end(),
              [](const ReverseState::Pending& x, const ReverseState::Pending& y) { return x.order < y.order; });
  for (const ReverseState::Pending& pe : pending) {
    const std::size_t key = std::size_t(pe.entry.trip.value) * 2 + (pe.entry.day_shift != 0 ? 1 : 0);
    st_.trip_stamp_[key] = stamp_;
    st_.trip_first_[key] = static_cast<std::uint32_t>(st_.bag_.size());
    st_.bag_next_.push_back(NONE);
    st_.bag_.push_back(pe.entry);
  }
}

// One day of collect_keyed over the first `limit_count` keys: the runs of
// labels offering the same trip, each folded into one update.
void PatternScan::sweep(const ReverseState::Key* keys, const RLabel* labels, std::uint32_t count,
                        std::uint32_t position, const std::uint32_t* prev, std::uint32_t shift,
                        std::uint32_t limit_count) {
  std::uint32_t ub = first_;
  std::uint32_t w = NONE;
  std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
  std::uint32_t first_offer = NONE;
  for (std::uint32_t q = 0; q < limit_count;) {
    ub = upper_from(ub, position, keys[q].departure + shift);
    // Every label departing before the next trip arrives offers the same
    // trip; so may the labels of the next runs when the trips between do
    // not run.
    const std::uint32_t run_trip = ub == first_ ? NONE : prev[ub - 1];
    if (run_trip != w) {
      flush(labels, position, w, shift, best, first_offer);
      w = run_trip;
      best = std::numeric_limits<std::uint64_t>::max();
      first_offer = NONE;
    }
    const std::uint64_t bound = ub == end_ ? std::numeric_limits<std::uint64_t>::max() : arrival_at(ub, position);
    if (limit_count == count && std::uint64_t(keys[count - 1].departure) + shift < bound) {
      // The run takes every remaining label.
      best = std::min(best, keys[q].tail_best);
      first_offer = std::min(first_offer, keys[q].tail_first);
      break;
    }
    do {
      best = std::min(best, (std::uint64_t(keys[q].arrival) << 32) | keys[q].index);
      first_offer = std::min(first_offer, keys[q].index);
      ++q;
    } while (q < limit_count && std::uint64_t(keys[q].departure) + shift < bound);
  }
  flush(labels, position, w, shift, best, first_offer);
}

// One update with the outcome of a run of labels offering trip `trip`:
// `best` is the smallest (arrival << 32 | list index), `first_offer` the
// smallest list index of the run.
void PatternScan::flush(const RLabel* labels, std::uint32_t position, std::uint32_t trip, std::uint32_t shift,
                        std::uint64_t best, std::uint32_t first_offer) {
  if (trip == NONE) return;
  // A previous-day trip arriving before the day begins is not collected.
  if (shift != 0 && arrival_at(trip, position) < DAY_SECONDS) return;
  // Nor is a trip arriving before the stop's floor.
  if (arrival_at(trip, position) - shift < st_.floor_of(round_ - 1, stops_[position])) return;
  const auto value = static_cast<std::uint32_t>(best >> 32);
  const std::uint32_t tag = labels[static_cast<std::uint32_t>(best)].tag;
  const std::size_t key = std::size_t(trip) * 2 + (shift != 0 ? 1 : 0);
  if (st_.trip_stamp_[key] == stamp_) {
    TripCandidate& c = st_.bag_[st_.trip_first_[key]];
    if (value < c.arrival) {
      c.arrival = value;
      c.alight_position = static_cast<std::uint16_t>(position);
      c.tag = tag;
    }
  } else {
    st_.pending_.push_back(
        ReverseState::Pending{std::uint64_t(first_offer) * 2 + (shift != 0 ? 1 : 0),
                              TripCandidate{TripIdx(trip), shift, value, static_cast<std::uint16_t>(position), tag}});
  }
}

void PatternScan::run(std::uint32_t start) {
  check_invariant(start < n_, "pattern position out of range");
  const std::size_t previous = round_ - 1;
  for (std::uint32_t i = start + 1; i-- > 0;) {
    const StopIdx s = stops_[i];
    if (ex_ && ex_->stop_excluded(s)) continue;
    // The bag's trips are boarded only where riders may board, and a trip
    // is collected (left, in travel order) only where riders may alight; it
    // rides on through the other positions.
    if (!restricted_ || tt_->may_board_at(bit_base_ + i)) board_bag(s, i);
    // Collect the trips that reach this stop in time for the labels of the
    // previous round here.
    const auto list = st_.labels(previous, s);
    if (list.empty() || route_out_) continue;
    if (restricted_ && !tt_->may_alight_at(bit_base_ + i)) continue;
    const ReverseState::Extent extent = st_.extent(previous, s);
    if (extent.keyed && !tagged_)
      collect_keyed(st_.round_data_[previous].keys.data() + extent.begin, list.data(), extent.count, i);
    else
      collect_list(list, i);
  }
}

bool ReverseSearch::insert(bool tagged, ReverseState& state, std::size_t round, const RLabel& label) {
  return state.insert(tagged, round, label);
}

void ReverseSearch::scan_pattern(ReverseState& state, std::size_t round, PatternIdx pattern,
                                 std::uint32_t start) const {
  PatternScan(*this, state, round, pattern).run(start);
}

void ReverseSearch::run(ReverseState& st) const {
  const Timetable& tt = timetable;
  const std::uint32_t stop_count = tt.stop_count;
  check_invariant(reversed.offsets.size() == std::size_t(stop_count) + 1,
                  "reversed footpaths do not match the timetable");
  const std::size_t rounds = request.round_count();
  st.reset(stop_count, rounds);
  if (st.pattern_start_.size() != tt.pattern_count()) st.pattern_start_.assign(tt.pattern_count(), NONE);
  if (st.trip_first_.size() != std::size_t(tt.trip_count()) * 2) {
    st.trip_first_.assign(std::size_t(tt.trip_count()) * 2, NONE);
    st.trip_stamp_.assign(std::size_t(tt.trip_count()) * 2, 0);
    st.stamp_ = 0;
  }
  st.running_.size_for(tt, false);
  if (!keeps_running_trips || !st.running_.serves(request)) st.running_.adopt(request);
  st.prune_ = prune_by_earlier_rounds && request.departure < PREVIOUS_DAY_LIMIT;
  check_invariant(departure_floors.empty() || departure_floors.size() == rounds * stop_count,
                  "one departure floor per round and stop");
  st.floors_ = departure_floors;
  st.lowest_floor_.clear();
  if (!departure_floors.empty() && stop_count > 0)
    for (std::size_t r = 0; r < rounds; ++r) {
      const auto row = departure_floors.subspan(r * stop_count, stop_count);
      st.lowest_floor_.push_back(*std::min_element(row.begin(), row.end()));
    }

  seed(st);
  for (std::size_t k = 1; k < rounds; ++k) {
    if (!scan_marked_patterns(st, k)) break;
    relax_footpaths(st, k);
    st.seal();
  }
}

// Round 0: the seeds and one footpath hop into each.
void ReverseSearch::seed(ReverseState& st) const {
  const std::uint32_t deadline = request.departure;
  const auto& egress = request.egress;
  if (tags) check_invariant(tags->size() == egress.size(), "one tag per egress entry");
  for (std::size_t j = 0; j < egress.size(); ++j) {
    const auto [s, g] = egress[j];
    check_invariant(s.value < timetable.stop_count, "stop index out of range");
    const std::uint32_t tag = tags ? (*tags)[j] : static_cast<std::uint32_t>(j);
    if (excluded(s) || g > deadline) continue;
    const std::uint32_t at = deadline - g;
    st.insert(tagged, 0, RLabel{s, at, UNREACHED, g, tag, 0});
    for (const auto& in : reversed.into_stop(s)) {
      if (excluded(in.from) || in.seconds > at) continue;
      st.insert(tagged, 0, RLabel{in.from, at - in.seconds, UNREACHED, g + in.seconds, tag, 0});
    }
  }
  st.seal();
}

// Scans, in pattern order, every pattern through a stop marked in the
// previous round from its last marked position.  False when nothing was
// marked.
bool ReverseSearch::scan_marked_patterns(ReverseState& st, std::size_t k) const {
  st.taken_.swap(st.marked_stops_);
  st.marked_stops_.clear();
  for (StopIdx s : st.taken_) st.is_marked_[s] = 0;
  if (st.taken_.empty()) return false;

  for (StopIdx s : st.taken_)
    for (const auto& ps : timetable.patterns_of(s)) {
      std::uint32_t& start = st.pattern_start_[ps.pattern];
      if (start == NONE) {
        st.patterns_.push_back(ps.pattern);
        start = ps.position;
      } else {
        start = std::max(start, ps.position);
      }
    }
  st.taken_.clear();
  std::sort(st.patterns_.begin(), st.patterns_.end());

  st.fresh_.clear();
  for (PatternIdx p : st.patterns_) {
    const std::uint32_t start = st.pattern_start_[p];
    st.pattern_start_[p] = NONE;
    scan_pattern(st, k, p, start);
  }
  st.patterns_.clear();
  return true;
}

// Footpaths against their direction, from the boarding labels of round k
// only (so two footpaths never follow each other).
void ReverseSearch::relax_footpaths(ReverseState& st, std::size_t k) const {
  for (std::size_t f = 0; f < st.fresh_.size(); ++f) {
    const RLabel n = st.fresh_[f];
    for (const auto& in : reversed.into_stop(n.stop)) {
      if (excluded(in.from) || in.seconds > n.departure) continue;
      st.insert(tagged, k, RLabel{in.from, n.departure - in.seconds, n.arrival, 0, n.tag, 0});
    }
  }
}

bool ReverseSearch::excluded(StopIdx s) const {
  const Exclusions* ex = request.exclusions.get();
  return ex && ex->stop_excluded(s);
}

}  // namespace pelmor_core::routers::reverse::search
