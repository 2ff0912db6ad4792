// The earliest-arrival rounds behind slack bounds, and the per-pass bounds.
#include "pelmor_core/routers/mc/bounds.hpp"

#include <algorithm>

#include "pelmor_core/routers/common/time.hpp"
#include "pelmor_core/routers/mc/grams.hpp"
#include "pelmor_core/routers/tbtr/set.hpp"

namespace pelmor_core::routers::mc::bounds {

using common::saturating_add;
using common::UNREACHED;
using timetable::StopIdx;
using tbtr::view::ViewTrip;

namespace {

// A pending boarding on one line: the pattern position where the rider may board and the time they
// are there.
struct QueueEntry {
  std::uint16_t position;
  std::uint32_t time;
};

}  // namespace

// Runs a round-by-round earliest-arrival search for each departure and returns, per departure, the
// best arrival at every stop within k + 1 rides. The rounds table is never reset between
// departures, so arrivals found for one departure remain as upper limits for the next, and a later
// departure only adds stops it improves.
std::vector<std::vector<std::uint32_t>> resolved_bounds(const tbtr::view::DayView& view,
                                                        const timetable::Timetable& timetable,
                                                        const transfers::Transfers& transfers,
                                                        std::span<const double> factors,
                                                        const router::Request& request,
                                                        std::span<const std::uint32_t> departures) {
  const std::uint32_t stops = timetable.stop_count;
  // Transfers are capped at 254, and the k + 2 rows hold round 0 (access only) through round k +
  // 1.
  const std::size_t k = std::min<std::size_t>(request.max_transfers, 254);
  const router::Exclusions* ex = request.exclusions.get();
  const auto stop_usable = [&](std::uint32_t s) { return !ex || !ex->stop_excluded(StopIdx(s)); };
  const auto rideable = [&](ViewTrip v) {
    const timetable::TripIdx trip = view.trips[v];
    return rideable_factor(factors[trip.value]) && (!ex || !ex->trip_excluded(trip));
  };
  std::vector<std::vector<std::uint32_t>> rounds(k + 2, std::vector<std::uint32_t>(stops, UNREACHED));
  // Lowering round r also lowers every later round, so each row holds the best arrival with at
  // most r rides and the rows never rise as r grows.
  const auto lower = [&](std::size_t r, std::uint32_t s, std::uint32_t a) {
    for (std::size_t i = r; i < rounds.size(); ++i)
      if (a < rounds[i][s]) rounds[i][s] = a;
  };
  std::vector<std::vector<QueueEntry>> queues(view.line_count());
  std::vector<std::uint32_t> touched, marked, improved, next;
  std::vector<std::vector<std::uint32_t>> result;
  result.reserve(departures.size());
  for (const std::uint32_t d : departures) {
    marked.clear();
    // Round 0 seeds usable access stops with departure plus access seconds, marking only the stops
    // this departure improved.
    for (const auto& [stop, seconds] : request.access) {
      const std::uint32_t s = stop.value;
      if (!stop_usable(s)) continue;
      const std::uint32_t a = saturating_add(d, seconds);
      if (a < rounds[0][s]) {
        lower(0, s, a);
        marked.push_back(s);
      }
    }
    // Round r boards from the stops marked in round r - 1 at their round r - 1 arrival; the loop
    // ends early once nothing is marked.
    for (std::size_t r = 1; r <= k + 1 && !marked.empty(); ++r) {
      for (const std::uint32_t s : marked) {
        const std::uint32_t t = rounds[r - 1][s];
        for (const timetable::PatternStop& ps : timetable.patterns_of(StopIdx(s))) {
          if (ex && ex->route_excluded(timetable.pattern_tag[ps.pattern])) continue;
          // A stop at the last position of its pattern has nothing to ride to, so it queues
          // nothing.
          if (ps.position + 1 >= timetable.pattern_stop_count(ps.pattern)) continue;
          const tbtr::view::PatternLines& pl = view.pattern_lines[ps.pattern];
          // Both the date line and the previous-day line of the pattern are queued; a line enters
          // touched only when its queue was empty, so it is scanned once per round.
          for (const auto& line : {pl.date_line, pl.previous_line}) {
            if (!line) continue;
            if (queues[*line].empty()) touched.push_back(*line);
            queues[*line].push_back(QueueEntry{static_cast<std::uint16_t>(ps.position), t});
          }
        }
      }
      improved.clear();
      for (const std::uint32_t l : touched) {
        std::vector<QueueEntry> q = std::move(queues[l]);
        queues[l].clear();
        const auto by_position = [](const QueueEntry& a, const QueueEntry& b) { return a.position < b.position; };
        // Queues of up to 20 entries are insertion-sorted and longer ones go to std::sort, both
        // ordered by position only.
        if (q.size() <= 20) {
          for (std::size_t i = 1; i < q.size(); ++i) {
            const QueueEntry e = q[i];
            std::size_t j = i;
            for (; j > 0 && q[j - 1].position > e.position; --j) q[j] = q[j - 1];
            q[j] = e;
          }
        } else {
          std::sort(q.begin(), q.end(), by_position);
        }
        const timetable::PatternIdx pattern = view.line_pattern[l];
        const auto pstops = timetable.stops_of(pattern);
        const std::uint32_t shift = view.line_shift[l];
        const std::uint32_t end = view.line_offsets[l + 1];
        const bool restricted = timetable.restricted(pattern);
        std::optional<ViewTrip> boarded;
        std::size_t qi = 0;
        // The scan starts at the first queued position and carries the boarded trip forward, first
        // alighting from it at position i and only then considering a better trip boardable at i.
        for (std::uint32_t i = q.front().position; i < pstops.size(); ++i) {
          // No boarding where riders may not board; the trip rides on where
          // they may not alight.
          if (restricted && !timetable.may_board(pattern, i))
            while (qi < q.size() && q[qi].position == i) ++qi;
          if (boarded && (!restricted || timetable.may_alight(pattern, i))) {
            const std::uint32_t s = pstops[i].value;
            // The boarded trip's arrival at position i, less the line's shift, is what competes
            // with round r.
            const std::uint32_t a = timetable.stop_time(pattern, view.trips[*boarded], i).arrival - shift;
            if (stop_usable(s) && a < rounds[r][s]) {
              lower(r, s, a);
              improved.push_back(s);
            }
          }
          // For every queue entry at this position, the first trip boardable at the entry's time
          // is found, then trips failing rideable (non-rideable factor or excluded trip) are
          // skipped up to the line's end.
          for (; qi < q.size() && q[qi].position == i; ++qi) {
            const auto first =
                tbtr::set::earliest_boardable(view, timetable, l, static_cast<std::uint16_t>(i), q[qi].time);
            if (!first) continue;
            std::uint32_t u = first->value;
            while (u < end && !rideable(ViewTrip(u))) ++u;
            if (u == end) continue;
            const auto dep = [&](ViewTrip v) { return timetable.stop_time(pattern, view.trips[v], i).departure; };
            // The trip that departs position i earliest is kept; both departures come from the
            // same line, so the shift does not change the order.
            if (!boarded || dep(ViewTrip(u)) < dep(*boarded)) boarded = ViewTrip(u);
          }
        }
        q.clear();
        // The emptied vector goes back into the line's queue so its capacity is reused next round.
        queues[l] = std::move(q);  // hand the storage back
      }
      touched.clear();
      // Next round's marks start with the stops improved by riding, then add stops reached by one
      // footpath from them; footpaths are never chained within a round.
      next.assign(improved.begin(), improved.end());
      for (const std::uint32_t s : improved) {
        const std::uint32_t a = rounds[r][s];
        for (const transfers::Transfer& e : transfers.from_stop(StopIdx(s))) {
          const std::uint32_t u = e.to.value;
          if (!stop_usable(u)) continue;
          const std::uint32_t b = saturating_add(a, e.seconds);
          if (b < rounds[r][u]) {
            lower(r, u, b);
            next.push_back(u);
          }
        }
      }
      marked.swap(next);
    }
    // The last row is the best arrival with up to k + 1 rides, including arrivals kept from
    // earlier departures.
    result.push_back(rounds.back());
  }
  return result;
}

// Every stop the earliest search reached gets the same bound, latest plus max_slower with
// saturation; unreached stops stay UNREACHED. Example: latest 36000 and max_slower 600 give 36600
// at each reached stop.
void fill_pass_bounds(std::span<const std::uint32_t> earliest, std::uint32_t latest, std::uint32_t max_slower,
                      std::vector<std::uint32_t>& bounds) {
  const std::uint32_t bound = saturating_add(latest, max_slower);
  bounds.resize(earliest.size());
  for (std::size_t s = 0; s < earliest.size(); ++s) bounds[s] = earliest[s] == UNREACHED ? UNREACHED : bound;
}

}  // namespace pelmor_core::routers::mc::bounds
