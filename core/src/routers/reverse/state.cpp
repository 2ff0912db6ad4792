// The reverse state: label admission into per-stop Pareto staircases,
// sealing and reopening rounds, and pruning by earlier rounds.
#include "pelmor_core/routers/reverse/state.hpp"

#include <algorithm>

#include "pelmor_core/invariant.hpp"

namespace pelmor_core::routers::reverse::search {

void ReverseState::reset(std::uint32_t stop_count, std::size_t rounds) {
  // Whatever is half-built is dropped, not sealed.
  for (StopIdx s : open_stops_) work_[s].clear();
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
        for (StopIdx s : rd.stops) extent(r, s) = Extent{};
      rd.labels.clear();
      rd.keys.clear();
      rd.stops.clear();
    }
    for (StopIdx s : marked_stops_) is_marked_[s] = 0;
  }
  for (StopIdx s : earlier_stops_) {
    earlier_[0][s].clear();
    earlier_[1][s].clear();
    earlier_used_[s] = 0;
  }
  earlier_stops_.clear();
  tagged_earlier_[0].clear();
  tagged_earlier_[1].clear();
  prune_ = false;
  floors_ = {};
  lowest_floor_.clear();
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
  const Extent e = extent(round, stop);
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
      for (StopIdx s : round_data_[r].stops) n += extent(r, s).count;
  return n;
}

void ReverseState::seal() {
  if (open_round_ == NO_ROUND) return;
  Round& rd = round_data_[open_round_];
  const bool tagged = round_tagged_[open_round_] != 0;
  for (StopIdx s : open_stops_) {
    Work& w = work_[s];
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
    extent(open_round_, s) = Extent{begin, count, keyed};
    if (count > 0) rd.stops.push_back(s);
    w.clear();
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
    Extent& e = extent(round, s);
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
  if (!is_marked_[stop]) {
    is_marked_[stop] = 1;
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
  if (label.departure < floor_of(round, label.stop)) return false;
  if (prune_ && !label.walking() && (tagged ? dominated_earlier_tagged(label) : dominated_earlier(label))) return false;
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

// Where a label (departure, metric) stands in one staircase (departure and
// metric both strictly descending), found by one search: `at` steps depart
// at or after it.  A dominating step (departure no earlier, metric no
// larger) can only be the last of them; the steps the label dominates
// (departure no later, metric no smaller) form the run that starts at the
// first step departing at or before it.
template <class Stair>
struct StairProbe {
  Stair* stair = nullptr;
  std::size_t at = 0;
  bool dominates_label = false;
  std::size_t run = 0;  // first step departing at or before the label
};

template <class Stair>
StairProbe<Stair> probe_stair(Stair* stair, std::uint32_t departure, std::uint32_t metric) {
  StairProbe<Stair> p;
  p.stair = stair;
  if (!stair || stair->steps.empty()) return p;
  const auto& steps = stair->steps;
  p.at = departing_from(steps, departure, stair->finger);
  stair->finger = p.at;
  p.dominates_label = p.at > 0 && steps[p.at - 1].metric <= metric;
  p.run = p.at > 0 && steps[p.at - 1].departure == departure ? p.at - 1 : p.at;
  return p;
}

// Removes the run of steps a label of `metric` dominates, flagging their
// labels dead in `alive`; returns where the label belongs.
template <class Stair>
std::size_t remove_dominated(const StairProbe<Stair>& p, std::uint32_t metric, std::vector<std::uint8_t>& alive) {
  auto& steps = p.stair->steps;
  std::size_t e = p.run;
  while (e < steps.size() && steps[e].metric >= metric) alive[steps[e++].slot] = 0;
  steps.erase(steps.begin() + std::ptrdiff_t(p.run), steps.begin() + std::ptrdiff_t(e));
  return p.run;
}

}  // namespace

bool ReverseState::admit(bool tagged, const RLabel& n, bool mark_stop) {
  Work& w = work_[n.stop];
  const bool riding = !n.walking();
  const std::uint32_t metric = riding ? n.arrival : n.walk;
  const std::uint64_t base = (std::uint64_t(tagged ? n.tag : 0) << 2) | (riding ? 2u : 0u);

  // A boarding label competes only with boarding labels; a seed or footpath
  // label with every label of its kind.
  const auto boarded = probe_stair(find_stair(w, base | 1u), n.departure, metric);
  if (boarded.dominates_label) return false;
  const auto plain = probe_stair(find_stair(w, base), n.departure, metric);
  if (!n.boarded && plain.dominates_label) return false;
  std::size_t place = 0;
  if (n.boarded && boarded.stair) place = remove_dominated(boarded, metric, w.alive);
  if (plain.stair) {
    const std::size_t p = remove_dominated(plain, metric, w.alive);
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
  const auto& steps = earlier_[which][n.stop];
  std::uint32_t& finger = earlier_finger_[which][n.stop];
  const std::size_t at = departing_from(steps, n.departure, finger);
  finger = static_cast<std::uint32_t>(at);
  return at > 0 && steps[at - 1].metric <= n.arrival;
}

// The same test against the staircases of the label's own tag.
bool ReverseState::dominated_earlier_tagged(const RLabel& n) const {
  const auto& stairs = tagged_earlier_[n.boarded ? 1 : 0];
  const auto it = stairs.find((std::uint64_t(n.stop.value) << 32) | n.tag);
  if (it == stairs.end()) return false;
  const std::size_t at = departing_from(it->second, n.departure, 0);
  return at > 0 && it->second[at - 1].metric <= n.arrival;
}

void ReverseState::remember_round(std::size_t round) {
  const Round& rd = round_data_[round];
  if (round_tagged_[round]) {
    for (StopIdx s : rd.stops) {
      const Extent e = extent(round, s);
      for (std::uint32_t i = 0; i < e.count; ++i) {
        const RLabel& l = rd.labels[e.begin + i];
        if (l.walking()) continue;
        const std::uint64_t key = (std::uint64_t(s.value) << 32) | l.tag;
        const Step step{l.departure, l.arrival, 0};
        std::size_t finger = 0;
        merge_step(tagged_earlier_[0][key], step, finger);
        finger = 0;
        if (l.boarded) merge_step(tagged_earlier_[1][key], step, finger);
      }
    }
    return;
  }
  for (StopIdx s : rd.stops) {
    const Extent e = extent(round, s);
    auto& any = earlier_[0][s];
    auto& boarded = earlier_[1][s];
    std::size_t finger_any = 0, finger_boarded = 0;
    auto merge = [&](const RLabel& l) {
      if (l.walking()) return;
      if (!earlier_used_[s]) {
        earlier_used_[s] = 1;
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

}  // namespace pelmor_core::routers::reverse::search
