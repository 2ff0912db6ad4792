// The forward round search: trip lookups, canonical keys, the rounds and
// journey reconstruction.
#include "pelmor_core/routers/raptor/search.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "pelmor_core/invariant.hpp"

namespace pelmor_core::routers::raptor::search {

using common::PREVIOUS_DAY_LIMIT;
using common::saturating_add;
using common::saturating_sub;
using router::service_runs;
using journey::Journey;
using journey::Leg;
using timetable::StopTime;

namespace {

constexpr Label UNREACHED_LABEL{};

// Stop at `position` of the pattern of `trip`.
StopIdx stop_of_trip(const Timetable& tt, TripIdx trip, std::uint32_t position) {
  check_invariant(tt.trip_pattern.contains(trip), "trip index out of range");
  const PatternIdx p = tt.trip_pattern[trip];
  check_invariant(position < tt.pattern_stop_count(p), "pattern position out of range");
  return tt.pattern_stops[tt.pattern_stop_offsets[p.value] + position];
}

// earliest_active_trip inside one pattern: `times` is the pattern's
// stop-time block, `n` its stop count, [first, end) its trips.  Returns the
// trip index, or UNREACHED for none.
std::uint32_t find_earliest(const Timetable& tt, const std::vector<bool>& services, const Exclusions* ex,
                            const StopTime* times, std::uint32_t n, std::uint32_t first, std::uint32_t end,
                            std::uint32_t position, std::uint32_t time) {
  std::uint32_t lo = first, hi = end;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (times[std::size_t(mid - first) * n + position].departure < time)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (std::uint32_t t = lo; t < end; ++t) {
    if (!service_runs(services, tt.trip_tag[TripIdx(t)])) continue;
    if (ex && ex->trip_excluded(TripIdx(t))) continue;
    return t;
  }
  return UNREACHED;
}

// The trips of one pattern as a trip lookup at `position` sees them; none
// when the exclusions take out the pattern's route.
struct LookupBlock {
  const StopTime* times;  // the pattern's stop-time block
  std::uint32_t n;        // its stop count
  std::uint32_t first;    // its first trip
  std::uint32_t end;      // one past its last trip
};

std::optional<LookupBlock> trips_to_look_up(const Timetable& timetable, const Exclusions* exclusions,
                                            PatternIdx pattern, std::uint32_t position) {
  check_invariant(pattern.value < timetable.pattern_count(), "pattern index out of range");
  if (exclusions && exclusions->route_excluded(timetable.pattern_tag[pattern])) return std::nullopt;
  const std::uint32_t n = timetable.pattern_stop_count(pattern);
  check_invariant(position < n, "pattern position out of range");
  return LookupBlock{timetable.stop_times.data() + timetable.pattern_stop_time_base[pattern], n,
                     timetable.first_trip(pattern).value, timetable.end_trip(pattern).value};
}

}  // namespace

// ---------------------------------------------------------------------------
// Labels and canonical keys

const Label& LabelView::at(std::size_t round, StopIdx stop) const {
  check_invariant(stop.value < stops_, "stop index out of range");
  if (round >= rounds_) return UNREACHED_LABEL;
  return data_[round * stops_ + stop.value];
}

std::uint32_t chain_tokens_into(const LabelView& labels, const Timetable& timetable, StopIdx stop, std::size_t round,
                                std::vector<PathToken>& out) {
  std::size_t r = round;
  StopIdx x = stop;
  std::size_t walks = 0;  // footpath steps within the current round
  for (;;) {
    const Label& l = labels.at(r, x);
    switch (l.kind()) {
      case Label::Kind::Unreached:
        invariant_failed("internal error: entered unreachable code: canonical key walked an unreached label");
      case Label::Kind::Access:
        out.push_back(PathToken::access(x.value, l.offset()));
        return l.departure();
      case Label::Kind::Transfer:
        out.push_back(PathToken::transfer(l.from().value, x.value, l.seconds()));
        check_invariant(++walks <= labels.stop_count(), "canonical key walked a footpath cycle");
        x = l.from();
        break;
      case Label::Kind::RideTransfer:
      case Label::Kind::Ride:
        if (l.kind() == Label::Kind::RideTransfer)
          out.push_back(PathToken::transfer(l.from().value, x.value, l.seconds()));
        out.push_back(PathToken::ride(l.trip().value, l.day_offset(), l.board(), l.alight()));
        check_invariant(r > 0, "canonical key met a ride in round 0");
        x = stop_of_trip(timetable, l.trip(), l.board());
        --r;
        walks = 0;
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// Trip lookups

std::optional<TripIdx> earliest_active_trip(const Timetable& timetable, const std::vector<bool>& services,
                                            const Exclusions* exclusions, PatternIdx pattern, std::uint32_t position,
                                            std::uint32_t time) {
  const auto block = trips_to_look_up(timetable, exclusions, pattern, position);
  if (!block || !timetable.may_board(pattern, position)) return std::nullopt;
  const auto [times, n, first, end] = *block;
  const std::uint32_t t = find_earliest(timetable, services, exclusions, times, n, first, end, position, time);
  if (t == UNREACHED) return std::nullopt;
  return TripIdx(t);
}

std::optional<TripIdx> latest_active_trip(const Timetable& timetable, const std::vector<bool>& services,
                                          const Exclusions* exclusions, PatternIdx pattern, std::uint32_t position,
                                          std::uint32_t time) {
  const auto block = trips_to_look_up(timetable, exclusions, pattern, position);
  if (!block || !timetable.may_alight(pattern, position)) return std::nullopt;
  const auto [times, n, first, end] = *block;
  // Upper bound: the first trip whose arrival at the position is > time.
  std::uint32_t lo = first, hi = end;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (times[std::size_t(mid - first) * n + position].arrival <= time)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (std::uint32_t t = lo; t > first; --t) {
    const TripIdx c(t - 1);
    if (!service_runs(services, timetable.trip_tag[c])) continue;
    if (exclusions && exclusions->trip_excluded(c)) continue;
    return c;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Search state

Search::Search(const Timetable& timetable, const Transfers& transfers, const Request& request)
    : timetable_(&timetable),
      transfers_(&transfers),
      request_(&request),
      exclusions_(request.exclusions.get()),
      last_round_(std::size_t(request.max_transfers) + 1),
      stops_(timetable.stop_count),
      shortcut_mode_(transfers.shortcuts) {
  previous_day_runs_ = router::any_service_runs(request.previous_services);
  const std::size_t cells = round_count() * stops_;
  arrivals_ = std::make_unique_for_overwrite<std::uint32_t[]>(cells);
  best_ = std::make_unique_for_overwrite<std::uint32_t[]>(cells);
  labels_.reset(static_cast<Label*>(::operator new(std::max<std::size_t>(cells, 1) * sizeof(Label))));
  dirty_.reserve(std::size_t(stops_) * 2);
  marked_.resize(stops_);
  is_marked_.assign(stops_, 0);
  pattern_from_.assign(timetable.pattern_count(), NO_POSITION);
  pattern_queue_.resize(timetable.pattern_count());
  ties_.reserve(2 * round_count() + 8);
  if (shortcut_mode_) {
    ride_best_.assign(stops_, UNREACHED);
    ride_info_.assign(stops_, RideInfo{});
    ride_touched_.reserve(stops_);
  }
  sources_.reserve(stops_);
  running_.size_for(timetable, true);
  patterns_.resize(timetable.pattern_count());
  for (const PatternIdx pattern : timetable.patterns()) {
    PatternInfo& info = patterns_[pattern];
    info.stop_base = timetable.pattern_stop_offsets[pattern.value];
    info.stops = timetable.pattern_stop_count(pattern);
    info.first = timetable.first_trip(pattern).value;
    info.end = timetable.end_trip(pattern).value;
    info.time_base = timetable.pattern_stop_time_base[pattern];
    info.route = timetable.pattern_tag[pattern];
    info.restricted = timetable.restricted(pattern);
    // The latest departure of the last trip at a position that can be boarded.
    if (info.first == info.end || info.stops < 2) continue;
    const StopTime* last =
        timetable.stop_times.data() + info.time_base + std::size_t(info.end - 1 - info.first) * info.stops;
    for (std::uint32_t i = 0; i + 1 < info.stops; ++i)
      if (timetable.may_board_at(std::size_t(info.stop_base) + i))
        info.latest = std::max(info.latest, last[i].departure);
  }
  round_min_.assign(round_count(), UNREACHED);
  pattern_order_.assign(timetable.pattern_count(), 0);
  adopt_services(request);
  materialize(0);
}

void Search::adopt_services(const Request& request) {
  if (!running_.serves(request)) running_.adopt(request);
}

void Search::materialize(std::size_t k) {
  if (k >= filled_) {
    std::fill_n(arrivals_row(k).data(), stops_, UNREACHED);
    std::uninitialized_fill_n(labels_row(k).data(), stops_, Label{});
    filled_ = k + 1;
  }
  if (k == 0 || (k == 1 && request_->rides_apart))
    std::fill_n(best_row(k).data(), stops_, UNREACHED);
  else
    std::memcpy(best_row(k).data(), best_row(k - 1).data(), std::size_t(stops_) * sizeof(std::uint32_t));
  materialized_ = k + 1;
}

void Search::clear_results() {
  std::uint32_t* arrivals = arrivals_.get();
  Label* labels = labels_.get();
  for (std::size_t cell : dirty_) {
    arrivals[cell] = UNREACHED;
    labels[cell] = Label{};
  }
  dirty_.clear();
  std::fill(round_min_.begin(), round_min_.end(), UNREACHED);
  materialized_ = 0;
  materialize(0);
}

void Search::reset(const Request& request) {
  check_invariant(std::size_t(request.max_transfers) + 1 == last_round_,
                  "a pooled search is reset only for its own transfer limit");
  request_ = &request;
  exclusions_ = request.exclusions.get();
  adopt_services(request);
  previous_day_runs_ = router::any_service_runs(request.previous_services);
  clear_results();
  for (std::uint32_t m = 0; m < marked_count_; ++m) is_marked_[marked_[m]] = 0;
  marked_count_ = 0;
  for (StopIdx s : ride_touched_) ride_best_[s] = UNREACHED;
  ride_touched_.clear();
}

void prepare_search(std::optional<Search>& slot, const Timetable& timetable, const Transfers& transfers,
                    const Request& request) {
  if (!slot || slot->last_round() != std::size_t(request.max_transfers) + 1)
    slot.emplace(timetable, transfers, request);
  else
    slot->reset(request);
}

std::uint32_t Search::arrival(std::size_t round, StopIdx stop) const {
  check_invariant(stop.value < stops_, "stop index out of range");
  if (round >= std::min(materialized_, round_count())) return UNREACHED;
  return arrivals_[round * stops_ + stop.value];
}

std::uint32_t Search::best(std::size_t round, StopIdx stop) const {
  check_invariant(stop.value < stops_, "stop index out of range");
  check_invariant(round < round_count(), "round index out of range");
  const std::size_t r = std::min(round, materialized_ - 1);
  return best_[r * stops_ + stop.value];
}

std::span<const std::uint32_t> Search::best_arrivals() const {
  const std::size_t r = std::min(materialized_, round_count()) - 1;
  return {best_.get() + r * stops_, stops_};
}

std::size_t Search::workspace_bytes() const {
  const std::size_t cells = round_count() * stops_;
  return sizeof(Search) + cells * (2 * sizeof(std::uint32_t) + sizeof(Label)) +
         dirty_.capacity() * sizeof(std::size_t) + marked_.capacity() * sizeof(StopIdx) + is_marked_.capacity() +
         pattern_from_.capacity() * sizeof(std::uint16_t) + pattern_queue_.capacity() * sizeof(PatternIdx) +
         ties_.capacity_bytes() +
         ride_best_.capacity() * sizeof(std::uint32_t) + ride_info_.capacity() * sizeof(RideInfo) +
         ride_touched_.capacity() * sizeof(StopIdx) + sources_.capacity() * sizeof(Source) +
         running_.capacity_bytes() +
         patterns_.capacity() * sizeof(PatternInfo) + pattern_order_.capacity() +
         round_min_.capacity() * sizeof(std::uint32_t);
}

std::size_t Search::bytes_for(const Timetable& timetable, std::size_t rounds, bool shortcuts) {
  const std::size_t stops = timetable.stop_count;
  const std::size_t patterns = timetable.pattern_count();
  std::size_t per_stop = 2 * sizeof(std::size_t) + sizeof(StopIdx) + 1 + sizeof(Source);
  if (shortcuts) per_stop += sizeof(std::uint32_t) + sizeof(RideInfo) + sizeof(StopIdx);
  const std::size_t per_pattern = sizeof(std::uint16_t) + sizeof(PatternIdx) + sizeof(PatternInfo) + 1;
  return sizeof(Search) + rounds * stops * (2 * sizeof(std::uint32_t) + sizeof(Label)) + stops * per_stop +
         patterns * per_pattern + rounds * sizeof(std::uint32_t);
}

bool Search::wins_tie(PathToken step, StopIdx from, std::size_t from_round, std::size_t round, StopIdx s) {
  return ties_.challenger_wins(
      step, [&](std::vector<PathToken>& out) { return chain_tokens_into(labels(), *timetable_, from, from_round, out); },
      [&](std::vector<PathToken>& out) { return chain_tokens_into(labels(), *timetable_, s, round, out); });
}

bool Search::wins_tie(const Label& walked, std::size_t round, StopIdx s) {
  const Timetable& tt = *timetable_;
  return ties_.challenger_wins(
      PathToken::transfer(walked.from().value, s.value, walked.seconds()),
      [&](std::vector<PathToken>& out) {
        out.push_back(PathToken::ride(walked.trip().value, walked.day_offset(), walked.board(), walked.alight()));
        return chain_tokens_into(labels(), tt, stop_of_trip(tt, walked.trip(), walked.board()), round - 1, out);
      },
      [&](std::vector<PathToken>& out) { return chain_tokens_into(labels(), tt, s, round, out); });
}

bool Search::wins_tie(PathToken access, std::uint32_t departure, std::size_t round, StopIdx s) {
  return ties_.challenger_wins(
      access, [departure](std::vector<PathToken>&) { return departure; },
      [&](std::vector<PathToken>& out) { return chain_tokens_into(labels(), *timetable_, s, round, out); });
}

inline void Search::improve(std::size_t round, StopIdx s, std::uint32_t time) {
  const std::size_t cell = round * stops_ + s.value;
  if (arrivals_[cell] == UNREACHED) dirty_.push_back(cell);
  arrivals_[cell] = time;
  round_min_[round] = std::min(round_min_[round], time);
  std::uint32_t* best = best_.get() + cell;
  const std::size_t through = round == 0 && request_->rides_apart ? 1 : materialized_;
  for (std::size_t r = round; r < through; ++r, best += stops_) {
    if (*best <= time) break;  // best is non-increasing over rounds
    *best = time;
  }
}

// ---------------------------------------------------------------------------
// Running

void Search::run(std::uint32_t departure) {
  const Timetable& tt = *timetable_;
  for (std::uint32_t m = 0; m < marked_count_; ++m) is_marked_[marked_[m]] = 0;
  marked_count_ = 0;

  // Round 0: access seeding.
  const auto arrivals0 = arrivals_row(0);
  const auto labels0 = labels_row(0);
  for (const auto& [s, offset] : request_->access) {
    check_invariant(s.value < stops_, "access stop out of range");
    if (stop_excluded(s)) continue;
    const std::uint32_t a = saturating_add(departure, offset);
    if (a == UNREACHED) continue;
    if (a < arrivals0[s]) {
      labels0[s] = Label::access(departure, offset);
      improve(0, s, a);
      mark(s);
    } else if (a == arrivals0[s]) {
      if (wins_tie(PathToken::access(s.value, offset), departure, 0, s)) {
        labels0[s] = Label::access(departure, offset);
        mark(s);
      }
    }
  }

  const std::uint32_t* sp_offsets = tt.stop_pattern_offsets.data();
  const timetable::PatternStop* sp = tt.stop_patterns.data();
  for (std::size_t k = 1; k <= last_round_ && marked_count_ != 0; ++k) {
    if (k >= materialized_) materialize(k);
    // Collect the patterns of the stops marked in the previous round.  Each
    // pattern is queued once, so the queue never outgrows its storage.
    std::uint16_t* const from = pattern_from_.data();
    PatternIdx* const queue = pattern_queue_.data();
    std::uint8_t* const is_marked = is_marked_.data();
    const StopIdx* const marked = marked_.data();
    std::uint32_t queued = 0;
    for (std::uint32_t m = 0, count = marked_count_; m < count; ++m) {
      const StopIdx s = marked[m];
      is_marked[s.value] = 0;
      for (std::uint32_t j = sp_offsets[s.value], e = sp_offsets[s.value + 1]; j < e; ++j) {
        const PatternIdx p = sp[j].pattern;
        const std::uint16_t f = from[p.value];
        if (f == NO_POSITION) queue[queued++] = p;
        from[p.value] = std::min(f, static_cast<std::uint16_t>(sp[j].position));
      }
    }
    marked_count_ = 0;
    for (std::uint32_t q = 0; q < queued; ++q) scan_pattern(k, queue[q]);
    relax_footpaths(k);
  }
}

namespace {

// Whether the departures of the pattern's trips ascend (not strictly) at
// every position that can be boarded.
bool departures_ascend(const Timetable& tt, std::uint32_t time_base, std::uint32_t n, std::uint32_t first,
                       std::uint32_t end) {
  const StopTime* times = tt.stop_times.data() + time_base;
  for (std::uint32_t t = first + 1; t < end; ++t) {
    const StopTime* a = times + std::size_t(t - 1 - first) * n;
    const StopTime* b = a + n;
    for (std::uint32_t i = 0; i + 1 < n; ++i)
      if (b[i].departure < a[i].departure) return false;
  }
  return true;
}

// The trips of one pattern as seen by one scan: its stop-time block and the
// per-trip index of running trips of one day.
struct PatternTrips {
  const StopTime* times;
  std::uint32_t n;      // stops of the pattern
  std::uint32_t first;  // first trip
  std::uint32_t end;    // one past the last trip
  const std::uint32_t* next_run;
  const std::uint32_t* prev_run;

  std::uint32_t departure(std::uint32_t trip, std::uint32_t i) const {
    return times[std::size_t(trip - first) * n + i].departure;
  }
};

// Lower bound over trips [first, hi) of the departures at position i: the
// first trip departing at or after `time`, then the first running trip from
// there (UNREACHED if none).
[[gnu::noinline]] std::uint32_t lookup_below(const PatternTrips& pt, std::uint32_t i, std::uint32_t time,
                                             std::uint32_t hi) {
  const StopTime* column = pt.times + i;
  std::size_t lo = 0, len = hi - pt.first;
  while (len > 1) {
    const std::size_t half = len / 2;
    lo += column[(lo + half - 1) * pt.n].departure < time ? half : 0;
    len -= half;
  }
  if (len == 1 && column[lo * pt.n].departure < time) ++lo;
  if (pt.first + lo >= pt.end) return UNREACHED;
  return pt.next_run[pt.first + lo];
}

}  // namespace

void Search::scan_pattern(std::size_t k, PatternIdx p) {
  const PatternInfo& info = patterns_[p];
  const std::uint32_t i0 = pattern_from_[p];
  pattern_from_[p] = NO_POSITION;
  if (info.stops <= i0 || info.first == info.end) return;  // nothing to board
  // A pattern of an excluded route offers no trip, so nothing is boarded or
  // alighted from it.
  if (exclusions_ && exclusions_->route_excluded(info.route)) return;
  // Every arrival of the previous round is later than the pattern's latest
  // departure: no trip of the service date can be boarded.  A previous-day
  // trip is boarded at arrival + 86400, so at arrivals up to latest - 86400.
  const std::uint32_t earliest = round_min_[k - 1];
  if (earliest > info.latest) return;
  const bool two_days = previous_day_runs_ && info.latest >= DAY_SECONDS && earliest <= info.latest - DAY_SECONDS;
  // A pattern scanned often enough has its trip order checked once.
  std::uint8_t& order = pattern_order_[p];
  if (order < ORDER_AFTER_SCANS && ++order == ORDER_AFTER_SCANS)
    order = departures_ascend(*timetable_, info.time_base, info.stops, info.first, info.end) ? ORDERED : NOT_ORDERED;
  const bool excluding = exclusions_ != nullptr;
  const auto scan = [&]<bool Restricted>() {
    if (shortcut_mode_) {
      if (two_days)
        excluding ? scan_pattern_as<true, true, true, Restricted>(k, p, info, i0)
                  : scan_pattern_as<true, false, true, Restricted>(k, p, info, i0);
      else
        excluding ? scan_pattern_as<true, true, false, Restricted>(k, p, info, i0)
                  : scan_pattern_as<true, false, false, Restricted>(k, p, info, i0);
    } else {
      if (two_days)
        excluding ? scan_pattern_as<false, true, true, Restricted>(k, p, info, i0)
                  : scan_pattern_as<false, false, true, Restricted>(k, p, info, i0);
      else
        excluding ? scan_pattern_as<false, true, false, Restricted>(k, p, info, i0)
                  : scan_pattern_as<false, false, false, Restricted>(k, p, info, i0);
    }
  };
  if (info.restricted)
    scan.template operator()<true>();
  else
    scan.template operator()<false>();
}

// A ride reaching `s` at exactly its recorded arrival of round k: the ride's
// label replaces the stored one if its canonical key wins.
void Search::ride_tie(std::size_t k, StopIdx s, StopIdx board_stop, std::uint32_t trip, std::uint32_t day,
                      std::uint16_t board, std::uint16_t alight) {
  if (wins_tie(PathToken::ride(trip, day, board, alight), board_stop, k - 1, k, s)) {
    labels_row(k)[s] = Label::ride(TripIdx(trip), day, board, alight);
    mark(s);
  }
}

template <bool Shortcut, bool Excluding, bool TwoDays, bool Restricted>
void Search::scan_pattern_as(std::size_t k, PatternIdx p, const PatternInfo& info, std::uint32_t i0) {
  const Timetable& tt = *timetable_;
  const std::uint32_t n = info.stops;
  const Exclusions* const ex = exclusions_;

  const StopIdx* const stops = tt.pattern_stops.data() + info.stop_base;
  const StopTime* const times = tt.stop_times.data() + info.time_base;
  const std::uint32_t first = info.first, end = info.end;
  const auto arrivals_k = arrivals_row(k);
  const auto best_k = best_row(k);
  const auto labels_k = labels_row(k);
  const auto arrivals_prev = arrivals_row(k - 1);
  // No departure of the pattern's last trip at a boarding position is later
  // than this, so a boarding time beyond it finds no trip.
  const std::uint32_t latest = info.latest;

  const bool ordered = pattern_order_[p] == ORDERED;
  // Whether riders may board / alight at position i (the pattern's bits of
  // the timetable's arrays); always for a pattern without restrictions.
  const std::size_t bit_base = info.stop_base;
  const std::uint64_t* const board_bits = tt.board_bits.data();
  const std::uint64_t* const alight_bits = tt.alight_bits.data();
  const auto bit = [bit_base](const std::uint64_t* bits, std::uint32_t i) {
    const std::size_t b = bit_base + i;
    return ((bits[b >> 6] >> (b & 63)) & 1u) != 0;
  };
  const auto boards = [&](std::uint32_t i) { return !Restricted || bit(board_bits, i); };
  const auto alights = [&](std::uint32_t i) { return !Restricted || bit(alight_bits, i); };

  // Whether trips of each day can be boarded in this pattern at all.
  running_.ensure(tt, p, 0);
  const bool open0 = running_.next(0)[first] != UNREACHED;
  bool open1 = false;
  if constexpr (TwoDays) {
    running_.ensure(tt, p, 1);
    open1 = running_.next(1)[first] != UNREACHED;
  }
  if (!open0 && !open1) return;
  const PatternTrips day0{times, n, first, end, running_.next(0), running_.prev(0)};
  const PatternTrips day1{times, n, first, end, running_.next(1), running_.prev(1)};
  // A previous-day trip is boarded at prev + 86400 <= its departure, so at
  // prev <= latest1.
  const std::uint32_t latest1 = TwoDays ? latest - DAY_SECONDS : 0;

  // The trip held per day: its stop times (null when none), index and
  // boarding position, and the last running trip before it with its stop
  // times (UNREACHED and the held trip's own stop times when there is none:
  // then no earlier trip can replace it).
  struct Held {
    const StopTime* row = nullptr;
    const StopTime* before = nullptr;
    std::uint32_t trip = UNREACHED;
    std::uint32_t q = UNREACHED;
    std::uint16_t board = 0;
  };
  Held held0, held1;
  const auto hold = [&](Held& h, const PatternTrips& pt, std::uint32_t t, std::uint32_t i) {
    h.row = times + std::size_t(t - first) * n;
    h.trip = t;
    h.board = static_cast<std::uint16_t>(i);
    h.q = t == first ? UNREACHED : pt.prev_run[t - 1];
    h.before = h.q == UNREACHED ? h.row : times + std::size_t(h.q - first) * n;
  };

  const auto alight = [&](const Held& h, std::uint32_t day, std::uint32_t i, StopIdx s, std::uint32_t arr) {
    if constexpr (Shortcut) {
      if (arr < ride_best_[s]) {
        if (ride_best_[s] == UNREACHED) ride_touched_.push_back(s);
        ride_best_[s] = arr;
        ride_info_[s] = RideInfo{h.trip, h.board, static_cast<std::uint16_t>(i), day};
      }
    }
    if (arr < best_k[s]) [[unlikely]] {
      labels_k[s] = Label::ride(TripIdx(h.trip), day, h.board, static_cast<std::uint16_t>(i));
      improve(k, s, arr);
      mark(s);
    } else if (arr == arrivals_k[s]) [[unlikely]] {
      if (arr != UNREACHED) ride_tie(k, s, stops[h.board], h.trip, day, h.board, static_cast<std::uint16_t>(i));
    }
  };

  // earliest_active_trip at position i and `time`, answered from the index of
  // running trips.  With no trip held a lookup is needed only when `time` is
  // not later than the pattern's latest departure.  With a trip held, the
  // lookup returns it or an earlier trip; only a trip departing strictly
  // earlier replaces it, and one exists only when `time` is not later than
  // the held trip's departure nor than that of the last running trip before
  // it.  The callers test these bounds; UNREACHED fails them here.
  const auto lookup = [&](Held& h, const PatternTrips& pt, std::uint32_t i, std::uint32_t time) {
    if (!h.row) {
      if (time == UNREACHED || time > latest) return;
      // Every trip has left (with ascending departures the search finds that
      // out by itself).
      if (!ordered && pt.departure(end - 1, i) < time) return;
      const std::uint32_t t = lookup_below(pt, i, time, end);
      if (t != UNREACHED) hold(h, pt, t, i);
    } else {
      if (h.q == UNREACHED || time == UNREACHED) return;
      const std::uint32_t t = lookup_below(pt, i, time, h.q + 1);
      if (t != UNREACHED && pt.departure(t, i) < h.row[i].departure) hold(h, pt, t, i);
    }
  };
  // The same for the previous day at prev + DAY_SECONDS, if that fits in 32 bits.
  const auto lookup1 = [&](std::uint32_t i, std::uint32_t prev) {
    if (prev >= PREVIOUS_DAY_LIMIT) return;
    const std::uint32_t time = prev + DAY_SECONDS;
    if (held1.row && time > std::min(held1.row[i].departure, held1.before[i].departure)) return;
    lookup(held1, day1, i, time);
  };

  std::uint32_t i = i0;
  // Until a trip is held nothing is alighted: only look for a boarding.  The
  // last position boards nothing.
  for (; i + 1 < n; ++i) {
    if (!boards(i)) continue;
    const std::uint32_t prev = arrivals_prev[stops[i]];
    if (prev > latest) continue;  // no trip at all (unreached included)
    if (open0) lookup(held0, day0, i, prev);
    if (TwoDays && open1 && prev <= latest1) lookup1(i, prev);
    if (held0.row || (TwoDays && held1.row)) break;
  }
  if (i + 1 >= n) return;
  ++i;

  if constexpr (!TwoDays) {
    // One day: the held trip only ever moves to an earlier one.  Where riders
    // may not board it rides on unchanged.
    for (; i + 1 < n; ++i) {
      const StopIdx s = stops[i];
      if (alights(i) && !(Excluding && ex->stop_excluded(s))) alight(held0, 0, i, s, held0.row[i].arrival);
      if (!boards(i)) continue;
      const std::uint32_t prev = arrivals_prev[s];
      if (prev <= std::min(held0.row[i].departure, held0.before[i].departure)) [[unlikely]] {
        if (ordered && held0.q != UNREACHED && prev != UNREACHED) {
          // Departures ascend at every position, so the lookup's lower bound
          // followed by the first running trip is the earliest running trip
          // before the held one whose predecessor among the running trips
          // departs before `prev`: walk back to it.
          std::uint32_t r = held0.q;
          for (int steps = 0;; ++steps) {
            const std::uint32_t r2 = r == first ? UNREACHED : day0.prev_run[r - 1];
            if (r2 == UNREACHED || day0.departure(r2, i) < prev) break;
            if (steps == 4) {  // far back: search instead
              r = lookup_below(day0, i, prev, r2 + 1);
              break;
            }
            r = r2;
          }
          if (day0.departure(r, i) < held0.row[i].departure) hold(held0, day0, r, i);
        } else {
          lookup(held0, day0, i, prev);
        }
      }
    }
    const StopIdx s = stops[i];
    if (alights(i) && !(Excluding && ex->stop_excluded(s))) alight(held0, 0, i, s, held0.row[i].arrival);
  } else {
    for (; i < n; ++i) {
      const StopIdx s = stops[i];
      if (alights(i) && !(Excluding && ex->stop_excluded(s))) {
        if (held0.row) alight(held0, 0, i, s, held0.row[i].arrival);
        if (held1.row) alight(held1, DAY_SECONDS, i, s, saturating_sub(held1.row[i].arrival, DAY_SECONDS));
      }
      if (i + 1 >= n) break;
      if (!boards(i)) continue;
      const std::uint32_t prev = arrivals_prev[s];
      if (open0) {
        const std::uint32_t limit =
            held0.row ? std::min(held0.row[i].departure, held0.before[i].departure) : latest;
        if (prev <= limit) [[unlikely]]
          lookup(held0, day0, i, prev);
      }
      if (open1) {
        // prev + 86400 <= limit: never when the limit is below 86400.
        std::uint32_t limit = latest1;
        bool can = true;
        if (held1.row) {
          const std::uint32_t dep = std::min(held1.row[i].departure, held1.before[i].departure);
          can = dep >= DAY_SECONDS;
          limit = dep - DAY_SECONDS;
        }
        if (can && prev <= limit) [[unlikely]]
          lookup1(i, prev);
      }
    }
  }
}

void Search::relax_footpaths(std::size_t k) {
  const auto arrivals_k = arrivals_row(k);
  const auto best_k = best_row(k);
  const auto labels_k = labels_row(k);

  // Every source carries the ride that reached it, and a stop improved from
  // it records that ride with the walk: the source's own label may be
  // replaced by a shorter walk later in this pass, and the chain read back
  // must be the one whose arrival was relaxed.
  sources_.clear();
  if (!shortcut_mode_) {
    for (std::uint32_t m = 0; m < marked_count_; ++m) {
      const StopIdx s = marked_[m];
      const Label& by = labels_k[s];
      check_invariant(by.kind() == Label::Kind::Ride, "a stop marked by a pattern scan holds a ride label");
      sources_.push_back(Source{s, arrivals_k[s], RideInfo{by.trip().value, by.board(), by.alight(), by.day_offset()}});
    }
  } else {
    for (StopIdx s : ride_touched_) {
      sources_.push_back(Source{s, ride_best_[s], ride_info_[s]});
      ride_best_[s] = UNREACHED;
    }
    ride_touched_.clear();
  }

  for (const Source& src : sources_) {
    const StopIdx s = src.stop;
    for (const transfers::Transfer& edge : transfers_->from_stop(s)) {
      const StopIdx u = edge.to;
      const std::uint32_t d = edge.seconds;
      check_invariant(u.value < stops_, "footpath target stop out of range");
      if (stop_excluded(u)) continue;
      const std::uint32_t a = saturating_add(src.time, d);
      if (a == UNREACHED) continue;
      const Label walked =
          Label::ride_transfer(TripIdx(src.ride.trip), src.ride.day_offset, src.ride.board, src.ride.alight, s, d);
      if (a < best_k[u]) {
        labels_k[u] = walked;
        improve(k, u, a);
        mark(u);
      } else if (!shortcut_mode_ && a == arrivals_k[u]) {
        if (wins_tie(walked, k, u)) {
          labels_k[u] = walked;
          mark(u);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Journey profile

std::vector<Journey> Search::profile(std::span<const std::uint32_t> departures) && {
  const Timetable& tt = *timetable_;
  const std::size_t R = last_round_;
  std::vector<std::uint32_t> bound(R + 1, UNREACHED);
  std::vector<Journey> journeys;
  for (const std::uint32_t d : departures) {
    run(d);
    const Request& rq = *request_;
    if (rq.egress.empty()) continue;
    for (std::size_t k = 1; k <= R; ++k) {
      bool found = false;
      StopIdx stop;
      std::uint32_t at_stop = 0, t = UNREACHED;
      for (const auto& [s, e] : rq.egress) {
        check_invariant(s.value < stops_, "egress stop out of range");
        if (stop_excluded(s)) continue;
        const std::uint32_t a = arrival(k, s);
        if (a == UNREACHED) continue;
        const std::uint32_t te = saturating_add(a, e);
        if (te == UNREACHED) continue;
        if (!found || te < t) {
          found = true;
          stop = s;
          at_stop = a;
          t = te;
        }
      }
      if (!found || bound[k] <= t) continue;
      for (std::size_t j = k; j <= R; ++j) bound[j] = std::min(bound[j], t);

      std::vector<Leg> legs;
      legs.push_back(Leg::Egress{stop, at_stop, t});
      std::size_t r = k;
      StopIdx x = stop;
      std::size_t walks = 0;
      for (bool done = false; !done;) {
        const Label& l = label(r, x);
        const std::uint32_t here = arrival(r, x);
        switch (l.kind()) {
          case Label::Kind::Unreached:
            invariant_failed("internal error: entered unreachable code: journey reconstruction hit an unreached label");
          case Label::Kind::Access:
            legs.push_back(Leg::Access{x, d, arrival(0, x)});
            done = true;
            break;
          case Label::Kind::Transfer:
            legs.push_back(Leg::Transfer{l.from(), x, saturating_sub(here, l.seconds()), here});
            check_invariant(++walks <= stops_, "journey reconstruction walked a footpath cycle");
            x = l.from();
            break;
          case Label::Kind::RideTransfer:
          case Label::Kind::Ride: {
            StopIdx alight_stop = x;
            if (l.kind() == Label::Kind::RideTransfer) {
              legs.push_back(Leg::Transfer{l.from(), x, saturating_sub(here, l.seconds()), here});
              alight_stop = l.from();
            }
            check_invariant(r > 0, "journey reconstruction met a ride in round 0");
            const auto times = tt.trip_stop_times(l.trip());
            check_invariant(l.board() < times.size() && l.alight() < times.size(), "pattern position out of range");
            const StopIdx board_stop = stop_of_trip(tt, l.trip(), l.board());
            legs.push_back(Leg::Transit{l.board(), l.alight(), l.trip(), board_stop, alight_stop,
                                        saturating_sub(times[l.board()].departure, l.day_offset()),
                                        saturating_sub(times[l.alight()].arrival, l.day_offset())});
            x = board_stop;
            --r;
            walks = 0;
            break;
          }
        }
      }
      std::reverse(legs.begin(), legs.end());
      journeys.push_back(Journey{std::move(legs), d, t});
    }
  }
  std::stable_sort(journeys.begin(), journeys.end(), [](const Journey& a, const Journey& b) {
    if (a.departure != b.departure) return a.departure < b.departure;
    return journey::ride_count(a) < journey::ride_count(b);
  });
  return journeys;
}

}  // namespace pelmor_core::routers::raptor::search
