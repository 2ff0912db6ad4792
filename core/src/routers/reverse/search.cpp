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
      rd.stops.clear();
    }
    for (StopIdx s : marked_stops_) is_marked_[s.value] = 0;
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
  for (StopIdx s : open_stops_) {
    Work& w = work_[s.value];
    const auto begin = static_cast<std::uint32_t>(rd.labels.size());
    for (std::size_t i = 0; i < w.labels.size(); ++i)
      if (w.alive[i]) rd.labels.push_back(w.labels[i]);
    const auto count = static_cast<std::uint32_t>(rd.labels.size() - begin);
    extents_[open_round_ * stop_count_ + s.value] = Extent{begin, count};
    if (count > 0) rd.stops.push_back(s);
    w.labels.clear();
    w.alive.clear();
    for (std::uint32_t i = 0; i < w.stair_count; ++i) w.stairs[i].steps.clear();
    w.stair_count = 0;
    w.touched = false;
  }
  open_stops_.clear();
  open_round_ = NO_ROUND;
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
  return admit(tagged, label, true);
}

bool ReverseState::admit(bool tagged, const RLabel& n, bool mark_stop) {
  Work& w = work_[n.stop.value];
  const bool riding = !n.walking();
  const std::uint32_t metric = riding ? n.arrival : n.walk;
  const std::uint64_t base = (std::uint64_t(tagged ? n.tag : 0) << 2) | (riding ? 2u : 0u);
  const std::uint64_t own_key = base | (n.boarded ? 1u : 0u);

  // Some x with x.departure >= n.departure and x.metric <= n.metric?  In a
  // staircase (departure and metric both descending) the candidate is the
  // last step departing at or after n.
  auto dominated = [&](const Stair* st) {
    if (!st || st->steps.empty()) return false;
    const auto& steps = st->steps;
    if (steps.back().departure >= n.departure) return steps.back().metric <= metric;
    const auto it = std::partition_point(steps.begin(), steps.end(),
                                         [&](const Step& x) { return x.departure >= n.departure; });
    return it != steps.begin() && std::prev(it)->metric <= metric;
  };
  // Removes every x with x.departure <= n.departure and x.metric >= n.metric:
  // one contiguous run of the staircase.
  auto remove_dominated = [&](Stair* st) {
    if (!st || st->steps.empty()) return;
    auto& steps = st->steps;
    if (steps.back().departure > n.departure) return;
    const auto a = std::partition_point(steps.begin(), steps.end(),
                                        [&](const Step& x) { return x.departure > n.departure; });
    auto b = a;
    while (b != steps.end() && b->metric >= metric) {
      w.alive[b->slot] = 0;
      ++b;
    }
    steps.erase(a, b);
  };

  // A boarding label competes only with boarding labels; a seed or footpath
  // label with every label of its kind.
  Stair* boarded_stair = find_stair(w, base | 1u);
  if (dominated(boarded_stair)) return false;
  Stair* plain_stair = find_stair(w, base);
  if (!n.boarded && dominated(plain_stair)) return false;
  if (n.boarded) remove_dominated(boarded_stair);
  remove_dominated(plain_stair);

  const auto slot = static_cast<std::uint32_t>(w.labels.size());
  w.labels.push_back(n);
  w.alive.push_back(1);
  Stair& own = make_stair(w, own_key);
  auto& steps = own.steps;
  const Step step{n.departure, metric, slot};
  if (steps.empty() || steps.back().departure > n.departure) {
    steps.push_back(step);
  } else {
    const auto pos = std::partition_point(steps.begin(), steps.end(),
                                          [&](const Step& x) { return x.departure > n.departure; });
    steps.insert(pos, step);
  }
  if (!w.touched) {
    w.touched = true;
    open_stops_.push_back(n.stop);
  }
  if (mark_stop) mark(n.stop);
  return true;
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
  StateLists out(timetable.stop_count);
  check_invariant(state.round_count() == 0 || state.stop_count() == timetable.stop_count,
                  "reverse state does not match the timetable");
  for (std::size_t r = 0; r < state.round_count(); ++r)
    for (StopIdx s : state.stops_of_round(r))
      for (const RLabel& l : state.labels(r, s))
        if (!l.walking() && l.boarded)
          out[s.value].push_back(StateEntry{static_cast<std::uint16_t>(r), l.departure, l.arrival});
  return out;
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
