// Time-only transfer set generation: per view trip the earliest boardable
// trip of every line at every stop where it can be left, reduced to the
// candidates that give some stop its earliest arrival by riding.  A trip is
// left only where its pattern lets riders alight and boarded only where it
// lets them board; arrivals count only where the rider may alight.  The sets
// the engines use are generated over no footpaths (transfers at the alighting
// stop only): searches walk at query time.
//
// Given footpaths, the generation also lists the boardings one footpath away.
// A search walks from a stop only after a ride that improves its arrival
// there, so such a transfer is usable only where the source trip improves its
// alighting stop: the transfers at the alighting stop are reduced exactly as
// without footpaths, and those over footpaths apart, against every arrival by
// riding (staying seated or after any candidate) and the seated trip's walks.
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/memory/slab.hpp"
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

// One worker's scratch, kept from trip to trip: the labels of the transfers
// at stops (reduced as without footpaths), the labels the transfers over
// footpaths are reduced with, and the current trip's per-position candidate
// lists.
struct Scratch {
  Labels labels;
  Labels walks;
  std::vector<std::vector<TripTransfer>> lists;
  std::vector<std::uint32_t> at_stop;  // per position: its first candidate over a footpath
  explicit Scratch(std::uint32_t stop_count) : labels(stop_count), walks(stop_count) {}
};

// The transfers of one view trip, slot after slot, on its worker's slabs of
// the generation's stream: gathered into the set trip by trip, their memory
// goes back to the system on the way.
using TripList = std::vector<TripTransfer, memory::SlabAllocator<TripTransfer, memory::kTransferSetStream>>;

class TripTask {
 public:
  TripTask(const Timetable& timetable, const DayView& view, const LineTable& lines,
           const transfers::Transfers& footpaths)
      : tt_(timetable), view_(view), lines_(lines), footpaths_(footpaths) {}

  // The transfers of view trip t, slot after slot; writes the number of each
  // of its slots to `counts` (one per position).
  TripList run(ViewTrip t, Scratch& scratch, Reduction reduction, std::uint32_t* counts) const {
    const std::uint32_t line = view_.trip_line[t];
    const LineInfo& L = lines_.lines[line];
    const std::uint32_t n = L.stops;
    const StopIdx* s = lines_.line_stops(L);
    const StopTime* times = lines_.trip_times(t);
    const std::uint32_t f = view_.trip_first_position[t];
    if (scratch.lists.size() < n) scratch.lists.resize(n);
    scratch.at_stop.assign(n, 0);
    auto& out = scratch.lists;
    for (std::uint32_t o = 0; o < n; ++o) out[o].clear();
    const bool walking = footpaths_.size() > 0;
    for (std::uint32_t o = f + 1; o < n; ++o) {
      if (L.restricted && !lines_.may_alight(L, o)) continue;
      const std::uint32_t a = times[o].arrival - L.shift;
      // Leaving one stop earlier is an alternative only where alighting is allowed.
      const bool earlier = !L.restricted || lines_.may_alight(L, o - 1);
      const Source src{t, line, o, s, times, L.shift, earlier};
      generate(src, s[o], a, out[o]);
      scratch.at_stop[o] = static_cast<std::uint32_t>(out[o].size());
      for (const auto& e : footpaths_.from_stop(s[o]))
        if (e.to != s[o]) generate(src, e.to, saturating_add(a, e.seconds), out[o]);
    }
    if (reduction == Reduction::Reduce) reduce(t, scratch, walking);
    std::size_t total = 0;
    for (std::uint32_t o = 0; o < n; ++o) total += out[o].size();
    TripList list;
    list.reserve(total);
    for (std::uint32_t o = 0; o < n; ++o) {
      counts[o] = static_cast<std::uint32_t>(out[o].size());
      list.insert(list.end(), out[o].begin(), out[o].end());
    }
    return list;
  }

 private:
  // Keeps of each position's candidates those credited with some earliest
  // arrival (Labels::credited); with footpaths, the candidates over a
  // footpath are reduced apart, against every arrival by riding.
  void reduce(ViewTrip t, Scratch& scratch, bool walking) const {
    const LineInfo& L = lines_.lines[view_.trip_line[t]];
    const StopIdx* s = lines_.line_stops(L);
    const StopTime* times = lines_.trip_times(t);
    const std::uint32_t f = view_.trip_first_position[t];
    Labels& labels = scratch.labels;
    Labels& walks = scratch.walks;
    labels.reset();
    walks.reset();
    for (std::uint32_t F = L.stops - 1; F > f; --F) {
      if (L.restricted && !lines_.may_alight(L, F)) continue;  // no arrival and no transfer there
      const std::uint32_t a = times[F].arrival - L.shift;
      labels.seat(s[F].value, a);
      auto& list = scratch.lists[F];
      const auto split = list.begin() + scratch.at_stop[F];
      if (walking) {
        walks.seat(s[F].value, a);
        for (const auto& e : footpaths_.from_stop(s[F])) walks.seat(e.to.value, saturating_add(a, e.seconds));
      }
      for (auto c = list.begin(); c != list.end(); ++c)
        ride_candidate(*c, [&](std::uint32_t y, std::uint32_t b) {
          if (c < split) labels.improve_transfer(y, b, *c);
          if (walking) walks.improve_transfer(y, b, *c);
          return false;
        });
      const auto credited_in = [&](const Labels& by, const TripTransfer& c) {
        return ride_candidate(c, [&](std::uint32_t y, std::uint32_t b) { return by.credited(y, b, c); });
      };
      auto kept = std::remove_if(list.begin(), split, [&](const TripTransfer& c) { return !credited_in(labels, c); });
      for (auto c = split; c != list.end(); ++c)
        if (credited_in(walks, *c)) *kept++ = *c;
      list.erase(kept, list.end());
    }
  }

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

std::atomic<std::uint64_t> generations{0};

}  // namespace

std::uint64_t generation_count() { return generations.load(std::memory_order_relaxed); }

TransferSet TransferSet::for_view(const Timetable& timetable, const DayView& view,
                                  const transfers::Transfers& footpaths, Reduction reduction) {
  generations.fetch_add(1, std::memory_order_relaxed);
  TransferSet set;
  {
    const LineTable lines = LineTable::build(timetable, view);
    const TripTask task(timetable, view, lines, footpaths);
    const std::uint32_t trips = view.trip_count();
    set.trip_offsets.resize(std::size_t(trips) + 1);
    std::uint64_t slots = 0;
    for (std::uint32_t t = 0; t < trips; ++t) {
      set.trip_offsets[t] = static_cast<std::uint32_t>(slots);
      slots += lines.lines[view.trip_line[ViewTrip(t)]].stops;
    }
    check_invariant(slots < UNREACHED, "too many slots for one transfer set");
    set.trip_offsets[trips] = static_cast<std::uint32_t>(slots);
    // Each trip writes its slots' transfer counts in place and keeps its
    // transfers in one exactly sized list; the set is laid out from them once.
    set.slot_offsets.assign(slots + 1, 0);
    std::vector<TripList> per_trip(trips);
    {
      tbb::enumerable_thread_specific<Scratch> scratch([&] { return Scratch(timetable.stop_count); });
      tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, trips, 64),
                        [&](const tbb::blocked_range<std::uint32_t>& range) {
                          Scratch& mine = scratch.local();
                          for (std::uint32_t t = range.begin(); t != range.end(); ++t)
                            per_trip[t] = task.run(ViewTrip(t), mine, reduction,
                                                   set.slot_offsets.data() + set.trip_offsets[t]);
                        });
    }
    std::uint64_t total = 0;
    for (std::size_t slot = 0; slot < slots; ++slot) {
      const std::uint32_t count = set.slot_offsets[slot];
      set.slot_offsets[slot] = static_cast<std::uint32_t>(total);
      total += count;
      check_invariant(total < UNREACHED, "too many transfers for one transfer set");
    }
    set.slot_offsets[slots] = static_cast<std::uint32_t>(total);
    set.transfers.reserve(total);
    for (TripList& list : per_trip) {
      set.transfers.insert(set.transfers.end(), list.begin(), list.end());
      TripList().swap(list);
    }
  }
  return set;
}

}  // namespace pelmor_core::routers::tbtr::set
