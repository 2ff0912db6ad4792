// Departure floors of the arrive-by matrix runs.
#include "pelmor_core/routers/reverse/floors.hpp"

#include <algorithm>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/common/gallop.hpp"
#include "pelmor_core/routers/common/time.hpp"

namespace pelmor_core::routers::reverse::floors {

using router::UNREACHED;

namespace {

// The latest boarding departures by the first mark; with a window also
// those by the last mark (work.boarding_by_last).
const latest::LatestState& run_latest(const Timetable& timetable, const ReversedTransfers& reversed,
                                      const Request& request, std::uint32_t first_mark, FloorWorkspace& work) {
  check_invariant(first_mark <= request.departure, "the first mark of a window is not after its last");
  work.sources.clear();
  latest::LatestSearch{.timetable = timetable, .reversed = reversed, .request = request, .keeps_running_trips = true}
      .run(work.latest);
  if (first_mark == request.departure) return work.latest;
  work.boarding_by_last.assign(work.latest.boarding().begin(), work.latest.boarding().end());
  work.first_mark_request = request;
  work.first_mark_request.departure = first_mark;
  latest::LatestSearch{
      .timetable = timetable, .reversed = reversed, .request = work.first_mark_request, .keeps_running_trips = true}
      .run(work.latest);
  return work.latest;
}

// An origin's latest departure over its access row (a boarding earlier than
// the walk to it is none) and the fewest rides leaving then, or none.
struct Leave {
  std::uint32_t time = UNREACHED;
  std::uint32_t rides = 0;
};

Leave latest_leave(std::span<const std::uint32_t> boarding, std::span<const std::uint32_t> rides,
                   std::span<const StopOffset> row) {
  Leave leave;
  for (const auto& [stop, access] : row) {
    check_invariant(stop.value < boarding.size(), "stop index out of range");
    const std::uint32_t b = boarding[stop.value];
    if (b == UNREACHED || b < access) continue;
    const std::uint32_t r = rides.empty() ? 0 : rides[stop.value];
    if (leave.time == UNREACHED || b - access > leave.time || (b - access == leave.time && r < leave.rides))
      leave = Leave{b - access, r};
  }
  return leave;
}

// The search stage an origin starts at: the max rides less its own (0 over
// a window, whose later winners may ride more).
std::uint32_t stage_of(const Request& request, std::uint32_t first_mark, std::uint32_t rides) {
  const auto max_rides = static_cast<std::uint32_t>(request.round_count() - 1);
  if (first_mark != request.departure) return 0;
  check_invariant(rides >= 1 && rides <= max_rides, "a boarding rides between one and the most rides");
  return max_rides - rides;
}

// Offers the arrival `time` at `stop`; true when it improves the stop.
bool offer(FloorWorkspace& work, StopIdx stop, std::uint32_t time) {
  if (time >= work.arrivals[stop.value] || time > work.horizon) return false;
  work.arrivals[stop.value] = time;
  if (!work.is_marked[stop.value]) {
    work.is_marked[stop.value] = 1;
    work.marked.push_back(stop);
  }
  return true;
}

// Footpaths from every improved stop, and on from the stops they improve,
// until none improves (a stop improved again after its walks were relaxed
// is queued again).
void walk_from_marked(const Transfers& transfers, FloorWorkspace& work) {
  work.queue.assign(work.marked.begin(), work.marked.end());
  for (const StopIdx s : work.queue) work.queued[s.value] = 1;
  for (std::size_t q = 0; q < work.queue.size(); ++q) {
    const StopIdx s = work.queue[q];
    work.queued[s.value] = 0;
    for (const auto& edge : transfers.from_stop(s)) {
      const std::uint64_t t = std::uint64_t(work.arrivals[s.value]) + edge.seconds;
      if (t < UNREACHED && offer(work, edge.to, static_cast<std::uint32_t>(t)) && !work.queued[edge.to.value]) {
        work.queued[edge.to.value] = 1;
        work.queue.push_back(edge.to);
      }
    }
  }
  work.queue.clear();
}

// One ride from the stops improved since the last scan: the patterns through
// them from the earliest improved position, boarding per day the earliest
// running trip that leaves after the arrival known at the stop (trips of a
// day do not overtake).
void ride_from_marked(const Timetable& tt, bool previous_day, FloorWorkspace& work) {
  work.taken.swap(work.marked);
  work.marked.clear();
  for (const StopIdx s : work.taken) {
    work.is_marked[s.value] = 0;
    work.boards[s.value] = 1;
    for (const auto& ps : tt.patterns_of(s)) {
      std::uint32_t& from = work.pattern_from[ps.pattern.value];
      std::uint32_t& to = work.pattern_to[ps.pattern.value];
      if (from == UNREACHED) {
        work.patterns.push_back(ps.pattern);
        to = ps.position;
      }
      from = std::min<std::uint32_t>(from, ps.position);
      to = std::max<std::uint32_t>(to, ps.position);
    }
  }
  for (const timetable::PatternIdx p : work.patterns) {
    const std::uint32_t from = work.pattern_from[p.value], to = work.pattern_to[p.value];
    work.pattern_from[p.value] = UNREACHED;
    const auto stops = tt.stops_of(p);
    const auto n = static_cast<std::uint32_t>(stops.size());
    const timetable::StopTime* times = tt.stop_times.data() + tt.pattern_stop_time_base[p];
    const std::uint32_t first = tt.first_trip(p).value, end = tt.end_trip(p).value;
    const auto at = [&](std::uint32_t trip, std::uint32_t i) -> const timetable::StopTime& {
      return times[std::size_t(trip - first) * n + i];
    };
    // Previous-day trips leave no later than the last one leaves its last
    // stop; none of them is boarded when that is before the earliest source.
    bool previous = previous_day && first != end;
    if (previous) {
      const timetable::StopTime& last = at(end - 1, n - 1);
      previous = std::uint64_t(std::max(last.arrival, last.departure)) >=
                 std::uint64_t(common::DAY_SECONDS) + work.earliest_source;
    }
    const int days = previous ? 2 : 1;
    const std::uint32_t* next[2] = {nullptr, nullptr};
    for (int d = 0; d < days; ++d) {
      work.running.ensure(tt, p, d);
      next[d] = work.running.next(d);
    }
    std::uint32_t held[2] = {UNREACHED, UNREACHED};
    std::uint32_t hint[2] = {first, first};  // where the last lookup of each day ended
    for (std::uint32_t i = from; i < n; ++i) {
      const StopIdx s = stops[i];
      bool in_time = false;
      for (int d = 0; d < days; ++d) {
        if (held[d] == UNREACHED) continue;
        const std::uint32_t a = at(held[d], i).arrival;
        const std::uint32_t arrival = d == 0 ? a : (a > common::DAY_SECONDS ? a - common::DAY_SECONDS : 0);
        in_time = in_time || arrival <= work.horizon;
        offer(work, s, arrival);
      }
      // Past the last stop that boards, the held trips only arrive later.
      if (i > to && !in_time) break;
      // Only a stop improved since the last ride boards a trip that no
      // earlier ride from it boarded already.
      if (!work.boards[s.value]) continue;
      const std::uint32_t t = work.arrivals[s.value];
      if (t == UNREACHED) continue;
      for (int d = 0; d < days; ++d) {
        const std::uint64_t want = std::uint64_t(t) + (d == 0 ? 0 : common::DAY_SECONDS);
        if (want >= UNREACHED) continue;
        // Only a trip leaving before the held one can replace it.
        if (held[d] != UNREACHED && want >= at(held[d], i).departure) continue;
        // The first trip leaving position i at or after `want`, then the
        // first running one from there.
        const std::uint32_t lo = common::partition_from(
            first, end, hint[d], [&](std::uint32_t trip) { return at(trip, i).departure < want; });
        hint[d] = lo;
        const std::uint32_t trip = lo == end ? UNREACHED : next[d][lo];
        if (trip != UNREACHED && trip < held[d]) held[d] = trip;
      }
    }
  }
  work.patterns.clear();
  for (const StopIdx s : work.taken) work.boards[s.value] = 0;
  work.taken.clear();
}

// The earliest arrivals from the sources, stage by stage: stage m rides once
// more from what the stages before reached, starts the sources of stage m,
// walks on, and leaves its arrivals as the floors of round (max rides - m).
// Reading arrivals of the running stage while it rides only lowers them.
std::span<const std::uint32_t> staged_floors(const Timetable& tt, const Transfers& transfers, const Request& request,
                                             FloorWorkspace& work) {
  const std::uint32_t n = tt.stop_count;
  const std::size_t rounds = request.round_count();
  const std::uint32_t max_rides = static_cast<std::uint32_t>(rounds - 1);
  work.horizon = request.departure;
  work.arrivals.assign(n, UNREACHED);
  work.is_marked.assign(n, 0);
  work.queued.assign(n, 0);
  work.boards.assign(n, 0);
  work.marked.clear();
  work.floors.resize(rounds * n);
  if (work.pattern_from.size() != tt.pattern_count()) {
    work.pattern_from.assign(tt.pattern_count(), UNREACHED);
    work.pattern_to.assign(tt.pattern_count(), 0);
  }
  // The running trips stay valid for the requests of one timetable that
  // share services and exclusions (the destinations of one matrix).
  if (work.running_for != &tt || !work.running.serves(request)) {
    work.running.size_for(tt, true);
    work.running.adopt(request);
    work.running_for = &tt;
  }
  const bool previous_day = router::any_service_runs(request.previous_services);
  work.earliest_source = UNREACHED;
  for (const auto& source : work.sources) {
    check_invariant(source.stage <= max_rides, "a source starts at a stage");
    work.earliest_source = std::min(work.earliest_source, source.time);
  }
  for (std::uint32_t m = 0; m <= max_rides; ++m) {
    if (m > 0 && !work.marked.empty()) ride_from_marked(tt, previous_day, work);
    for (const auto& source : work.sources)
      if (source.stage == m) offer(work, source.stop, source.time);
    walk_from_marked(transfers, work);
    std::copy(work.arrivals.begin(), work.arrivals.end(), work.floors.begin() + std::size_t(max_rides - m) * n);
  }
  return work.floors;
}

}  // namespace

std::span<const std::uint32_t> departure_floors(const Timetable& timetable, const Transfers& transfers,
                                                const ReversedTransfers& reversed, const Request& request,
                                                std::uint32_t first_mark, std::span<const StopIdx> origins,
                                                FloorWorkspace& work) {
  const latest::LatestState& latest = run_latest(timetable, reversed, request, first_mark, work);
  const auto boarding = latest.boarding();
  const auto rides = latest.boarding_rides();
  for (const StopIdx o : origins) {
    check_invariant(o.value < timetable.stop_count, "stop index out of range");
    if (boarding[o.value] == UNREACHED) {
      if (first_mark != request.departure && work.boarding_by_last[o.value] != UNREACHED) return {};
      continue;
    }
    work.sources.push_back({o, boarding[o.value], stage_of(request, first_mark, rides[o.value])});
  }
  return staged_floors(timetable, transfers, request, work);
}

std::span<const std::uint32_t> departure_floors(const Timetable& timetable, const Transfers& transfers,
                                                const ReversedTransfers& reversed, const Request& request,
                                                std::uint32_t first_mark,
                                                std::span<const std::vector<StopOffset>> origin_rows,
                                                FloorWorkspace& work) {
  const latest::LatestState& latest = run_latest(timetable, reversed, request, first_mark, work);
  for (const auto& row : origin_rows) {
    const Leave leave = latest_leave(latest.boarding(), latest.boarding_rides(), row);
    if (leave.time == UNREACHED) {
      if (first_mark != request.departure && latest_leave(work.boarding_by_last, {}, row).time != UNREACHED) return {};
      continue;
    }
    const std::uint32_t stage = stage_of(request, first_mark, leave.rides);
    for (const auto& [stop, access] : row) {
      const std::uint64_t at = std::uint64_t(leave.time) + access;
      if (at < UNREACHED) work.sources.push_back({stop, static_cast<std::uint32_t>(at), stage});
    }
  }
  return staged_floors(timetable, transfers, request, work);
}

}  // namespace pelmor_core::routers::reverse::floors
