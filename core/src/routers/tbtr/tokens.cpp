// Canonical keys and ready times of the trip-based matrix pass.
#include "pelmor_core/routers/tbtr/tokens.hpp"

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/common/time.hpp"

namespace pelmor_core::routers::tbtr::tokens {

using common::saturating_add;
using view::ViewTrip;

namespace {

const lines::LineInfo& line_of(const TbtrEngine& e, std::uint32_t trip) {
  return e.lines().lines[e.view().trip_line[ViewTrip(trip)]];
}

// The stop at a position of the trip's line, read from the line's stop list.
StopIdx stop_at(const TbtrEngine& e, std::uint32_t trip, std::uint16_t position) {
  return e.lines().line_stops(line_of(e, trip))[position];
}

// Keys a ride by its timetable trip rather than the view trip, plus the line's shift and both
// positions.
PathToken ride_token(const TbtrEngine& e, std::uint32_t trip, std::uint16_t board, std::uint16_t alight) {
  return PathToken::ride(e.view().trips[ViewTrip(trip)].value, line_of(e, trip).shift, board, alight);
}

// Appends the transfer token of a change of stop (none at the same stop).
void change_into(const TbtrEngine& e, StopIdx from, StopIdx to, std::vector<PathToken>& out) {
  if (from != to) out.push_back(PathToken::transfer(from.value, to.value, footpath_seconds(e, from, to)));
}

}  // namespace

// Linear scan of the footpaths leaving from; 0 when none leads to to.
std::uint32_t footpath_seconds(const TbtrEngine& engine, StopIdx from, StopIdx to) {
  for (const transfers::Transfer& t : engine.footpaths().from_stop(from))
    if (t.to == to) return t.seconds;
  return 0;
}

// Follows the segment chain back from segment i, alighting at alight: a ride token per segment, a
// transfer token where the rider changes stop between rides, then the seed's access token, so
// tokens run from the last ride back to the access. Returns the seed's departure as key.
std::uint32_t segment_tokens_into(const TbtrEngine& engine, std::span<const Segment> segments, std::uint32_t i,
                                  std::uint16_t alight, std::vector<PathToken>& out) {
  for (;;) {
    const Segment& s = segments[i];
    out.push_back(ride_token(engine, s.trip, s.position, alight));
    if (s.origin.kind == SegmentOrigin::Kind::Seeded) {
      out.push_back(PathToken::access(s.origin.stop().value, s.origin.access_seconds));
      return s.origin.departure;
    }
    const std::uint32_t p = s.origin.parent();
    const std::uint16_t q = s.origin.parent_position;
    // The parent is left at parent_position, the stop the child segment was boarded from.
    change_into(engine, stop_at(engine, segments[p].trip, q), stop_at(engine, s.trip, s.position), out);
    i = p;
    alight = q;
  }
}

// Key of the current winner of (stop, slot): an access winner keeps departure in a and access
// seconds in b; a walked winner adds its footpath from stop b before the ride chain it walked
// from.
std::uint32_t winner_tokens_into(const TbtrEngine& engine, const matrix::MatrixState& state, StopIdx stop,
                                 std::size_t slot, std::vector<PathToken>& out) {
  const matrix::Winner& w = state.winner(stop, slot);
  switch (w.kind) {
    case matrix::Winner::Kind::Unreached: break;
    case matrix::Winner::Kind::Access:
      out.push_back(PathToken::access(stop.value, w.b));
      return w.a;
    case matrix::Winner::Kind::Ride: return segment_tokens_into(engine, state.segments, w.a, w.position, out);
    case matrix::Winner::Kind::Walked:
      out.push_back(PathToken::transfer(w.b, stop.value, footpath_seconds(engine, StopIdx(w.b), stop)));
      return segment_tokens_into(engine, state.segments, w.a, w.position, out);
  }
  invariant_failed("canonical key walked an unreached winner");
}

// Tokens of the path up to boarding trip at position, without the ride on trip itself: the change
// to the boarding stop, then the parent's chain or the seed's access.
std::uint32_t origin_tokens_into(const TbtrEngine& engine, std::span<const Segment> segments,
                                 const SegmentOrigin& origin, std::uint16_t position, std::uint32_t trip,
                                 std::vector<PathToken>& out) {
  const StopIdx board = stop_at(engine, trip, position);
  if (origin.kind == SegmentOrigin::Kind::Chained) {
    const std::uint32_t p = origin.parent();
    change_into(engine, stop_at(engine, segments[p].trip, origin.parent_position), board, out);
    return segment_tokens_into(engine, segments, p, origin.parent_position, out);
  }
  change_into(engine, origin.stop(), board, out);
  out.push_back(PathToken::access(origin.stop().value, origin.access_seconds));
  return origin.departure;
}

// Time the rider is ready at the boarding stop: seed departure plus access, or the parent's
// arrival in view time, plus the footpath when the stops differ.
std::uint32_t origin_ready(const TbtrEngine& engine, std::span<const Segment> segments, const SegmentOrigin& origin,
                           std::uint16_t position, std::uint32_t trip) {
  const StopIdx board = stop_at(engine, trip, position);
  StopIdx at;
  std::uint32_t ready = 0;
  if (origin.kind == SegmentOrigin::Kind::Seeded) {
    at = origin.stop();
    ready = saturating_add(origin.departure, origin.access_seconds);
  } else {
    const Segment& parent = segments[origin.parent()];
    at = stop_at(engine, parent.trip, origin.parent_position);
    ready = engine.lines().trip_times(ViewTrip(parent.trip))[origin.parent_position].arrival -
            line_of(engine, parent.trip).shift;
  }
  if (at == board) return ready;
  for (const transfers::Transfer& t : engine.footpaths().from_stop(at))
    if (t.to == board) return saturating_add(ready, t.seconds);
  // With no footpath found between the two stops, the time before walking is returned.
  return ready;
}

}  // namespace pelmor_core::routers::tbtr::tokens
