// The single-criterion reverse round search over latest departures.
#include "pelmor_core/routers/reverse/latest.hpp"

#include <algorithm>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/common/gallop.hpp"
#include "pelmor_core/routers/common/time.hpp"

namespace pelmor_core::routers::reverse::latest {

using common::DAY_SECONDS;
using common::PREVIOUS_DAY_LIMIT;
using router::UNREACHED;
using timetable::StopTime;

namespace {

constexpr std::uint32_t NONE = UNREACHED;

// Whether `time` is later than `current` (NONE: nothing yet).
bool later(std::uint32_t time, std::uint32_t current) { return current == NONE || time > current; }

}  // namespace

void LatestSearch::run(LatestState& st) const {
  const Timetable& tt = timetable;
  const std::uint32_t n_stops = tt.stop_count;
  check_invariant(reversed.offsets.size() == std::size_t(n_stops) + 1, "reversed footpaths do not match the timetable");
  const router::Exclusions* ex = request.exclusions.get();
  const auto excluded = [&](StopIdx s) { return ex && ex->stop_excluded(s); };
  st.boarding_.assign(n_stops, NONE);
  st.boarding_rides_.assign(n_stops, 0);
  st.best_.assign(n_stops, NONE);
  st.is_marked_.assign(n_stops, 0);
  st.collects_.assign(n_stops, 0);
  st.is_boarded_.assign(n_stops, 0);
  st.marked_.clear();
  if (st.pattern_start_.size() != tt.pattern_count()) {
    st.pattern_start_.assign(tt.pattern_count(), NONE);
    st.pattern_low_.assign(tt.pattern_count(), NONE);
  }
  // The running trips are filled afresh (a pattern costs one pass over its
  // trips on first use) unless the caller keeps them from the last run.
  st.running_.size_for(tt, false);
  if (!keeps_running_trips || !st.running_.serves(request)) st.running_.adopt(request);
  const bool previous_day = router::any_service_runs(request.previous_services);

  const auto offer = [&](StopIdx s, std::uint32_t time) {
    if (!later(time, st.best_[s.value])) return;
    st.best_[s.value] = time;
    if (!st.is_marked_[s.value]) {
      st.is_marked_[s.value] = 1;
      st.marked_.push_back(s);
    }
  };

  // Round 0: the seeds and one footpath hop into each.
  const std::uint32_t deadline = request.departure;
  for (const auto& [s, g] : request.egress) {
    check_invariant(s.value < n_stops, "stop index out of range");
    if (excluded(s) || g > deadline) continue;
    const std::uint32_t at = deadline - g;
    offer(s, at);
    for (const auto& in : reversed.into_stop(s))
      if (!excluded(in.from) && in.seconds <= at) offer(in.from, at - in.seconds);
  }

  const std::size_t rounds = request.round_count();
  for (std::size_t k = 1; k < rounds && !st.marked_.empty(); ++k) {
    st.previous_ = st.best_;
    st.taken_.swap(st.marked_);
    st.marked_.clear();
    for (const StopIdx s : st.taken_) {
      st.is_marked_[s.value] = 0;
      st.collects_[s.value] = 1;
      for (const auto& ps : tt.patterns_of(s)) {
        std::uint32_t& start = st.pattern_start_[ps.pattern.value];
        std::uint32_t& low = st.pattern_low_[ps.pattern.value];
        if (start == NONE) {
          st.patterns_.push_back(ps.pattern);
          start = low = ps.position;
        } else {
          start = std::max<std::uint32_t>(start, ps.position);
          low = std::min<std::uint32_t>(low, ps.position);
        }
      }
    }

    for (const PatternIdx p : st.patterns_) {
      const std::uint32_t start = st.pattern_start_[p.value], low = st.pattern_low_[p.value];
      st.pattern_start_[p.value] = NONE;
      if (ex && ex->route_excluded(tt.pattern_tag[p])) continue;  // nothing is collected, so nothing boards
      const auto stops = tt.stops_of(p);
      const auto n = static_cast<std::uint32_t>(stops.size());
      const StopTime* times = tt.stop_times.data() + tt.pattern_stop_time_base[p];
      const std::uint32_t first = tt.first_trip(p).value, end = tt.end_trip(p).value;
      const bool restricted = tt.restricted(p);
      const std::size_t bit_base = tt.pattern_stop_offsets[p.value];
      st.running_.ensure(tt, p, 0);
      if (previous_day) st.running_.ensure(tt, p, 1);
      const std::uint32_t* running[2] = {st.running_.prev(0), previous_day ? st.running_.prev(1) : nullptr};
      const auto at = [&](std::uint32_t trip, std::uint32_t i) -> const StopTime& {
        return times[std::size_t(trip - first) * n + i];
      };
      // The latest running trip of `day` arriving at position i by `time`,
      // searched from where the last lookup of the day ended.
      std::uint32_t hint[2] = {end, end};
      const auto latest_by = [&](int day, std::uint32_t i, std::uint32_t time) {
        const std::uint32_t lo =
            common::partition_from(first, end, hint[day], [&](std::uint32_t t) { return at(t, i).arrival <= time; });
        hint[day] = lo;
        return lo == first ? NONE : running[day][lo - 1];
      };
      // Per day the latest trip collected so far (later trips of a day
      // depart later everywhere).
      std::uint32_t trip[2] = {NONE, NONE};
      for (std::uint32_t i = start + 1; i-- > 0;) {
        // Below the first improved stop nothing is collected: with no trip
        // held nothing boards either.
        if (i < low && trip[0] == NONE && trip[1] == NONE) break;
        const StopIdx s = stops[i];
        if (excluded(s)) continue;
        if (!restricted || tt.may_board_at(bit_base + i)) {
          for (int day = 0; day < 2; ++day) {
            if (trip[day] == NONE) continue;
            const std::uint32_t shift = day == 0 ? 0 : DAY_SECONDS;
            const std::uint32_t dep = at(trip[day], i).departure;
            if (dep < shift) continue;
            const std::uint32_t b = dep - shift;
            if (later(b, st.boarding_[s.value])) {
              st.boarding_[s.value] = b;
              st.boarding_rides_[s.value] = static_cast<std::uint32_t>(k);
              if (!st.is_boarded_[s.value]) {
                st.is_boarded_[s.value] = 1;
                st.boarded_.push_back(s);
              }
            }
            offer(s, b);
          }
        }
        // Only a stop improved in the previous round offers a trip that no
        // earlier round carried through this pattern already.
        if (!st.collects_[s.value]) continue;
        const std::uint32_t time = st.previous_[s.value];
        if (time == NONE) continue;
        if (restricted && !tt.may_alight_at(bit_base + i)) continue;
        // Only a trip after the held one can replace it: none when the next
        // trip (running or not) already arrives too late.
        const auto may_replace = [&](int day, std::uint32_t limit) {
          return trip[day] == NONE || (trip[day] + 1 < end && at(trip[day] + 1, i).arrival <= limit);
        };
        if (may_replace(0, time)) {
          const std::uint32_t t0 = latest_by(0, i, time);
          if (t0 != NONE && later(t0, trip[0])) trip[0] = t0;
        }
        if (previous_day && time < PREVIOUS_DAY_LIMIT && may_replace(1, time + DAY_SECONDS)) {
          const std::uint32_t t1 = latest_by(1, i, time + DAY_SECONDS);
          if (t1 != NONE && at(t1, i).arrival >= DAY_SECONDS && later(t1, trip[1])) trip[1] = t1;
        }
      }
    }
    st.patterns_.clear();
    for (const StopIdx s : st.taken_) st.collects_[s.value] = 0;
    st.taken_.clear();

    // One footpath against its direction from each boarding improved in this round.
    for (const StopIdx s : st.boarded_) {
      st.is_boarded_[s.value] = 0;
      const std::uint32_t b = st.boarding_[s.value];
      for (const auto& in : reversed.into_stop(s))
        if (!excluded(in.from) && in.seconds <= b) offer(in.from, b - in.seconds);
    }
    st.boarded_.clear();
  }
}

}  // namespace pelmor_core::routers::reverse::latest
