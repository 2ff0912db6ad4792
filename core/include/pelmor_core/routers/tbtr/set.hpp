#pragma once
// The trip transfer set of a day view in compressed rows (per view trip and
// stop position, the trips that may be boarded after leaving it there), and
// the two boarding primitives every trip-based search shares.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/tbtr/lines.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::tbtr::set {

using timetable::Timetable;
using view::DayView;
using view::ViewTrip;

// One transfer target: the view trip to board and the position boarded at.
struct TripTransfer {
  std::uint32_t trip = 0;
  std::uint16_t position = 0;
  friend bool operator==(const TripTransfer&, const TripTransfer&) = default;
};

// Whether the candidate transfers are reduced to those that improve some
// arrival (the normal set), or all kept.
enum class Reduction : std::uint8_t { Reduce, KeepAll };

struct TransferSet {
  std::vector<std::uint32_t> trip_offsets{0};  // per view trip + 1: its first slot
  std::vector<std::uint32_t> slot_offsets{0};  // per slot + 1: its first transfer
  std::vector<TripTransfer> transfers;

  // The transfers of slot (t, p); p must be one of t's stop positions.
  std::span<const TripTransfer> from_trip_position(std::uint32_t t, std::uint16_t p) const {
    check_invariant(std::size_t(t) + 1 < trip_offsets.size(), "view trip outside the transfer set");
    const std::size_t slot = std::size_t(trip_offsets[t]) + p;
    check_invariant(slot + 1 < slot_offsets.size(), "slot outside the transfer set");
    return {transfers.data() + slot_offsets[slot], slot_offsets[slot + 1] - slot_offsets[slot]};
  }

  // Flattens per view trip its per-position lists, in view-trip order.
  static TransferSet assemble(std::vector<std::vector<std::vector<TripTransfer>>> per_trip);

  // The time-only transfer set of `view` over `footpaths` (an empty set
  // gives transfers at the alighting stop only), computed in parallel on the
  // current task arena; the result does not depend on the number of workers.
  // Its working memory is freed before it returns.
  static TransferSet for_view(const Timetable& timetable, const DayView& view,
                              const transfers::Transfers& footpaths, Reduction reduction = Reduction::Reduce);

  std::uint32_t trip_count() const { return static_cast<std::uint32_t>(trip_offsets.size() - 1); }
  // Bytes held by the three arrays.
  std::size_t memory_bytes() const {
    return (trip_offsets.capacity() + slot_offsets.capacity()) * sizeof(std::uint32_t) +
           transfers.capacity() * sizeof(TripTransfer);
  }
  friend bool operator==(const TransferSet&, const TransferSet&) = default;
};

// How many transfer sets TransferSet::for_view has generated in this process.
std::uint64_t generation_count();

// The first view trip of `line` boardable at position p at or after view
// time tau; none at the pattern's last position or when every trip leaves earlier.
std::optional<ViewTrip> earliest_boardable(const DayView& view, const Timetable& timetable, std::uint32_t line,
                                           std::uint16_t p, std::uint32_t tau);

// The reached table of a trip-based search holds, per (line, position) cell
// (LineInfo::cells + position) and round, the first view trip of the line
// ridden from that position or an earlier one, in that round or an earlier
// one; UNREACHED when none.  A trip t has been ridden from position p or an
// earlier one exactly when the cell of p holds t or an earlier trip, so the
// cells of a line never rise along its positions nor across rounds.
//
// Offers `segment` (with fields `trip`, a view trip of `line`, and
// `position`) for round r: unless its trip is already ridden from its
// position or earlier, it is queued with its scan end (the first later
// position from which the trip is already ridden, or the stop count), and the
// cells from its position on, in round r and every later round, are lowered
// to its trip.  `reached` holds `stride` rounds per cell.
template <class Segment, class Queue>
void enqueue(const lines::LineInfo& line, std::uint32_t* reached, std::size_t stride, std::size_t r,
             std::vector<Segment>& segments, Queue& queue, const Segment& segment) {
  const std::uint32_t t = segment.trip;
  std::uint32_t* cell = reached + (std::size_t(line.cells) + segment.position) * stride;
  if (cell[r] <= t) return;
  std::uint32_t p = segment.position;
  for (; p < line.stops && cell[r] > t; ++p, cell += stride)
    for (std::size_t c = r; c < stride && cell[c] > t; ++c) cell[c] = t;
  queue.push_back({static_cast<std::uint32_t>(segments.size()), static_cast<std::uint16_t>(p)});
  segments.push_back(segment);
}

}  // namespace pelmor_core::routers::tbtr::set
