// The multi-criteria transfer set: cleaner chains, the two-ride profile scan
// of one stop, and the parallel scan of every stop with its reduction.
#include "pelmor_core/routers/mctbtr/set.hpp"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <tuple>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/mc/grams.hpp"
#include "pelmor_core/routers/mctbtr/grams.hpp"

namespace pelmor_core::routers::mctbtr::set {

// Per line, trips are scanned from last to first with a stack. Each rideable trip's cleaner
// becomes the nearest later rideable trip with a strictly smaller factor. Each trip's resolved
// becomes the first rideable trip at or after it. Example: factors 5, 3, 4, 2 give the chain 0 → 1
// → 3.
CleanerChains CleanerChains::build(const DayView& view, std::span<const double> factors) {
  CleanerChains c;
  c.resolved.assign(view.trip_count(), NONE);
  c.cleaner.assign(view.trip_count(), NONE);
  std::vector<std::uint32_t> stack;
  for (std::uint32_t l = 0; l < view.line_count(); ++l) {
    stack.clear();
    std::uint32_t latest = NONE;
    // The descending idiom visits view trips from line_offsets[l + 1] - 1 down to line_offsets[l]
    // without unsigned underflow.
    for (std::uint32_t j = view.line_offsets[l + 1]; j-- > view.line_offsets[l];) {
      const ViewTrip v(j);
      check_invariant(view.trips[v].value < factors.size(), "the factors must cover every trip");
      const double f = factors[view.trips[v].value];
      // Non-rideable trips never enter the stack and keep cleaner NONE. Their resolved points to
      // the next later rideable trip, or NONE when there is none.
      if (mc::rideable_factor(f)) {
        while (!stack.empty() && factors[view.trips[ViewTrip(stack.back())].value] >= f) stack.pop_back();
        c.cleaner[v] = stack.empty() ? NONE : stack.back();
        stack.push_back(j);
        latest = j;
      }
      c.resolved[v] = latest;
    }
  }
  return c;
}

namespace {

// Orders rows by source trip and position, then by target trip and position, for sorting and
// deduplication.
auto row_key(const Row& r) { return std::tuple(r.from_trip, r.from_position, r.to.trip, r.to.position); }

const std::optional<OneCtx::Context>& context_of(const OneCtx& label) { return label.context; }
const std::optional<TwoCtx::Contexts>& context_of(const TwoCtx& label) { return label.contexts; }

// x covers y: no later, no more grams, and better in one or, on a full tie,
// with no ride to change from (a seed or, in the second bag, a one-ride
// label) or the same context.  Two labels that tie with different contexts
// both stay: which of the two a journey through this stop needs depends on
// the stop it boarded its first ride at, so preferring one here could drop
// the change that a scan from another stop keeps for the other.
template <class L>
bool covers(const L& x, const L& y) {
  if (!(x.arrival <= y.arrival && x.grams <= y.grams)) return false;
  if (x.arrival < y.arrival || x.grams < y.grams) return true;
  // A seed, or a two-ride-bag label without contexts, wins any full tie, so a one-ride arrival
  // removes equal two-ride labels.
  return !context_of(x) || context_of(x) == context_of(y);
}

template <class L>
bool insert_label(std::vector<L>& bag, const L& label) {
  for (const L& o : bag)
    if (covers(o, label)) return false;
  std::erase_if(bag, [&](const L& o) { return covers(label, o); });
  bag.push_back(label);
  return true;
}

}  // namespace

// one_ and two_ hold per-stop bags of one-ride and two-ride labels, and is_touched_ marks the
// stops whose bags are in use.
SetSearch::SetSearch(const DayView& view, const Timetable& timetable, const geometry::TripGeometry& geometry,
                     std::span<const double> factors, const CleanerChains& chains)
    : view_(view),
      timetable_(timetable),
      geometry_(geometry),
      factors_(factors),
      chains_(chains),
      one_(timetable.stop_count),
      two_(timetable.stop_count),
      is_touched_(timetable.stop_count, 0) {}

// Records each stop once, so reset clears only the bags that were used.
void SetSearch::touch(std::uint32_t stop) {
  if (is_touched_[stop]) return;
  is_touched_[stop] = 1;
  touched_.push_back(stop);
}

void SetSearch::reset() {
  for (const std::uint32_t s : touched_) {
    one_[s].clear();
    two_[s].clear();
    is_touched_[s] = 0;
  }
  touched_.clear();
  found_.clear();
}

bool SetSearch::insert_one(StopIdx stop, const OneCtx& label) {
  if (!insert_label(one_[stop.value], label)) return false;
  touch(stop.value);
  return true;
}

bool SetSearch::insert_two(StopIdx stop, const TwoCtx& label) {
  if (!insert_label(two_[stop.value], label)) return false;
  touch(stop.value);
  return true;
}

// Collects every departure from the stop on boardable pattern stops of both the date line and the
// previous line, made relative to the day, then sorts them latest first and removes duplicates.
std::vector<std::uint32_t> SetSearch::departures_at(StopIdx stop) const {
  std::vector<std::uint32_t> out;
  for (const timetable::PatternStop& ps : timetable_.patterns_of(stop)) {
    if (!boardable(ps)) continue;
    const tbtr::view::PatternLines& pl = view_.pattern_lines[ps.pattern];
    for (const auto& line : {pl.date_line, pl.previous_line}) {
      if (!line) continue;
      const std::uint32_t shift = view_.line_shift[*line];
      for (std::uint32_t j = view_.line_offsets[*line]; j < view_.line_offsets[*line + 1]; ++j) {
        const std::uint32_t d = timetable_.stop_time(ps.pattern, view_.trips[ViewTrip(j)], ps.position).departure;
        // Departures earlier than the line's shift fall before this day and are skipped.
        if (d >= shift) out.push_back(d - shift);
      }
    }
  }
  std::sort(out.begin(), out.end(), std::greater<>());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool SetSearch::boardable(const timetable::PatternStop& ps) const {
  // A pattern's last stop cannot be boarded, and a restricted pattern must allow boarding at that
  // position.
  if (ps.position + 1 >= timetable_.pattern_stop_count(ps.pattern)) return false;
  return !timetable_.restricted(ps.pattern) || timetable_.may_board(ps.pattern, ps.position);
}

template <class Visit>
void SetSearch::chain(std::uint32_t line, std::uint16_t position, std::uint32_t time, Visit&& visit) const {
  // Starts from the first trip boardable at `time` and visits it, or the first rideable trip after
  // it, and then ever cleaner later trips of the line.
  const auto first = tbtr::set::earliest_boardable(view_, timetable_, line, position, time);
  if (!first) return;
  for (std::uint32_t v = chains_.resolved[*first]; v != NONE; v = chains_.cleaner[ViewTrip(v)]) visit(v);
}

// For each departure, latest first, the scan seeds the stop, rides first trips, changes once to
// second trips, and keeps the changes whose two-ride labels survive. Bags are not reset between
// departures, so a label from an earlier departure stays only if it arrives earlier or with fewer
// grams than what later ones left.
std::vector<Row> SetSearch::scan(StopIdx s) {
  reset();
  struct FirstRide {
    std::uint32_t stop;
    double grams;
    std::uint32_t trip;
    std::uint16_t position;
    std::uint32_t arrival;
  };
  struct SecondRide {
    std::uint32_t stop;
    TwoCtx label;
  };
  std::vector<FirstRide> firsts;
  std::vector<SecondRide> seconds;
  // Rides `v` of `line` from `board`, offering the label of each later stop
  // where the rider may alight.
  const auto ride = [&](std::uint32_t line, std::uint32_t v, std::uint16_t board, double carried, auto&& offer) {
    const timetable::PatternIdx pattern = view_.line_pattern[line];
    const bool restricted = timetable_.restricted(pattern);
    const auto stops = timetable_.stops_of(pattern);
    const timetable::TripIdx trip = view_.trips[ViewTrip(v)];
    const auto times = timetable_.trip_stop_times(trip);
    const auto meters = geometry_.distances_of(trip);
    const double f = factors_[trip.value];
    // Grams are computed from the distance along the trip, measured from its first stop: from is
    // where the rider boards, and meters[k] - meters[0] is where the rider alights.
    const float from = meters[board] - meters[0];
    for (std::uint32_t k = std::uint32_t(board) + 1; k < stops.size(); ++k) {
      if (restricted && !timetable_.may_alight(pattern, k)) continue;
      const double grams = ride_grams(meters[k] - meters[0], from, f, carried);
      // The arrival is made relative to the day through the line's shift so it can be compared
      // with tau.
      offer(stops[k], static_cast<std::uint16_t>(k), grams, times[k].arrival - view_.line_shift[line]);
    }
  };
  for (const std::uint32_t tau : departures_at(s)) {
    insert_one(s, OneCtx{0.0, std::nullopt, tau});
    // Seeds carry no ride, so they win ties in both bags.
    insert_two(s, TwoCtx{0.0, std::nullopt, tau});
    firsts.clear();
    seconds.clear();
    for (const timetable::PatternStop& ps : timetable_.patterns_of(s)) {
      if (!boardable(ps)) continue;
      const tbtr::view::PatternLines& pl = view_.pattern_lines[ps.pattern];
      const auto p = static_cast<std::uint16_t>(ps.position);
      for (const auto& line : {pl.date_line, pl.previous_line}) {
        if (!line) continue;
        chain(*line, p, tau, [&](std::uint32_t v) {
          ride(*line, v, p, 0.0, [&](StopIdx x, std::uint16_t k, double grams, std::uint32_t arrival) {
            // Only first rides that enter the one-ride bag become points to change from.
            if (!insert_one(x, OneCtx{grams, OneCtx::Context{v, k}, arrival})) return;
            firsts.push_back(FirstRide{x.value, grams, v, k, arrival});
            // The same arrival, with no context, also enters the two-ride bag, so a second ride
            // must beat one ride to survive.
            insert_two(x, TwoCtx{grams, std::nullopt, arrival});
          });
        });
      }
    }
    for (const FirstRide& r : firsts) {
      const std::uint32_t line1 = view_.trip_line[ViewTrip(r.trip)];
      const double f1 = factors_[view_.trips[ViewTrip(r.trip)].value];
      for (const timetable::PatternStop& ps : timetable_.patterns_of(StopIdx(r.stop))) {
        if (!boardable(ps)) continue;
        const tbtr::view::PatternLines& pl = view_.pattern_lines[ps.pattern];
        const auto q = static_cast<std::uint16_t>(ps.position);
        for (const auto& line : {pl.date_line, pl.previous_line}) {
          if (!line) continue;
          // Second rides are boarded no earlier than the first ride's arrival at the change stop.
          chain(*line, q, r.arrival, [&](std::uint32_t w) {
            // Staying seated beats changing, at the same position, to the
            // same or a later trip of the line that is no cleaner.  A later
            // position at the same stop is a loop of the pattern, which a
            // change skips, so it is tried.
            if (*line == line1 && q == r.position && w >= r.trip &&
                factors_[view_.trips[ViewTrip(w)].value] >= f1)
              return;
            // The grams carried from the first ride are added to the second ride's grams.
            ride(*line, w, q, r.grams, [&](StopIdx y, std::uint16_t, double grams, std::uint32_t arrival) {
              const TwoCtx label{grams, TwoCtx::Contexts{r.trip, r.position, w, q}, arrival};
              if (insert_two(y, label)) seconds.push_back(SecondRide{y.value, label});
            });
          });
        }
      }
    }
    // A second ride becomes a row only if its exact label is still in the bag after every ride of
    // this departure has been offered. Labels removed by later, better ones are dropped.
    for (const SecondRide& r : seconds) {
      check_invariant(r.label.contexts.has_value(), "recorded labels are candidates");
      const auto& bag = two_[r.stop];
      const bool survives = std::any_of(bag.begin(), bag.end(), [&](const TwoCtx& o) {
        // Grams are compared bit for bit, so only the recorded label itself counts as a match.
        return o.arrival == r.label.arrival &&
               std::bit_cast<std::uint64_t>(o.grams) == std::bit_cast<std::uint64_t>(r.label.grams) &&
               o.contexts == r.label.contexts;
      });
      if (!survives) continue;
      const TwoCtx::Contexts& c = *r.label.contexts;
      // The row changes from the first trip, at the position where it is left, to the second trip
      // at its boarding position.
      found_.push_back(Row{c.first_trip, c.first_position, TripTransfer{c.second_trip, c.second_position}});
    }
  }
  // The same change is found from many departures: sorted and deduplicated
  // once here rather than searched for at every find.
  std::sort(found_.begin(), found_.end(), [](const Row& a, const Row& b) { return row_key(a) < row_key(b); });
  found_.erase(std::unique(found_.begin(), found_.end(),
                           [](const Row& a, const Row& b) { return row_key(a) == row_key(b); }),
               found_.end());
  // The result is copied out so found_ can be cleared for the next stop this search scans.
  std::vector<Row> out(found_.begin(), found_.end());
  found_.clear();
  return out;
}

TransferSet transfer_set(const DayView& view, const Timetable& timetable, const geometry::TripGeometry& geometry,
                         std::span<const double> factors) {
  // The chains are built once and only read by every search.
  const CleanerChains chains = CleanerChains::build(view, factors);
  std::vector<std::vector<Row>> per_stop(timetable.stop_count);
  // Each thread builds its own SetSearch, whose bags are reused, after reset, across the stops it
  // scans.
  tbb::enumerable_thread_specific<SetSearch> searches(
      [&] { return SetSearch(view, timetable, geometry, factors, chains); });
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, timetable.stop_count, 16),
                    [&](const tbb::blocked_range<std::uint32_t>& range) {
                      SetSearch& search = searches.local();
                      for (std::uint32_t s = range.begin(); s != range.end(); ++s)
                        per_stop[s] = search.scan(StopIdx(s));
                    });
  std::vector<Row> rows;
  for (auto& list : per_stop) {
    rows.insert(rows.end(), list.begin(), list.end());
    // Swapping with an empty vector frees each stop's list as it is merged.
    std::vector<Row>().swap(list);
  }
  // Different stops can find the same change, so the rows are deduplicated again across all stops.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return row_key(a) < row_key(b); });
  rows.erase(std::unique(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return row_key(a) == row_key(b); }),
             rows.end());
  std::vector<std::vector<std::vector<TripTransfer>>> per_trip(view.trip_count());
  // Each trip gets one list per stop of its pattern, indexed by the position where the rider
  // leaves the trip.
  for (const ViewTrip v : view.trips.indices())
    per_trip[v.value].resize(timetable.pattern_stop_count(view.line_pattern[view.trip_line[v]]));
  // Rows are sorted, so each list is filled in target trip and position order.
  for (const Row& r : rows) per_trip[r.from_trip][r.from_position].push_back(r.to);
  return TransferSet::assemble(std::move(per_trip));
}

}  // namespace pelmor_core::routers::mctbtr::set
