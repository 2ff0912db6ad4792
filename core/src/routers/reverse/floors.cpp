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
std::span<const std::uint32_t> run_latest(const Timetable& timetable, const ReversedTransfers& reversed,
                                          const Request& request, std::uint32_t first_mark, FloorWorkspace& work) {
  check_invariant(first_mark <= request.departure, "the first mark of a window is not after its last");
  work.floors.assign(timetable.stop_count, UNREACHED);
  work.horizon = request.departure;
  work.is_marked.assign(timetable.stop_count, 0);
  work.queued.assign(timetable.stop_count, 0);
  work.marked.clear();
  latest::LatestSearch{.timetable = timetable, .reversed = reversed, .request = request}.run(work.latest);
  if (first_mark == request.departure) return work.latest.boarding();
  work.boarding_by_last.assign(work.latest.boarding().begin(), work.latest.boarding().end());
  work.first_mark_request = request;
  work.first_mark_request.departure = first_mark;
  latest::LatestSearch{.timetable = timetable, .reversed = reversed, .request = work.first_mark_request}.run(
      work.latest);
  return work.latest.boarding();
}

// Whether the stop's boarding by the first mark bounds its winners at every
// mark: it has one, or it has none by the last mark either.
bool bounded(std::span<const std::uint32_t> boarding, std::uint32_t first_mark, const Request& request,
             const FloorWorkspace& work, StopIdx stop) {
  return boarding[stop.value] != UNREACHED || first_mark == request.departure ||
         work.boarding_by_last[stop.value] == UNREACHED;
}

// An origin's latest departure over its access row (a boarding earlier than
// the walk to it is none), or 4294967295.
std::uint32_t latest_leave(std::span<const std::uint32_t> boarding, std::span<const StopOffset> row) {
  std::uint32_t leave = UNREACHED;
  for (const auto& [stop, access] : row) {
    check_invariant(stop.value < boarding.size(), "stop index out of range");
    const std::uint32_t b = boarding[stop.value];
    if (b == UNREACHED || b < access) continue;
    if (leave == UNREACHED || b - access > leave) leave = b - access;
  }
  return leave;
}

// Offers the arrival `time` at `stop`; true when it improves the stop.
bool offer(FloorWorkspace& work, StopIdx stop, std::uint32_t time) {
  if (time >= work.floors[stop.value] || time > work.horizon) return false;
  work.floors[stop.value] = time;
  if (!work.is_marked[stop.value]) {
    work.is_marked[stop.value] = 1;
    work.marked.push_back(stop);
  }
  return true;
}

// The earliest arrivals from the offered sources, label-correcting until
// nothing improves: footpaths (any number in a row) from every improved
// stop, then the patterns through the improved stops from the earliest
// improved position, boarding per day the earliest running trip that leaves
// after the arrival known at the stop (trips of a day do not overtake).
std::span<const std::uint32_t> earliest_arrivals(const Timetable& timetable, const Transfers& transfers,
                                                 const Request& request, FloorWorkspace& work) {
  const Timetable& tt = timetable;
  auto& arr = work.floors;
  if (work.pattern_from.size() != tt.pattern_count()) work.pattern_from.assign(tt.pattern_count(), UNREACHED);
  // The running trips stay valid for the requests of one timetable that
  // share services and exclusions (the destinations of one matrix).
  if (work.running_for != &tt || !work.running.serves(request)) {
    work.running.size_for(tt, true);
    work.running.adopt(request);
    work.running_for = &tt;
  }
  // A stop first reached after the deadline holds no label of the run: its
  // arrival is left unreached, which keeps the same labels out.
  check_invariant(work.horizon == request.departure, "the floors are searched up to the deadline");
  const bool previous_day = router::any_service_runs(request.previous_services);
  while (!work.marked.empty()) {
    // Footpaths from every improved stop, and on from the stops they
    // improve, until none improves (a stop improved again after its walks
    // were relaxed is queued again).
    work.queue.assign(work.marked.begin(), work.marked.end());
    for (const StopIdx s : work.queue) work.queued[s.value] = 1;
    for (std::size_t q = 0; q < work.queue.size(); ++q) {
      const StopIdx s = work.queue[q];
      work.queued[s.value] = 0;
      for (const auto& edge : transfers.from_stop(s)) {
        const std::uint64_t t = std::uint64_t(arr[s.value]) + edge.seconds;
        if (t < UNREACHED && offer(work, edge.to, static_cast<std::uint32_t>(t)) && !work.queued[edge.to.value]) {
          work.queued[edge.to.value] = 1;
          work.queue.push_back(edge.to);
        }
      }
    }
    work.queue.clear();
    work.taken.swap(work.marked);
    work.marked.clear();
    for (const StopIdx s : work.taken) {
      work.is_marked[s.value] = 0;
      for (const auto& ps : tt.patterns_of(s)) {
        std::uint32_t& from = work.pattern_from[ps.pattern.value];
        if (from == UNREACHED) work.patterns.push_back(ps.pattern);
        from = std::min<std::uint32_t>(from, ps.position);
      }
    }
    work.taken.clear();
    for (const timetable::PatternIdx p : work.patterns) {
      const std::uint32_t from = work.pattern_from[p.value];
      work.pattern_from[p.value] = UNREACHED;
      const auto stops = tt.stops_of(p);
      const auto n = static_cast<std::uint32_t>(stops.size());
      const timetable::StopTime* times = tt.stop_times.data() + tt.pattern_stop_time_base[p];
      const std::uint32_t first = tt.first_trip(p).value, end = tt.end_trip(p).value;
      const auto at = [&](std::uint32_t trip, std::uint32_t i) -> const timetable::StopTime& {
        return times[std::size_t(trip - first) * n + i];
      };
      const int days = previous_day ? 2 : 1;
      const std::uint32_t* next[2] = {nullptr, nullptr};
      for (int d = 0; d < days; ++d) {
        work.running.ensure(tt, p, d);
        next[d] = work.running.next(d);
      }
      std::uint32_t held[2] = {UNREACHED, UNREACHED};
      std::uint32_t hint[2] = {first, first};  // where the last lookup of each day ended
      for (std::uint32_t i = from; i < n; ++i) {
        const StopIdx s = stops[i];
        for (int d = 0; d < days; ++d) {
          if (held[d] == UNREACHED) continue;
          const std::uint32_t a = at(held[d], i).arrival;
          offer(work, s, d == 0 ? a : (a > common::DAY_SECONDS ? a - common::DAY_SECONDS : 0));
        }
        const std::uint32_t t = arr[s.value];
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
  }
  return arr;
}

}  // namespace

std::span<const std::uint32_t> departure_floors(const Timetable& timetable, const Transfers& transfers,
                                                const ReversedTransfers& reversed, const Request& request,
                                                std::uint32_t first_mark, std::span<const StopIdx> origins,
                                                FloorWorkspace& work) {
  const auto boarding = run_latest(timetable, reversed, request, first_mark, work);
  for (const StopIdx o : origins) {
    check_invariant(o.value < timetable.stop_count, "stop index out of range");
    if (!bounded(boarding, first_mark, request, work, o)) return {};
    if (boarding[o.value] != UNREACHED) offer(work, o, boarding[o.value]);
  }
  return earliest_arrivals(timetable, transfers, request, work);
}

std::span<const std::uint32_t> departure_floors(const Timetable& timetable, const Transfers& transfers,
                                                const ReversedTransfers& reversed, const Request& request,
                                                std::uint32_t first_mark,
                                                std::span<const std::vector<StopOffset>> origin_rows,
                                                FloorWorkspace& work) {
  const auto boarding = run_latest(timetable, reversed, request, first_mark, work);
  for (const auto& row : origin_rows) {
    std::uint32_t leave = latest_leave(boarding, row);
    if (leave == UNREACHED) {
      if (first_mark != request.departure && latest_leave(work.boarding_by_last, row) != UNREACHED) return {};
      continue;
    }
    for (const auto& [stop, access] : row) {
      const std::uint64_t at = std::uint64_t(leave) + access;
      if (at < UNREACHED) offer(work, stop, static_cast<std::uint32_t>(at));
    }
  }
  return earliest_arrivals(timetable, transfers, request, work);
}

}  // namespace pelmor_core::routers::reverse::floors
