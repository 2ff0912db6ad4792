// The trip-based matrix pass: seeds, round scans with per-slot labels and
// winners, footpaths after rides, trip transfers and walked boardings, with
// every tie settled by canonical keys.
#include "pelmor_core/routers/tbtr/matrix.hpp"

#include <algorithm>
#include <utility>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/common/time.hpp"
#include "pelmor_core/routers/tbtr/tokens.hpp"

namespace pelmor_core::routers::tbtr::matrix {

using common::saturating_add;
using common::UNREACHED;
using view::ViewTrip;

namespace {

// Marks a trip with no segment pending in the next queue.
constexpr std::uint32_t NONE = UNREACHED;

// Lowers best[s][j] to t for j = k, k + 1, ... until an entry at or below t.
void lower_best(MatrixState& st, std::uint32_t s, std::size_t k, std::uint32_t t) {
  // best is stops by rounds; lowering from k onward keeps each row non-increasing, e.g. row [inf,
  // inf, 50, 40] lowered from k = 1 to 45 becomes [inf, 45, 45, 40].
  std::uint32_t* row = st.best.data() + std::size_t(s) * st.rounds;
  for (std::size_t j = k; j < st.rounds && row[j] > t; ++j) row[j] = t;
}

// Whether the challenger whose key `challenger(tokens)` builds beats the
// winner of (s, slot).
template <class Challenger>
bool beats_winner(const TbtrEngine& e, MatrixState& st, StopIdx s, std::size_t slot, Challenger&& challenger) {
  // Both scratch vectors are moved out so their capacity is reused across calls, then moved back
  // before returning; each call starts them empty.
  std::vector<PathToken> mine = std::move(st.challenger_tokens), theirs = std::move(st.incumbent_tokens);
  mine.clear();
  theirs.clear();
  const std::uint32_t kc = challenger(mine);
  const std::uint32_t ki = tokens::winner_tokens_into(e, st, s, slot, theirs);
  const bool wins = path_key::challenger_wins(kc, mine, ki, theirs);
  st.challenger_tokens = std::move(mine);
  st.incumbent_tokens = std::move(theirs);
  return wins;
}

// Offers for `round` the segments boarding at stop `s` at view time `time`
// from `origin`.
void board(const TbtrEngine& e, MatrixState& st, std::size_t round, StopIdx s, std::uint32_t time,
           SegmentOrigin origin) {
  const lines::LineTable& L = e.lines();
  for (const lines::StopLine& sl : L.lines_at(s)) {
    // Only the earliest boardable trip of each line is offered; enqueue_matrix then marks the
    // later trips of that line as covered.
    const auto trip = L.earliest(sl, time);
    if (trip) enqueue_matrix(e, st, round, Segment{origin, trip->value, sl.position});
  }
}

}  // namespace

MatrixState::MatrixState(const TbtrEngine& engine, std::uint8_t limit, bool windows)
    : rounds(std::size_t(limit) + 1), reached_stride(windows ? rounds : 1) {
  const std::size_t stops = engine.timetable().stop_count;
  const std::size_t trips = engine.view().trip_count();
  horizons = engine.horizons(reached_stride);
  reached = horizons;
  best.assign(stops * rounds, UNREACHED);
  walked.size_for(static_cast<std::uint32_t>(stops));
  labels.assign(stops * slots(), UNREACHED);
  winners.assign(stops * slots(), Winner{});
  queued.assign(trips, NONE);
}

void MatrixState::reset(const TbtrEngine&) {
  reached = horizons;
  segments.clear();
  current.clear();
  next.clear();
  std::fill(best.begin(), best.end(), UNREACHED);
  std::fill(labels.begin(), labels.end(), UNREACHED);
  std::fill(winners.begin(), winners.end(), Winner{});
  std::fill(queued.begin(), queued.end(), NONE);
  walked.clear();
}

// Offers segment g for round r; reached holds, per trip, the earliest position it is already
// ridden from. A later boarding is dropped, an earlier one queues or rewrites the trip's pending
// segment, and one at the same position can only replace the pending segment's origin.
void enqueue_matrix(const TbtrEngine& e, MatrixState& st, std::size_t r, const Segment& g) {
  const std::uint32_t t = g.trip;
  const std::uint16_t f = g.position;
  const std::size_t stride = st.reached_stride;
  const std::size_t column = stride == 1 ? 0 : r;
  std::uint16_t* reached = st.reached.data();
  const std::uint16_t c = reached[std::size_t(t) * stride + column];
  // Already ridden from an earlier stop of this trip, so nothing is new.
  if (c < f) return;
  const std::uint32_t q = st.queued[t];
  if (f < c) {
    if (q != NONE) {
      st.segments[q].origin = g.origin;
      st.segments[q].position = f;
    } else {
      st.queued[t] = static_cast<std::uint32_t>(st.segments.size());
      // The new entry scans up to c, where the earlier coverage of this trip begins.
      st.next.push_back({static_cast<std::uint32_t>(st.segments.size()), c});
      st.segments.push_back(g);
    }
    // Lowered to f from round r on for t and the later trips of its line;
    // the cells never rise along the line nor over the rounds, so the walk
    // stops at the first cell already at or below f.
    const std::uint32_t end = e.lines().line_end[ViewTrip(t)];
    // E.g. trips 7 to 9 of a line with reached 5, 5, 3 and f = 4 become 4, 4, 3; the walk ends at
    // trip 9.
    for (std::uint32_t u = t; u < end && reached[std::size_t(u) * stride + column] > f; ++u) {
      std::uint16_t* row = reached + std::size_t(u) * stride;
      for (std::size_t k = column; k < stride && row[k] > f; ++k) row[k] = f;
    }
    return;
  }
  // A tie is settled only against a segment still pending for this trip at the same position; a
  // segment already scanned is left alone.
  if (q == NONE || st.segments[q].position != f) return;
  const SegmentOrigin incumbent = st.segments[q].origin;
  const std::uint32_t mine = tokens::origin_ready(e, st.segments, g.origin, f, t);
  const std::uint32_t theirs = tokens::origin_ready(e, st.segments, incumbent, f, t);
  // The earlier ready time at the boarding stop wins; only equal ready times fall back to
  // canonical keys.
  bool wins = mine < theirs;
  if (mine == theirs) {
    std::vector<PathToken> a = std::move(st.challenger_tokens), b = std::move(st.incumbent_tokens);
    a.clear();
    b.clear();
    const std::uint32_t ka = tokens::origin_tokens_into(e, st.segments, g.origin, f, t, a);
    const std::uint32_t kb = tokens::origin_tokens_into(e, st.segments, incumbent, f, t, b);
    wins = path_key::challenger_wins(ka, a, kb, b);
    st.challenger_tokens = std::move(a);
    st.incumbent_tokens = std::move(b);
  }
  if (wins) st.segments[q].origin = g.origin;
}

// Seeds fill slot 0 and board round 0; each round k then scans its queued segments, labels slot k
// + 1 with arrivals after k + 1 rides, and queues the next round's boardings.
void matrix_pass(const TbtrEngine& e, std::uint32_t departure, std::span<const StopOffset> seeds, MatrixState& st,
                 bool rides_apart) {
  const set::TransferSet& set = e.transfer_set();
  const transfers::Transfers& fp = e.footpaths();
  const std::uint32_t stop_count = e.timetable().stop_count;
  const std::size_t slots = st.slots();

  for (const auto& [s, a] : seeds) {
    check_invariant(s.value < stop_count, "seed stop out of range");
    const std::uint32_t t = saturating_add(departure, a);
    if (t == UNREACHED) continue;
    // With rides_apart, best stays unreached at seed stops, so rides may still label them.
    if (!rides_apart) lower_best(st, s.value, 0, t);
    std::uint32_t& label = st.labels[std::size_t(s.value) * slots];
    Winner& winner = st.winners[std::size_t(s.value) * slots];
    if (t < label) {
      label = t;
      winner = Winner::access(departure, a);
    } else if (t == label &&
               beats_winner(e, st, s, 0, [&](std::vector<PathToken>& out) {
                 out.push_back(PathToken::access(s.value, a));
                 return departure;
               })) {
      winner = Winner::access(departure, a);
    }
  }
  for (const auto& [s, a] : seeds) {
    const std::uint32_t t = saturating_add(departure, a);
    if (t != UNREACHED) board(e, st, 0, s, t, SegmentOrigin::seeded(s, a, departure));
  }

  for (std::size_t k = 0; k < st.rounds; ++k) {
    std::swap(st.current, st.next);
    st.next.clear();
    if (st.current.empty()) break;
    // Clearing queued for the trips being scanned makes this round's enqueues start fresh segments
    // in next instead of rewriting the ones being scanned.
    for (const QueueEntry& entry : st.current) st.queued[st.segments[entry.segment].trip] = NONE;
    st.walked.clear();
    // In the last round nothing is chained, since no later round would scan it.
    const bool chain = k + 1 < st.rounds;
    const std::size_t slot = k + 1;
    for (const QueueEntry entry : st.current) {
      const std::uint32_t i = entry.segment;
      const engine::SegmentScan scan = engine::SegmentScan::of(e, st.segments[i], entry.scan_end);
      const std::uint32_t* slot_offsets = scan.slots;
      const bool restricted = scan.line->restricted;
      for (std::uint32_t m = scan.from; m < scan.to; ++m) {
        // No label, walk or transfer where the rider may not alight.
        if (restricted && !e.lines().may_alight(*scan.line, m)) continue;
        const std::uint32_t x = scan.times[m].arrival - scan.line->shift;
        const StopIdx y = scan.stops[m];
        const auto m16 = static_cast<std::uint16_t>(m);
        std::uint32_t& label = st.labels[std::size_t(y.value) * slots + slot];
        bool record = false;
        // A stop is labelled only if the arrival beats every arrival with at most k + 1 rides, or
        // ties this slot's own label and wins on key; e.g. best 100 from an earlier round with x =
        // 100 records nothing while the slot's label is still unreached.
        if (x < st.best[std::size_t(y.value) * st.rounds + k]) {
          lower_best(st, y.value, k, x);
          record = true;
        } else if (x != UNREACHED && x == label) {
          record = beats_winner(e, st, y, slot, [&](std::vector<PathToken>& out) {
            return tokens::segment_tokens_into(e, st.segments, i, m16, out);
          });
        }
        if (record) {
          label = x;
          st.winners[std::size_t(y.value) * slots + slot] = Winner::ride(i, m16);
          // Footpaths leave only from stops a ride just labelled, and the same beat-or-tie rule
          // applies at their ends.
          for (const transfers::Transfer& w : fp.from_stop(y)) {
            const std::uint32_t u = saturating_add(x, w.seconds);
            const StopIdx z = w.to;
            std::uint32_t& zl = st.labels[std::size_t(z.value) * slots + slot];
            bool walk = false;
            if (u < st.best[std::size_t(z.value) * st.rounds + k]) {
              lower_best(st, z.value, k, u);
              walk = true;
            } else if (u != UNREACHED && u == zl) {
              walk = beats_winner(e, st, z, slot, [&](std::vector<PathToken>& out) {
                out.push_back(PathToken::transfer(y.value, z.value, w.seconds));
                return tokens::segment_tokens_into(e, st.segments, i, m16, out);
              });
            }
            if (walk) {
              zl = u;
              st.winners[std::size_t(z.value) * slots + slot] = Winner::walked(i, m16, y);
              // Walked stops are kept so the round can board from them after all segments are
              // scanned.
              st.walked.record(z.value, u, i, m16);
            }
          }
        }
        if (chain) {
          for (std::uint32_t n = slot_offsets[m]; n < slot_offsets[m + 1]; ++n) {
            const set::TripTransfer tr = set.transfers[n];
            enqueue_matrix(e, st, slot, Segment{SegmentOrigin::chained(i, m16), tr.trip, tr.position});
          }
        }
      }
    }
    if (chain) {
      for (const std::uint32_t z : st.walked.touched) {
        const Winner& w = st.winners[std::size_t(z) * slots + slot];
        // A later ride in the same slot may have replaced the walk as winner; such a stop is not
        // boarded from as a walk.
        if (w.kind != Winner::Kind::Walked) continue;
        // Boarding starts at the walked label time and chains to the ride before the walk.
        board(e, st, slot, StopIdx(z), st.labels[std::size_t(z) * slots + slot],
              SegmentOrigin::chained(w.a, w.position));
      }
    }
  }
}

}  // namespace pelmor_core::routers::tbtr::matrix
