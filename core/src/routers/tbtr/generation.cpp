// Time-only transfer set generation: per view trip the earliest boardable
// trip of every line at every stop where it can be left (and, over
// footpaths, at every stop one footpath away), reduced to the candidates that
// give some stop its earliest arrival by riding.  A trip is left only where
// its pattern lets riders alight and boarded only where it lets them board;
// arrivals count only where the rider may alight.
//
// A search walks from a stop only after a ride that improves its arrival
// there, so a transfer over a footpath is usable only where the source trip
// improves its alighting stop.  Such transfers therefore never outrank the
// transfers at the alighting stop (which are reduced exactly as without
// footpaths), nor one another across positions: the transfers over footpaths
// of one position compete only with the seated arrivals, the transfers at the
// stop of that position and later ones, and one another.
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>

#include "pelmor_core/routers/common/time.hpp"
#include "pelmor_core/routers/tbtr/lines.hpp"
#include "pelmor_core/routers/tbtr/set.hpp"

namespace pelmor_core::routers::tbtr::set {

using common::saturating_add;
using common::UNREACHED;
using lines::LineInfo;
using lines::LineTable;
using timetable::StopIdx;
using timetable::StopTime;

namespace {

// Per-worker scratch of the reduction: per stop the earliest arrival found for
// the current source trip, whether staying seated achieves it, and the
// candidates that achieve it.
struct Labels {
  std::vector<std::uint32_t> arrival;
  std::vector<std::uint8_t> seated;
  std::vector<std::vector<TripTransfer>> improvers;
  std::vector<std::uint32_t> touched;

  explicit Labels(std::uint32_t stop_count)
      : arrival(stop_count, UNREACHED), seated(stop_count, 0), improvers(stop_count) {}

  void reset() {
    for (std::uint32_t s : touched) {
      arrival[s] = UNREACHED;
      improvers[s].clear();
    }
    touched.clear();
  }

  void seat(std::uint32_t y, std::uint32_t a) {
    if (a < arrival[y]) {
      if (arrival[y] == UNREACHED) touched.push_back(y);
      arrival[y] = a;
      seated[y] = 1;
      improvers[y].clear();
    } else if (a != UNREACHED && a == arrival[y]) {
      seated[y] = 1;
      improvers[y].clear();
    }
  }

  void improve_transfer(std::uint32_t y, std::uint32_t b, TripTransfer c) {
    if (b < arrival[y]) {
      if (arrival[y] == UNREACHED) touched.push_back(y);
      arrival[y] = b;
      seated[y] = 0;
      improvers[y].assign(1, c);
    } else if (b != UNREACHED && b == arrival[y] && !seated[y]) {
      auto& list = improvers[y];
      auto it = std::find_if(list.begin(), list.end(), [&](const TripTransfer& e) { return e.trip == c.trip; });
      if (it == list.end())
        list.push_back(c);
      else if (c.position < it->position)
        it->position = c.position;
    }
  }

  // Whether (y, b) is an arrival that candidate c alone among the improvers
  // (possibly with others) achieves, not matched by staying seated.
  bool credited(std::uint32_t y, std::uint32_t b, TripTransfer c) const {
    if (b == UNREACHED || arrival[y] != b || seated[y]) return false;
    return std::find(improvers[y].begin(), improvers[y].end(), c) != improvers[y].end();
  }
};

// The candidates over footpaths of one position laid over the labels of the
// transfers at stops: per stop the earliest arrival among them and those
// achieving it, cleared after the position.
struct Overlay {
  Labels walks;
  explicit Overlay(std::uint32_t stop_count) : walks(stop_count) {}

  // Whether c's arrival b at y is the earliest there, neither beaten by the
  // base labels nor matched by staying seated.
  bool credited(const Labels& base, std::uint32_t y, std::uint32_t b, TripTransfer c) const {
    if (b == UNREACHED || b > base.arrival[y] || (b == base.arrival[y] && base.seated[y])) return false;
    return walks.credited(y, b, c);
  }
};

struct Scratch {
  Labels labels;
  Overlay overlay;
  explicit Scratch(std::uint32_t stop_count) : labels(stop_count), overlay(stop_count) {}
};

class TripTask {
 public:
  TripTask(const Timetable& timetable, const DayView& view, const LineTable& lines,
           const transfers::Transfers& footpaths)
      : tt_(timetable), view_(view), lines_(lines), footpaths_(footpaths) {}

  std::vector<std::vector<TripTransfer>> run(ViewTrip t, Scratch& scratch, Reduction reduction) const {
    const std::uint32_t line = view_.trip_line[t];
    const LineInfo& L = lines_.lines[line];
    const std::uint32_t n = L.stops;
    const StopIdx* s = lines_.line_stops(L);
    const StopTime* times = lines_.trip_times(t);
    const std::uint32_t f = view_.trip_first_position[t];
    std::vector<std::vector<TripTransfer>> out(n);
    std::vector<std::uint32_t> at_stop(n, 0);  // per position: its first candidate over a footpath
    for (std::uint32_t o = f + 1; o < n; ++o) {
      if (L.restricted && !lines_.may_alight(L, o)) continue;
      const std::uint32_t a = times[o].arrival - L.shift;
      // Leaving one stop earlier is an alternative only where alighting is allowed.
      const bool earlier = !L.restricted || lines_.may_alight(L, o - 1);
      const Source src{t, line, o, s, times, L.shift, earlier};
      generate(src, s[o], a, out[o]);
      at_stop[o] = static_cast<std::uint32_t>(out[o].size());
      for (const auto& e : footpaths_.from_stop(s[o]))
        if (e.to != s[o]) generate(src, e.to, saturating_add(a, e.seconds), out[o]);
    }
    if (reduction == Reduction::KeepAll) return out;
    Labels& labels = scratch.labels;
    Labels& walks = scratch.overlay.walks;
    labels.reset();
    for (std::uint32_t F = n - 1; F > f; --F) {
      if (L.restricted && !lines_.may_alight(L, F)) continue;  // no arrival and no transfer there
      labels.seat(s[F].value, times[F].arrival - L.shift);
      auto& list = out[F];
      const auto split = list.begin() + at_stop[F];
      for (auto c = list.begin(); c != split; ++c)
        ride_candidate(*c, [&](std::uint32_t y, std::uint32_t b) {
          labels.improve_transfer(y, b, *c);
          return false;
        });
      const auto kept_at_stop = std::remove_if(list.begin(), split, [&](const TripTransfer& c) {
        return !ride_candidate(c, [&](std::uint32_t y, std::uint32_t b) { return labels.credited(y, b, c); });
      });
      auto kept = kept_at_stop;
      if (split != list.end()) {
        walks.reset();
        for (auto c = split; c != list.end(); ++c)
          ride_candidate(*c, [&](std::uint32_t y, std::uint32_t b) {
            walks.improve_transfer(y, b, *c);
            return false;
          });
        for (auto c = split; c != list.end(); ++c)
          if (ride_candidate(
                  *c, [&](std::uint32_t y, std::uint32_t b) { return scratch.overlay.credited(labels, y, b, *c); }))
            *kept++ = *c;
      }
      list.erase(kept, list.end());
      if (list.empty()) std::vector<TripTransfer>().swap(list);
    }
    return out;
  }

 private:
  struct Source {
    ViewTrip trip;
    std::uint32_t line;
    std::uint32_t position;  // alighting position O
    const StopIdx* stops;
    const StopTime* times;
    std::uint32_t shift;
    bool earlier;  // whether the rider may alight at position O - 1
  };

  // Appends to `out` the earliest boardable trip of every line at every
  // occurrence of stop x at view time tau where boarding is allowed, except
  // those the same-line and back-step rules exclude.
  void generate(const Source& src, StopIdx x, std::uint32_t tau, std::vector<TripTransfer>& out) const {
    for (const timetable::PatternStop& ps : tt_.patterns_of(x)) {
      const view::PatternLines& pl = view_.pattern_lines[ps.pattern];
      for (const auto& line : {pl.date_line, pl.previous_line}) {
        if (!line) continue;
        const LineInfo& C = lines_.lines[*line];
        const std::uint32_t I = ps.position;
        if (I + 1 >= C.stops || (C.restricted && !lines_.may_board(C, I))) continue;
        const auto lo = lines_.earliest(C, I, tau);
        if (!lo) continue;
        if (*line == src.line && *lo >= src.trip && I >= src.position) continue;
        const StopIdx* q = lines_.line_stops(C);
        const std::uint32_t O = src.position;
        if (src.earlier && q[I] == src.stops[O - 1] && q[I + 1] == src.stops[O]) {
          const std::int64_t back = std::int64_t(src.times[O - 1].arrival) - src.shift;
          const std::int64_t dep = std::int64_t(lines_.trip_times(*lo)[I].departure) - C.shift;
          if (back <= dep) continue;
        }
        out.push_back(TripTransfer{lo->value, static_cast<std::uint16_t>(I)});
      }
    }
  }

  // Calls visit(stop, view-time arrival) for every stop the candidate rides
  // to and may alight at, stopping early (and returning true) as soon as
  // visit returns true.
  template <class Visit>
  bool ride_candidate(TripTransfer c, Visit&& visit) const {
    const ViewTrip u(c.trip);
    const LineInfo& C = lines_.lines[view_.trip_line[u]];
    const StopIdx* q = lines_.line_stops(C);
    const StopTime* times = lines_.trip_times(u);
    for (std::uint32_t k = std::uint32_t(c.position) + 1; k < C.stops; ++k) {
      if (C.restricted && !lines_.may_alight(C, k)) continue;
      if (visit(q[k].value, times[k].arrival - C.shift)) return true;
    }
    return false;
  }

  const Timetable& tt_;
  const DayView& view_;
  const LineTable& lines_;
  const transfers::Transfers& footpaths_;
};

}  // namespace

TransferSet TransferSet::for_view(const Timetable& timetable, const DayView& view,
                                  const transfers::Transfers& footpaths, Reduction reduction) {
  const LineTable lines = LineTable::build(timetable, view);
  const TripTask task(timetable, view, lines, footpaths);
  std::vector<std::vector<std::vector<TripTransfer>>> per_trip(view.trip_count());
  tbb::enumerable_thread_specific<Scratch> scratch([&] { return Scratch(timetable.stop_count); });
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, view.trip_count(), 64),
                    [&](const tbb::blocked_range<std::uint32_t>& range) {
                      Scratch& mine = scratch.local();
                      for (std::uint32_t t = range.begin(); t != range.end(); ++t)
                        per_trip[t] = task.run(ViewTrip(t), mine, reduction);
                    });
  TransferSet set = assemble(std::move(per_trip));
  if (footpaths.size() > 0) {
    set.walk_offsets = footpaths.offsets;
    set.walks.reserve(footpaths.size());
    for (const transfers::Transfer& e : footpaths.transfers) set.walks.push_back(SetWalk{e.to.value, e.seconds});
  }
  return set;
}

}  // namespace pelmor_core::routers::tbtr::set
