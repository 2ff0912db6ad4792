#include "pelmor_core/routers/reverse/search.hpp"

#include <algorithm>
#include <limits>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/raptor/search.hpp"

namespace pelmor_core::routers::reverse::search {

using router::Exclusions;
using timetable::StopTime;

namespace {

constexpr std::uint32_t DAY = 86400;
// A label departing at or after this never looks at previous-day trips:
// adding a day would overflow u32.
constexpr std::uint32_t PREVIOUS_DAY_LIMIT = 4294880896u;
constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

bool runs(const std::vector<bool>& services, std::uint32_t row) { return row < services.size() && services[row]; }

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t sum = std::uint64_t(a) + b;
  return sum >= UNREACHED ? UNREACHED : static_cast<std::uint32_t>(sum);
}

bool any_true(const std::vector<bool>& mask) { return std::find(mask.begin(), mask.end(), true) != mask.end(); }

}  // namespace

// ---------------------------------------------------------------------------
// ReverseState

void ReverseState::reset(std::uint32_t stop_count, std::size_t rounds) {
  // Whatever is half-built is dropped, not sealed.
  for (StopIdx s : open_stops_) {
    Work& w = work_[s.value];
    w.labels.clear();
    w.alive.clear();
    for (std::uint32_t i = 0; i < w.stair_count; ++i) w.stairs[i].steps.clear();
    w.stair_count = 0;
    w.touched = false;
  }
  open_stops_.clear();
  open_round_ = NO_ROUND;

  if (stop_count != stop_count_ || extents_.size() < rounds * std::size_t(stop_count)) {
    stop_count_ = stop_count;
    extents_.assign(rounds * std::size_t(stop_count), Extent{});
    for (Round& r : round_data_) {
      r.labels.clear();
      r.keys.clear();
      r.stops.clear();
    }
    work_.resize(stop_count);
    is_marked_.assign(stop_count, 0);
  } else {
    for (std::size_t r = 0; r < round_data_.size(); ++r) {
      Round& rd = round_data_[r];
      if (r < rounds_)
        for (StopIdx s : rd.stops) extents_[r * stop_count_ + s.value] = Extent{};
      rd.labels.clear();
      rd.keys.clear();
      rd.stops.clear();
    }
    for (StopIdx s : marked_stops_) is_marked_[s.value] = 0;
  }
  for (StopIdx s : earlier_stops_) {
    earlier_[0][s.value].clear();
    earlier_[1][s.value].clear();
    earlier_used_[s.value] = 0;
  }
  earlier_stops_.clear();
  prune_ = false;
  if (earlier_used_.size() != stop_count) {
    for (auto& e : earlier_) e.assign(stop_count, {});
    for (auto& f : earlier_finger_) f.assign(stop_count, 0);
    earlier_used_.assign(stop_count, 0);
  }
  rounds_ = rounds;
  if (round_data_.size() < rounds) round_data_.resize(rounds);
  round_tagged_.assign(rounds, 0);
  marked_stops_.clear();
  fresh_.clear();
}

std::span<const RLabel> ReverseState::labels(std::size_t round, StopIdx stop) const {
  check_invariant(round < rounds_, "reverse round out of range");
  check_invariant(stop.value < stop_count_, "stop index out of range");
  check_invariant(round != open_round_, "reverse round read before it was sealed");
  const Extent e = extents_[round * stop_count_ + stop.value];
  return {round_data_[round].labels.data() + e.begin, e.count};
}

std::span<const StopIdx> ReverseState::stops_of_round(std::size_t round) const {
  check_invariant(round < rounds_, "reverse round out of range");
  check_invariant(round != open_round_, "reverse round read before it was sealed");
  return round_data_[round].stops;
}

std::size_t ReverseState::label_count() const {
  std::size_t n = 0;
  for (std::size_t r = 0; r < rounds_; ++r)
    if (r != open_round_)
      for (StopIdx s : round_data_[r].stops) n += extents_[r * stop_count_ + s.value].count;
  return n;
}

void ReverseState::seal() {
  if (open_round_ == NO_ROUND) return;
  Round& rd = round_data_[open_round_];
  const bool tagged = round_tagged_[open_round_] != 0;
  for (StopIdx s : open_stops_) {
    Work& w = work_[s.value];
    const auto begin = static_cast<std::uint32_t>(rd.labels.size());
    if (slot_index_.size() < w.labels.size()) slot_index_.resize(w.labels.size());
    bool riding_only = true;
    for (std::size_t i = 0; i < w.labels.size(); ++i)
      if (w.alive[i]) {
        slot_index_[i] = static_cast<std::uint32_t>(rd.labels.size() - begin);
        riding_only = riding_only && !w.labels[i].walking();
        rd.labels.push_back(w.labels[i]);
      }
    const auto count = static_cast<std::uint32_t>(rd.labels.size() - begin);
    // Untagged, a riding-only list lives in the two riding staircases
    // (plain and boarded), each by departure descending: merge them into
    // ascending departure order.
    const bool keyed = !tagged && riding_only && count > 0;
    rd.keys.resize(rd.labels.size());
    if (keyed) {
      const std::vector<Step>* stairs[2] = {nullptr, nullptr};
      for (std::uint32_t i = 0; i < w.stair_count; ++i) {
        const Stair& st = w.stairs[i];
        if (st.key == 2) stairs[0] = &st.steps;
        if (st.key == 3) stairs[1] = &st.steps;
      }
      std::size_t a = stairs[0] ? stairs[0]->size() : 0, b = stairs[1] ? stairs[1]->size() : 0;
      check_invariant(a + b == count, "reverse staircases do not cover the list");
      Key* out = rd.keys.data() + begin;
      while (a > 0 || b > 0) {
        const Step* x;
        if (b == 0 || (a > 0 && (*stairs[0])[a - 1].departure <= (*stairs[1])[b - 1].departure))
          x = &(*stairs[0])[--a];
        else
          x = &(*stairs[1])[--b];
        const std::uint32_t index = slot_index_[x->slot];
        *out++ = Key{x->departure, x->metric, index, index, (std::uint64_t(x->metric) << 32) | index};
      }
      Key* keys = rd.keys.data() + begin;
      for (std::uint32_t q = count - 1; q-- > 0;) {
        keys[q].tail_first = std::min(keys[q].tail_first, keys[q + 1].tail_first);
        keys[q].tail_best = std::min(keys[q].tail_best, keys[q + 1].tail_best);
      }
    }
    extents_[open_round_ * stop_count_ + s.value] = Extent{begin, count, keyed};
    if (count > 0) rd.stops.push_back(s);
    w.labels.clear();
    w.alive.clear();
    for (std::uint32_t i = 0; i < w.stair_count; ++i) w.stairs[i].steps.clear();
    w.stair_count = 0;
    w.touched = false;
  }
  open_stops_.clear();
  const std::size_t sealed = open_round_;
  open_round_ = NO_ROUND;
  if (prune_) remember_round(sealed);
}

// Reopens a sealed round for more inserts: its lists go back into the working
// area in their order (they are mutually non-dominated, so nothing changes).
void ReverseState::open(std::size_t round, bool tagged) {
  const bool was_tagged = round_tagged_[round] != 0;
  open_round_ = round;
  round_tagged_[round] = tagged ? 1 : 0;
  Round& rd = round_data_[round];
  if (rd.stops.empty()) return;
  std::vector<RLabel> labels = std::move(rd.labels);
  std::vector<StopIdx> stops = std::move(rd.stops);
  rd.labels.clear();
  rd.keys.clear();
  rd.stops.clear();
  for (StopIdx s : stops) {
    Extent& e = extents_[round * stop_count_ + s.value];
    for (std::uint32_t i = 0; i < e.count; ++i) admit(was_tagged, labels[e.begin + i], false);
    e = Extent{};
  }
}

ReverseState::Stair* ReverseState::find_stair(Work& work, std::uint64_t key) {
  Stair* b = work.stairs.data();
  Stair* e = b + work.stair_count;
  if (work.stair_count <= 8) {
    for (Stair* s = b; s != e; ++s)
      if (s->key == key) return s;
    return nullptr;
  }
  Stair* s = std::partition_point(b, e, [key](const Stair& x) { return x.key < key; });
  return s != e && s->key == key ? s : nullptr;
}

ReverseState::Stair& ReverseState::make_stair(Work& work, std::uint64_t key) {
  if (Stair* s = find_stair(work, key)) return *s;
  if (work.stairs.size() == work.stair_count) work.stairs.emplace_back();
  // The unused stair at the end (with its storage) moves into sorted place.
  const auto b = work.stairs.begin();
  const auto pos = std::partition_point(b, b + work.stair_count, [key](const Stair& x) { return x.key < key; });
  std::rotate(pos, b + work.stair_count, b + work.stair_count + 1);
  ++work.stair_count;
  pos->key = key;
  pos->steps.clear();
  return *pos;
}

void ReverseState::mark(StopIdx stop) {
  if (!is_marked_[stop.value]) {
    is_marked_[stop.value] = 1;
    marked_stops_.push_back(stop);
  }
}

bool ReverseState::insert(bool tagged, std::size_t round, const RLabel& label) {
  check_invariant(round < rounds_, "reverse round out of range");
  check_invariant(label.stop.value < stop_count_, "stop index out of range");
  if (open_round_ != round) {
    seal();
    open(round, tagged);
  }
  if (prune_ && !label.walking() && dominated_earlier(label)) return false;
  return admit(tagged, label, true);
}

namespace {

// In a staircase (departures strictly descending), the number of steps that
// depart at or after `departure`, searched outwards from `finger`.
template <class Step>
std::size_t departing_from(const std::vector<Step>& steps, std::uint32_t departure, std::size_t finger) {
  const std::size_t n = steps.size();
  if (n == 0 || steps[n - 1].departure >= departure) return n;
  // The answer lies in [lo, hi]; steps[hi] departs before `departure`.
  std::size_t lo = 0, hi = n - 1;
  const std::size_t f = std::min(finger, n - 1);
  if (steps[f].departure >= departure) {
    lo = f + 1;
    for (std::size_t step = 1;; step <<= 1) {
      const std::size_t probe = lo + step - 1;
      if (probe >= n - 1) break;
      if (steps[probe].departure < departure) {
        hi = probe;
        break;
      }
      lo = probe + 1;
    }
  } else {
    hi = f;
    for (std::size_t step = 1; hi > 0; step <<= 1) {
      const std::size_t probe = hi > step ? hi - step : 0;
      if (steps[probe].departure >= departure) {
        lo = probe + 1;
        break;
      }
      hi = probe;
    }
  }
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (steps[mid].departure >= departure)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

}  // namespace

bool ReverseState::admit(bool tagged, const RLabel& n, bool mark_stop) {
  Work& w = work_[n.stop.value];
  const bool riding = !n.walking();
  const std::uint32_t metric = riding ? n.arrival : n.walk;
  const std::uint64_t base = (std::uint64_t(tagged ? n.tag : 0) << 2) | (riding ? 2u : 0u);

  // Per staircase (departure and metric both strictly descending) one
  // search: `at` steps depart at or after n.  A dominating step (departure
  // >= n's, metric <= n's) can only be the last of them; the steps n
  // dominates (departure <= n's, metric >= n's) form the run that starts at
  // the first step departing at or before n.
  struct Probe {
    Stair* stair = nullptr;
    std::size_t at = 0;
    bool dominates_n = false;
    std::size_t run = 0;  // first step departing at or before n
  };
  auto probe = [&](Stair* st) {
    Probe p;
    p.stair = st;
    if (!st || st->steps.empty()) return p;
    const auto& steps = st->steps;
    p.at = departing_from(steps, n.departure, st->finger);
    st->finger = p.at;
    p.dominates_n = p.at > 0 && steps[p.at - 1].metric <= metric;
    p.run = p.at > 0 && steps[p.at - 1].departure == n.departure ? p.at - 1 : p.at;
    return p;
  };
  // Removes the run of steps that n dominates; returns where n belongs.
  auto remove_dominated = [&](const Probe& p) -> std::size_t {
    auto& steps = p.stair->steps;
    std::size_t e = p.run;
    while (e < steps.size() && steps[e].metric >= metric) w.alive[steps[e++].slot] = 0;
    steps.erase(steps.begin() + std::ptrdiff_t(p.run), steps.begin() + std::ptrdiff_t(e));
    return p.run;
  };

  // A boarding label competes only with boarding labels; a seed or footpath
  // label with every label of its kind.
  const Probe boarded = probe(find_stair(w, base | 1u));
  if (boarded.dominates_n) return false;
  const Probe plain = probe(find_stair(w, base));
  if (!n.boarded && plain.dominates_n) return false;
  std::size_t place = 0;
  if (n.boarded && boarded.stair) place = remove_dominated(boarded);
  if (plain.stair) {
    const std::size_t p = remove_dominated(plain);
    if (!n.boarded) place = p;
  }

  const auto slot = static_cast<std::uint32_t>(w.labels.size());
  w.labels.push_back(n);
  w.alive.push_back(1);
  Stair* own = n.boarded ? boarded.stair : plain.stair;
  if (!own) {
    own = &make_stair(w, base | (n.boarded ? 1u : 0u));
    place = own->steps.size();
  }
  own->steps.insert(own->steps.begin() + std::ptrdiff_t(place), Step{n.departure, metric, slot});
  own->finger = place + 1;
  if (!w.touched) {
    w.touched = true;
    open_stops_.push_back(n.stop);
  }
  if (mark_stop) mark(n.stop);
  return true;
}

namespace {

// Adds (departure, metric) to a Pareto staircase unless a step there departs
// no earlier with no larger metric; removes the steps it dominates.
template <class Step>
void merge_step(std::vector<Step>& steps, const Step& step, std::size_t& finger) {
  const std::size_t at = departing_from(steps, step.departure, finger);
  if (at > 0 && steps[at - 1].metric <= step.metric) {
    finger = at;
    return;
  }
  const std::size_t run = at > 0 && steps[at - 1].departure == step.departure ? at - 1 : at;
  std::size_t e = run;
  while (e < steps.size() && steps[e].metric >= step.metric) ++e;
  if (e > run) {
    steps[run] = step;
    steps.erase(steps.begin() + std::ptrdiff_t(run + 1), steps.begin() + std::ptrdiff_t(e));
  } else {
    steps.insert(steps.begin() + std::ptrdiff_t(run), step);
  }
  finger = run + 1;
}

}  // namespace

// A riding label is covered by an earlier round when a riding label there,
// at the same stop, departs no earlier and arrives no later; a boarding
// label only by an earlier boarding label (only those start footpaths and
// only those are reported).  Why such a label may be dropped when pruning:
// whatever it leads to in later rounds, the covering label of round r led
// to in round r + 1 at least as well.  At a stop where it offers a trip,
// the cover offers the same trip or a later one (trips do not overtake) at
// no later arrival, so every boarding the label would cause is matched by a
// boarding of the cover's trip departing no earlier, arriving no later,
// with fewer rides; a covering boarding label started, in its own round,
// the same footpaths with no worse times.  By induction over the rounds,
// every label of the plain search is matched at its stop by a kept label of
// the same kind (a boarding one by a boarding one) in the same or an earlier
// round that is at least as good in departure and arrival; and every kept
// label is a journey that the plain search, which keeps per round the
// Pareto set of all journeys of that round's ride count, matches in its own
// round.
bool ReverseState::dominated_earlier(const RLabel& n) {
  const int which = n.boarded ? 1 : 0;
  const auto& steps = earlier_[which][n.stop.value];
  std::uint32_t& finger = earlier_finger_[which][n.stop.value];
  const std::size_t at = departing_from(steps, n.departure, finger);
  finger = static_cast<std::uint32_t>(at);
  return at > 0 && steps[at - 1].metric <= n.arrival;
}

void ReverseState::remember_round(std::size_t round) {
  const Round& rd = round_data_[round];
  for (StopIdx s : rd.stops) {
    const Extent e = extents_[round * stop_count_ + s.value];
    auto& any = earlier_[0][s.value];
    auto& boarded = earlier_[1][s.value];
    std::size_t finger_any = 0, finger_boarded = 0;
    auto merge = [&](const RLabel& l) {
      if (l.walking()) return;
      if (!earlier_used_[s.value]) {
        earlier_used_[s.value] = 1;
        earlier_stops_.push_back(s);
      }
      const Step step{l.departure, l.arrival, 0};
      merge_step(any, step, finger_any);
      if (l.boarded) merge_step(boarded, step, finger_boarded);
    };
    if (e.keyed) {
      // By departure descending, the order of the staircases.
      for (std::uint32_t q = e.count; q-- > 0;) merge(rd.labels[e.begin + rd.keys[e.begin + q].index]);
    } else {
      for (std::uint32_t i = 0; i < e.count; ++i) merge(rd.labels[e.begin + i]);
    }
  }
}

void ReverseState::adopt_services(const Timetable& timetable, const Request& request) {
  // Filled afresh for every run (a pattern costs one pass over its trips on
  // first use), so nothing depends on what an earlier run searched.
  run_services_[0] = request.services;
  run_services_[1] = request.previous_services;
  const router::Exclusions* ex = request.exclusions.get();
  trip_out_.assign(timetable.trip_count(), 0);
  if (ex)
    for (std::uint32_t t = 0; t < timetable.trip_count(); ++t) trip_out_[t] = ex->trip_excluded(t);
  for (int d = 0; d < 2; ++d) {
    if (prev_run_[d].size() != timetable.trip_count()) prev_run_[d].assign(timetable.trip_count(), NONE);
    if (run_epoch_[d].size() != timetable.pattern_count()) {
      run_epoch_[d].assign(timetable.pattern_count(), 0);
      epoch_ = 0;
    }
  }
  if (++epoch_ == 0) {
    for (int d = 0; d < 2; ++d) std::fill(run_epoch_[d].begin(), run_epoch_[d].end(), 0);
    epoch_ = 1;
  }
}

const std::uint32_t* ReverseState::running_before(const Timetable& timetable, int day, PatternIdx pattern) {
  std::uint32_t* prev = prev_run_[day].data();
  if (run_epoch_[day][pattern.value] != epoch_) {
    run_epoch_[day][pattern.value] = epoch_;
    const std::vector<bool>& services = run_services_[day];
    std::uint32_t last = NONE;
    for (std::uint32_t t = timetable.first_trip(pattern); t < timetable.end_trip(pattern); ++t) {
      if (runs(services, timetable.trip_tag[t]) && !trip_out_[t]) last = t;
      prev[t] = last;
    }
  }
  return prev;
}

// ---------------------------------------------------------------------------
// ReverseSearch

bool ReverseSearch::insert(bool tagged, ReverseState& state, std::size_t round, const RLabel& label) {
  return state.insert(tagged, round, label);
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
  st.adopt_services(tt, request);
  st.prune_ = prune_by_earlier_rounds && !tagged && request.departure < PREVIOUS_DAY_LIMIT;

  const Exclusions* ex = request.exclusions.get();
  auto excluded = [ex](StopIdx s) { return ex && ex->stop_excluded(s); };
  const std::uint32_t deadline = request.departure;

  // Round 0: the seeds and one footpath hop into each.
  const auto& egress = request.egress;
  if (tags) check_invariant(tags->size() == egress.size(), "one tag per egress entry");
  for (std::size_t j = 0; j < egress.size(); ++j) {
    const auto [s, g] = egress[j];
    check_invariant(s.value < stop_count, "stop index out of range");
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

  for (std::size_t k = 1; k < rounds; ++k) {
    st.taken_.swap(st.marked_stops_);
    st.marked_stops_.clear();
    for (StopIdx s : st.taken_) st.is_marked_[s.value] = 0;
    if (st.taken_.empty()) break;

    for (StopIdx s : st.taken_)
      for (const auto& ps : tt.patterns_of(s)) {
        std::uint32_t& start = st.pattern_start_[ps.pattern.value];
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
      const std::uint32_t start = st.pattern_start_[p.value];
      st.pattern_start_[p.value] = NONE;
      scan_pattern(st, k, p, start);
    }
    st.patterns_.clear();

    // Footpaths against their direction, from the boarding labels of this
    // round only (so two footpaths never follow each other).
    for (std::size_t f = 0; f < st.fresh_.size(); ++f) {
      const RLabel n = st.fresh_[f];
      for (const auto& in : reversed.into_stop(n.stop)) {
        if (excluded(in.from) || in.seconds > n.departure) continue;
        st.insert(tagged, k, RLabel{in.from, n.departure - in.seconds, n.arrival, 0, n.tag, 0});
      }
    }
    st.seal();
  }
}

void ReverseSearch::scan_pattern(ReverseState& st, std::size_t round, PatternIdx p, std::uint32_t start) const {
  const Timetable& tt = timetable;
  check_invariant(p.value < tt.pattern_count(), "pattern index out of range");
  const auto stops = tt.stops_of(p);
  const std::uint32_t n = static_cast<std::uint32_t>(stops.size());
  check_invariant(start < n, "pattern position out of range");
  check_invariant(round >= 1 && round < st.round_count(), "reverse round out of range");
  const StopTime* times = tt.stop_times.data() + tt.pattern_stop_time_base[p.value];
  const std::uint32_t first = tt.first_trip(p);
  const Exclusions* ex = request.exclusions.get();
  const bool previous_day = any_true(request.previous_services);
  const bool route_out = ex && ex->route_excluded(tt.pattern_tag[p.value]);
  const std::uint32_t end = tt.end_trip(p);
  const std::uint32_t* running[2] = {route_out ? nullptr : st.running_before(tt, 0, p),
                                     route_out || !previous_day ? nullptr : st.running_before(tt, 1, p)};
  // The latest running, unexcluded trip arriving at `position` by `time`
  // (latest_active_trip over the cached running chains), or NONE.  The
  // upper bound is searched from `hint`, the bound of the previous label of
  // the stop: consecutive labels usually come from neighbouring trips.
  auto latest = [&](const std::uint32_t* prev, std::uint32_t position, std::uint32_t time, std::uint32_t& hint) {
    auto in_time = [&](std::uint32_t t) { return times[std::size_t(t - first) * n + position].arrival <= time; };
    std::uint32_t lo = first, hi = end;  // the bound lies in [lo, hi]
    const std::uint32_t h = hint;
    if (h != NONE) {
      if (h < end && in_time(h)) {
        lo = h + 1;
        std::uint32_t step = 1;
        for (;;) {
          const std::uint32_t probe = end - lo > step ? lo + step - 1 : end;
          if (probe == end) {
            hi = end;
            break;
          }
          if (!in_time(probe)) {
            hi = probe;
            break;
          }
          lo = probe + 1;
          step <<= 1;
        }
      } else if (h == first || in_time(h - 1)) {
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
          if (in_time(probe)) {
            lo = probe + 1;
            break;
          }
          hi = probe;
          step <<= 1;
        }
      }
    }
    while (lo < hi) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      if (in_time(mid))
        lo = mid + 1;
      else
        hi = mid;
    }
    hint = lo;
    return lo == first ? NONE : prev[lo - 1];
  };
  // The running trip before `trip` in the pattern, or NONE.
  auto earlier = [&](const std::uint32_t* prev, std::uint32_t trip) { return trip == first ? NONE : prev[trip - 1]; };

  auto& bag = st.bag_;
  auto& next = st.bag_next_;
  bag.clear();
  next.clear();
  if (++st.stamp_ == 0) {
    std::fill(st.trip_stamp_.begin(), st.trip_stamp_.end(), 0);
    st.stamp_ = 1;
  }
  const std::uint32_t stamp = st.stamp_;

  auto update = [&](std::uint32_t trip, std::uint32_t shift, std::uint32_t value, std::uint32_t position,
                    std::uint32_t tag) {
    const std::size_t key = std::size_t(trip) * 2 + (shift != 0 ? 1 : 0);
    if (st.trip_stamp_[key] == stamp) {
      for (std::uint32_t e = st.trip_first_[key]; e != NONE; e = next[e]) {
        TripCandidate& c = bag[e];
        if (tagged && c.tag != tag) continue;
        if (value < c.arrival) {
          c.arrival = value;
          c.alight_position = static_cast<std::uint16_t>(position);
          c.tag = tag;
        }
        return;
      }
      next.push_back(st.trip_first_[key]);
    } else {
      st.trip_stamp_[key] = stamp;
      next.push_back(NONE);
    }
    st.trip_first_[key] = static_cast<std::uint32_t>(bag.size());
    bag.push_back(TripCandidate{TripIdx(trip), shift, value, static_cast<std::uint16_t>(position), tag});
  };

  // The first trip at or after `from` arriving at `position` after `time`;
  // every trip before `from` arrives by then.
  auto upper_from = [&](std::uint32_t from, std::uint32_t position, std::uint32_t time) {
    auto in_time = [&](std::uint32_t t) { return times[std::size_t(t - first) * n + position].arrival <= time; };
    std::uint32_t lo = from, hi = end, step = 1;
    while (lo < end) {
      const std::uint32_t probe = end - lo > step ? lo + step - 1 : end - 1;
      if (!in_time(probe)) {
        hi = probe;
        break;
      }
      lo = probe + 1;
      step <<= 1;
    }
    while (lo < hi) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      if (in_time(mid))
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  };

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
  auto collect_keyed = [&](const ReverseState::Key* keys, const RLabel* labels, std::uint32_t count,
                           std::uint32_t position) {
    auto& pending = st.pending_;
    pending.clear();
    auto arrival_at = [&](std::uint32_t t) { return times[std::size_t(t - first) * n + position].arrival; };
    // One update with the outcome of a run of labels offering trip w.
    auto flush = [&](std::uint32_t w, std::uint32_t shift, std::uint64_t best, std::uint32_t first_offer) {
      if (w == NONE) return;
      // A previous-day trip arriving before the day begins is not collected.
      if (shift != 0 && arrival_at(w) < DAY) return;
      const auto value = static_cast<std::uint32_t>(best >> 32);
      const auto tag_of_best = [&] { return labels[static_cast<std::uint32_t>(best)].tag; };
      const std::size_t key = std::size_t(w) * 2 + (shift != 0 ? 1 : 0);
      if (st.trip_stamp_[key] == stamp) {
        TripCandidate& c = bag[st.trip_first_[key]];
        if (value < c.arrival) {
          c.arrival = value;
          c.alight_position = static_cast<std::uint16_t>(position);
          c.tag = tag_of_best();
        }
      } else {
        pending.push_back(ReverseState::Pending{
            std::uint64_t(first_offer) * 2 + (shift != 0 ? 1 : 0),
            TripCandidate{TripIdx(w), shift, value, static_cast<std::uint16_t>(position), tag_of_best()}});
      }
    };
    auto sweep = [&](const std::uint32_t* prev, std::uint32_t shift, std::uint32_t limit_count) {
      std::uint32_t ub = first;
      std::uint32_t w = NONE;
      std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
      std::uint32_t first_offer = NONE;
      for (std::uint32_t q = 0; q < limit_count;) {
        ub = upper_from(ub, position, keys[q].departure + shift);
        // Every label departing before the next trip arrives offers the
        // same trip; so may the labels of the next runs when the trips
        // between do not run.
        const std::uint32_t run_trip = ub == first ? NONE : prev[ub - 1];
        if (run_trip != w) {
          flush(w, shift, best, first_offer);
          w = run_trip;
          best = std::numeric_limits<std::uint64_t>::max();
          first_offer = NONE;
        }
        const std::uint64_t bound = ub == end ? std::numeric_limits<std::uint64_t>::max() : arrival_at(ub);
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
      flush(w, shift, best, first_offer);
    };
    sweep(running[0], 0, count);
    if (previous_day) {
      // Labels departing at or after the limit never look at the previous
      // day; they are the tail of the ascending keys.
      std::uint32_t m = count;
      while (m > 0 && keys[m - 1].departure >= PREVIOUS_DAY_LIMIT) --m;
      sweep(running[1], DAY, m);
    }
    if (pending.size() > 1)
      std::sort(pending.begin(), pending.end(),
                [](const ReverseState::Pending& x, const ReverseState::Pending& y) { return x.order < y.order; });
    for (const ReverseState::Pending& pe : pending) {
      const std::size_t key = std::size_t(pe.entry.trip.value) * 2 + (pe.entry.day_shift != 0 ? 1 : 0);
      st.trip_stamp_[key] = stamp;
      st.trip_first_[key] = static_cast<std::uint32_t>(bag.size());
      next.push_back(NONE);
      bag.push_back(pe.entry);
    }
  };

  for (std::uint32_t i = start + 1; i-- > 0;) {
    const StopIdx s = stops[i];
    if (ex && ex->stop_excluded(s)) continue;

    // Board every bag trip that is left after this position.
    for (std::size_t e = 0; e < bag.size(); ++e) {
      const TripCandidate c = bag[e];
      if (i >= c.alight_position) continue;
      const std::uint32_t dep = times[std::size_t(c.trip.value - first) * n + i].departure;
      if (dep < c.day_shift) continue;
      const RLabel label{s, dep - c.day_shift, c.arrival, 0, c.tag, 1};
      if (st.insert(tagged, round, label)) st.fresh_.push_back(label);
    }

    // Collect the trips that reach this stop in time for the labels of the
    // previous round here.
    const auto list = st.labels(round - 1, s);
    if (list.empty() || route_out) continue;
    const ReverseState::Extent extent = st.extents_[(round - 1) * st.stop_count_ + s.value];
    if (extent.keyed && !tagged) {
      collect_keyed(st.round_data_[round - 1].keys.data() + extent.begin, list.data(), extent.count, i);
      continue;
    }
    std::uint32_t hint[2] = {NONE, NONE};
    for (const RLabel& l : list) {
      const bool walking = l.walking();
      // Same day: the latest running trip arriving by the label's departure,
      // and for a walking label every running trip before it.
      for (std::uint32_t t = latest(running[0], i, l.departure, hint[0]); t != NONE; t = earlier(running[0], t)) {
        const std::uint32_t a = times[std::size_t(t - first) * n + i].arrival;
        update(t, 0, walking ? saturating_add(a, l.walk) : l.arrival, i, l.tag);
        if (!walking) break;
      }
      if (previous_day && l.departure < PREVIOUS_DAY_LIMIT) {
        for (std::uint32_t t = latest(running[1], i, l.departure + DAY, hint[1]); t != NONE; t = earlier(running[1], t)) {
          const std::uint32_t a = times[std::size_t(t - first) * n + i].arrival;
          // Earlier trips arrive no later: none of them reaches the day either.
          if (a < DAY) break;
          update(t, DAY, walking ? saturating_add(a - DAY, l.walk) : l.arrival, i, l.tag);
          if (!walking) break;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Products

bool candidate_before(const Candidate& a, const Candidate& b) {
  if (a.departure != b.departure) return a.departure > b.departure;
  if (a.rides != b.rides) return a.rides < b.rides;
  return a.arrival < b.arrival;
}

StateLists collect_states(const Timetable& timetable, const ReverseState& state) {
  StateLists out;
  collect_states_into(timetable, state, out);
  return out;
}

void collect_states_into(const Timetable& timetable, const ReverseState& state, StateLists& out) {
  check_invariant(state.round_count() == 0 || state.stop_count() == timetable.stop_count,
                  "reverse state does not match the timetable");
  if (out.size() != timetable.stop_count) out.resize(timetable.stop_count);
  for (auto& list : out) list.clear();
  for (std::size_t r = 0; r < state.round_count(); ++r)
    for (StopIdx s : state.stops_of_round(r))
      for (const RLabel& l : state.labels(r, s))
        if (!l.walking() && l.boarded)
          out[s.value].push_back(StateEntry{static_cast<std::uint16_t>(r), l.departure, l.arrival});
}

std::vector<StateEntry> stop_states(const ReverseState& state, StopIdx stop) {
  std::vector<StateEntry> out;
  if (stop.value >= state.stop_count()) return out;
  for (std::size_t r = 0; r < state.round_count(); ++r)
    for (const RLabel& l : state.labels(r, stop))
      if (!l.walking() && l.boarded) out.push_back(StateEntry{static_cast<std::uint16_t>(r), l.departure, l.arrival});
  return out;
}

std::vector<std::vector<StateEntry>> reverse_profile_states(std::span<const StateEntry> entries,
                                                            std::span<const std::uint32_t> deadlines) {
  struct Keyed {
    std::uint16_t round;
    std::uint32_t arrival;
    std::uint32_t departure;
    auto operator<=>(const Keyed&) const = default;
  };
  std::vector<Keyed> sorted;
  sorted.reserve(entries.size());
  for (const StateEntry& e : entries) sorted.push_back(Keyed{e.round, e.arrival, e.departure});
  std::sort(sorted.begin(), sorted.end());

  struct Group {
    std::size_t cursor;
    std::size_t end;
    bool has_best = false;
    std::uint32_t departure = 0;
    std::uint32_t arrival = 0;
  };
  std::vector<Group> groups;
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i;
    while (j < sorted.size() && sorted[j].round == sorted[i].round) ++j;
    groups.push_back(Group{i, j});
    i = j;
  }

  std::vector<std::vector<StateEntry>> out;
  out.reserve(deadlines.size());
  for (const std::uint32_t d : deadlines) {
    std::vector<StateEntry> list;
    for (Group& g : groups) {
      for (; g.cursor < g.end && sorted[g.cursor].arrival <= d; ++g.cursor) {
        const Keyed& k = sorted[g.cursor];
        if (!g.has_best || k.departure > g.departure || (k.departure == g.departure && k.arrival < g.arrival)) {
          g.has_best = true;
          g.departure = k.departure;
          g.arrival = k.arrival;
        }
      }
      if (g.has_best) list.push_back(StateEntry{sorted[g.end - 1].round, g.departure, g.arrival});
    }
    out.push_back(std::move(list));
  }
  return out;
}

std::vector<std::vector<TaggedEntry>> reverse_one_to_all_tagged(const Timetable& timetable,
                                                                const ReversedTransfers& reversed,
                                                                const Request& request,
                                                                std::span<const std::uint32_t> tags) {
  ReverseState state;
  ReverseSearch{.timetable = timetable, .reversed = reversed, .request = request, .tags = tags, .tagged = true}.run(
      state);
  std::vector<std::vector<TaggedEntry>> out(timetable.stop_count);
  for (std::size_t r = 0; r < state.round_count(); ++r)
    for (StopIdx s : state.stops_of_round(r))
      for (const RLabel& l : state.labels(r, s))
        if (!l.walking() && l.boarded)
          out[s.value].push_back(TaggedEntry{static_cast<std::uint16_t>(r), l.departure, l.arrival, l.tag});
  return out;
}

std::vector<Candidate> pareto_candidates(std::vector<Candidate> sorted) {
  // Sorted by departure descending, every kept candidate departs no earlier
  // than the one at hand: it survives only with strictly fewer rides than
  // every kept one.
  std::vector<Candidate> kept;
  std::size_t fewest = std::numeric_limits<std::size_t>::max();
  for (const Candidate& c : sorted) {
    if (!kept.empty() && fewest <= c.rides) continue;
    kept.push_back(c);
    fewest = std::min(fewest, c.rides);
  }
  return kept;
}

std::vector<Candidate> mark_candidates(const ReverseState& state, const Request& request) {
  std::vector<Candidate> candidates;
  const std::uint32_t deadline = request.departure;
  for (const auto& [s, a] : request.access) {
    if (s.value >= state.stop_count()) continue;
    for (std::size_t r = 0; r < state.round_count(); ++r)
      for (const RLabel& l : state.labels(r, s))
        if (!l.walking() && l.arrival <= deadline && l.boarded && l.departure >= a)
          candidates.push_back(Candidate{l.departure - a, r, l.arrival});
  }
  std::sort(candidates.begin(), candidates.end(), candidate_before);
  return pareto_candidates(std::move(candidates));
}

std::vector<Candidate> profile_union(std::span<const ProfileItem> items, std::span<const std::uint32_t> deadlines,
                                     std::optional<std::uint32_t> walk) {
  std::vector<Candidate> all;
  std::vector<Candidate> round;
  for (std::size_t i = 0; i < deadlines.size(); ++i) {
    const std::uint32_t d = deadlines[i];
    round.clear();
    for (const ProfileItem& item : items) {
      check_invariant(i < item.per_deadline.size(), "profile item lacks a deadline list");
      for (const StateEntry& e : item.per_deadline[i])
        if (e.departure >= item.access) round.push_back(Candidate{e.departure - item.access, e.round, e.arrival});
    }
    if (walk && *walk <= d) round.push_back(Candidate{d - *walk, 0, d});
    std::sort(round.begin(), round.end(), candidate_before);
    for (const Candidate& c : pareto_candidates(round)) all.push_back(c);
  }
  std::sort(all.begin(), all.end(), candidate_before);
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

std::vector<Journey> replay(const Timetable& timetable, const Transfers& transfers, const Request& request,
                            std::span<const Candidate> candidates) {
  std::vector<Journey> out;
  for (const Candidate& c : candidates) {
    Request copy = request;
    copy.departure = c.departure;
    raptor::search::Search search(timetable, transfers, copy);
    const std::uint32_t departure = c.departure;
    std::vector<Journey> journeys = std::move(search).profile(std::span<const std::uint32_t>(&departure, 1));
    for (Journey& j : journeys)
      if (j.arrival == c.arrival && journey::ride_count(j) == c.rides) {
        out.push_back(std::move(j));
        break;
      }
  }
  return out;
}

std::vector<Journey> reverse_route(const Timetable& timetable, const Transfers& transfers,
                                   const ReversedTransfers& reversed, const Request& request) {
  ReverseState state;
  ReverseSearch{.timetable = timetable, .reversed = reversed, .request = request}.run(state);
  const std::vector<Candidate> candidates = mark_candidates(state, request);
  return replay(timetable, transfers, request, candidates);
}

RouteProfile reverse_route_profile(const Timetable& timetable, const Transfers& transfers,
                                   const ReversedTransfers& reversed, const Request& request,
                                   std::span<const std::uint32_t> deadlines, std::optional<std::uint32_t> walk) {
  ReverseState state;
  ReverseSearch{.timetable = timetable, .reversed = reversed, .request = request}.run(state);
  std::vector<ProfileItem> items;
  items.reserve(request.access.size());
  for (const auto& [s, a] : request.access)
    items.push_back(ProfileItem{a, reverse_profile_states(stop_states(state, s), deadlines)});
  const std::vector<Candidate> all = profile_union(items, deadlines, walk);
  RouteProfile out;
  std::vector<Candidate> rides;
  for (const Candidate& c : all) {
    if (c.rides == 0)
      out.walks.emplace_back(c.departure, c.arrival);
    else
      rides.push_back(c);
  }
  out.journeys = replay(timetable, transfers, request, rides);
  return out;
}

}  // namespace pelmor_core::routers::reverse::search
