// The trip-based earliest-arrival rounds: seeding, segment scans, footpaths
// after rides, trip transfers and boarding after walks.
#include "pelmor_core/routers/tbtr/search.hpp"

#include <algorithm>
#include <utility>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/common/time.hpp"

namespace pelmor_core::routers::tbtr::engine {

using common::saturating_add;
using common::UNREACHED;

// Estimates what prepare allocates: best per stop and reached per cell, each times the stride,
// plus per stop a walked entry and three 32-bit words of scratch.
std::size_t Workspace::bytes_for(const TbtrEngine& engine, std::size_t rounds, bool per_round) {
  const std::size_t stops = engine.timetable().stop_count;
  const std::size_t cells = engine.lines().cell_count;
  const std::size_t stride = per_round ? rounds : 1;
  return (stops + cells) * stride * sizeof(std::uint32_t) +
         stops * (sizeof(WalkedScratch::Entry) + 3 * sizeof(std::uint32_t));
}

// Counts reserved capacity, not size, of every scratch buffer.
std::size_t Workspace::capacity_bytes() const {
  return (best_.capacity() + reached_.capacity()) * sizeof(std::uint32_t) +
         segments_.capacity() * sizeof(Segment) + (current_.capacity() + next_.capacity()) * sizeof(QueueEntry) +
         walked_.entries.capacity() * sizeof(WalkedScratch::Entry) +
         (walked_.touched.capacity() + ride_arrival_.capacity() + ride_touched_.capacity()) * sizeof(std::uint32_t);
}

// Binds the engine and must come before run; per-stop scratch is reallocated only when the stop
// count changes, otherwise only the entries touched last time are reset, avoiding a pass over all
// stops.
void Workspace::prepare(const TbtrEngine& engine, std::size_t rounds, bool per_round) {
  const std::size_t stride = per_round ? rounds : 1;
  const std::uint32_t stops = engine.timetable().stop_count;
  engine_ = &engine;
  rounds_ = rounds;
  best_stride_ = reached_stride_ = stride;
  best_.assign(std::size_t(stops) * stride, UNREACHED);
  reached_.assign(std::size_t(engine.lines().cell_count) * stride, UNREACHED);
  segments_.clear();
  current_.clear();
  next_.clear();
  if (walked_.entries.size() != stops) {
    walked_.size_for(stops);
    ride_arrival_.assign(stops, UNREACHED);
    ride_touched_.clear();
  } else {
    walked_.clear();
    for (std::uint32_t s : ride_touched_) ride_arrival_[s] = UNREACHED;
    ride_touched_.clear();
  }
}

// The last column of a row is its smallest value, since improve keeps rows non-increasing; with a
// stride of 1 it is the only column.
void Workspace::best_into(std::vector<std::uint32_t>& out) const {
  const std::size_t stops = best_.size() / best_stride_;
  out.resize(stops);
  for (std::size_t s = 0; s < stops; ++s) out[s] = best_[s * best_stride_ + best_stride_ - 1];
}

// A stride of 1 means prepare set up one shared column instead of one per round.
void Workspace::run(std::uint32_t departure, std::span<const router::StopOffset> seeds, bool rides_apart) {
  if (best_stride_ == 1)
    run_as<false>(departure, seeds, rides_apart);
  else
    run_as<true>(departure, seeds, rides_apart);
}

template <bool PerRound>
bool Workspace::improve(std::uint32_t x, std::size_t k, std::uint32_t z) {
  if constexpr (PerRound) {
    std::uint32_t* row = best_.data() + std::size_t(x) * best_stride_;
    if (!(z < row[k])) return false;
    for (std::size_t j = k; j < best_stride_ && row[j] > z; ++j) row[j] = z;
    return true;
  } else {
    (void)k;
    if (!(z < best_[x])) return false;
    best_[x] = z;
    return true;
  }
}

template <bool PerRound>
void Workspace::board(StopIdx stop, std::uint32_t time, SegmentOrigin origin, std::size_t round) {
  const lines::LineTable& L = engine_->lines();
  const std::size_t r = PerRound ? round : 0;
  for (const lines::StopLine& sl : L.lines_at(stop)) {
    // Trips from the cell's on are ridden from this position or earlier.
    const std::uint32_t covered = reached_[std::size_t(sl.cell) * reached_stride_ + r];
    // covered at or below the line's first trip means every trip of the line is already ridden
    // from here or earlier.
    if (covered <= sl.first) continue;
    const auto trip = L.earliest(sl, time);
    // Skipped when no trip departs late enough or the earliest one is already covered.
    if (!trip || trip->value >= covered) continue;
    set::enqueue(L.lines[sl.line], reached_.data(), reached_stride_, r, segments_, next_,
                 Segment{origin, trip->value, sl.position});
  }
}

template <bool PerRound>
void Workspace::run_as(std::uint32_t departure, std::span<const router::StopOffset> seeds, bool rides_apart) {
  const TbtrEngine& e = *engine_;
  const lines::LineTable& L = e.lines();
  const view::DayView& view = e.view();
  const TransferSet& set = *e.set_;
  const Transfers& fp = *e.footpaths_;
  const bool shortcuts = fp.shortcuts;
  const std::uint32_t stop_count = e.timetable_->stop_count;
  const std::size_t last = rounds_ - 1;

  segments_.clear();
  current_.clear();
  next_.clear();
  for (const auto& [x, a] : seeds) {
    check_invariant(x.value < stop_count, "seed stop out of range");
    const std::uint32_t tau = saturating_add(departure, a);
    if (tau != UNREACHED && !rides_apart) improve<PerRound>(x.value, 0, tau);
  }
  for (const auto& [x, a] : seeds) {
    const std::uint32_t tau = saturating_add(departure, a);
    if (tau != UNREACHED) board<PerRound>(x, tau, SegmentOrigin::seeded(x, a, departure), 0);
  }

  for (std::size_t k = 0; k <= last; ++k) {
    std::swap(current_, next_);
    next_.clear();
    if (current_.empty()) break;
    walked_.clear();
    // ride_arrival holds only this round's rides, reset through the touched list instead of a full
    // fill.
    for (std::uint32_t s : ride_touched_) ride_arrival_[s] = UNREACHED;
    ride_touched_.clear();
    const bool chain = k < last;
    // With per-round columns the next round writes column k + 1; with one shared column, 0.
    const std::size_t next_round = PerRound ? k + 1 : 0;
    // Start loading the stop times and transfer slots of the segments a few
    // entries ahead: the scan is bound by these loads.
    constexpr std::size_t kAhead = 16;
    auto prefetch = [&](std::size_t i) {
      const Segment& ahead = segments_[current_[i].segment];
      __builtin_prefetch(L.trip_times(ViewTrip(ahead.trip)) + ahead.position + 1);
      __builtin_prefetch(set.slot_offsets.data() + set.trip_offsets[ahead.trip] + ahead.position + 1);
    };
    for (std::size_t i = 0; i < std::min(kAhead, current_.size()); ++i) prefetch(i);
    for (std::size_t qi = 0; qi < current_.size(); ++qi) {
      if (qi + kAhead < current_.size()) prefetch(qi + kAhead);
      const QueueEntry entry = current_[qi];
      const std::uint32_t g = entry.segment;
      const SegmentScan scan = SegmentScan::of(e, segments_[g], entry.scan_end);
      const std::uint32_t* slots = scan.slots;
      const bool restricted = scan.line->restricted;
      for (std::uint32_t v = scan.from; v < scan.to; ++v) {
        // No arrival, walk or transfer where the rider may not alight.
        if (restricted && !L.may_alight(*scan.line, v)) continue;
        const std::uint32_t z = scan.times[v].arrival - scan.line->shift;
        const std::uint32_t x = scan.stops[v].value;
        bool relax = improve<PerRound>(x, k, z);
        // With shortcuts, footpaths are also relaxed from a ride that beats this round's earlier
        // rides at the stop though not best, e.g. a ride at 100 where best is 95 from a walk.
        if (shortcuts && z < ride_arrival_[x]) {
          if (ride_arrival_[x] == UNREACHED) ride_touched_.push_back(x);
          ride_arrival_[x] = z;
          relax = true;
        }
        if (relax) {
          for (const transfers::Transfer& w : fp.from_stop(StopIdx(x))) {
            const std::uint32_t c = saturating_add(z, w.seconds);
            // A walk is kept for boarding only if it lowered best and another round follows.
            if (improve<PerRound>(w.to.value, k, c) && chain)
              walked_.record(w.to.value, c, g, static_cast<std::uint16_t>(v));
          }
        }
        if (chain) {
          for (std::uint32_t i = slots[v]; i < slots[v + 1]; ++i) {
            const set::TripTransfer tr = set.transfers[i];
            const lines::LineInfo& to = L.lines[view.trip_line[ViewTrip(tr.trip)]];
            // The target trip is already ridden from this position or earlier in the next round,
            // so the transfer adds nothing.
            if (reached_[(std::size_t(to.cells) + tr.position) * reached_stride_ + next_round] <= tr.trip) continue;
            set::enqueue(to, reached_.data(), reached_stride_, next_round, segments_, next_,
                         Segment{SegmentOrigin::chained(g, static_cast<std::uint16_t>(v)), tr.trip, tr.position});
          }
        }
      }
    }
    if (chain) {
      for (std::uint32_t y : walked_.touched) {
        const WalkedScratch::Entry& w = walked_.entries[y];
        // Walk-boardings go into round k + 1 at the walk's arrival, chained to the ride before it.
        board<PerRound>(StopIdx(y), w.arrival, SegmentOrigin::chained(w.segment, w.position), k + 1);
      }
    }
  }
}

}  // namespace pelmor_core::routers::tbtr::engine
