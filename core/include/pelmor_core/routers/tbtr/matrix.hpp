#pragma once
// The trip-based matrix pass: from one request's seeds at one departure, per
// stop and ride count the earliest arrival with exactly that many rides and
// the one record (winner) the journey can be walked back from.  Equal
// arrivals are settled by canonical path keys, never by scan order.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pelmor_core/routers/path_key.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/routers/tbtr/engine.hpp"

namespace pelmor_core::routers::tbtr::matrix {

using engine::QueueEntry;
using engine::Segment;
using engine::SegmentOrigin;
using engine::TbtrEngine;
using engine::WalkedScratch;
using path_key::PathToken;
using router::StopOffset;
using timetable::StopIdx;

// How the label of a (stop, slot) was reached.
struct Winner {
  enum class Kind : std::uint16_t { Unreached = 0, Access = 1, Ride = 2, Walked = 3 };
  Kind kind = Kind::Unreached;
  std::uint16_t position = 0;  // Ride, Walked: the alighting position on the segment's trip
  std::uint32_t a = 0;         // Access: departure; Ride, Walked: segment index
  std::uint32_t b = 0;         // Access: access seconds; Walked: the stop the footpath starts at

  static constexpr Winner access(std::uint32_t departure, std::uint32_t seconds) {
    return {Kind::Access, 0, departure, seconds};
  }
  static constexpr Winner ride(std::uint32_t segment, std::uint16_t position) {
    return {Kind::Ride, position, segment, 0};
  }
  static constexpr Winner walked(std::uint32_t segment, std::uint16_t position, StopIdx from) {
    return {Kind::Walked, position, segment, from.value};
  }
  friend bool operator==(const Winner&, const Winner&) = default;
};
static_assert(sizeof(Winner) == 12);

// The scratch of one parallel work unit, built for one engine and one
// transfer limit and reset before every request.  Queued segments are kept
// per trip, since only the next round is ever queued into.  Reached positions
// are kept per trip for the round being filled (within one pass a trip's
// cell for round r is the lowest over rounds up to r), or, in a state built
// for windows, per (trip, round): passes from ever earlier departures then
// run on the state without a reset, bounded round by round by the later ones.
struct MatrixState {
  std::vector<std::uint16_t> reached;   // per view trip x reached_stride
  std::vector<std::uint16_t> horizons;  // reached's fresh content
  std::vector<Segment> segments;
  std::vector<QueueEntry> current;  // the round being scanned
  std::vector<QueueEntry> next;     // the round being filled
  std::vector<std::uint32_t> best;  // per stop x rounds: earliest with at most k + 1 rides
  WalkedScratch walked;
  std::vector<std::uint32_t> labels;  // per stop x slots: arrival with exactly r rides
  std::vector<Winner> winners;        // the same index
  std::vector<std::uint32_t> queued;  // per view trip: its segment queued for the next round
  std::vector<PathToken> challenger_tokens;
  std::vector<PathToken> incumbent_tokens;
  std::size_t rounds = 0;
  std::size_t reached_stride = 1;  // rounds in a state built for windows, else 1

  MatrixState(const TbtrEngine& engine, std::uint8_t limit, bool windows = false);
  void reset(const TbtrEngine& engine);

  std::size_t slots() const { return rounds + 1; }
  std::uint32_t label(StopIdx s, std::size_t slot) const { return labels[std::size_t(s.value) * slots() + slot]; }
  const Winner& winner(StopIdx s, std::size_t slot) const { return winners[std::size_t(s.value) * slots() + slot]; }
};

// Runs one pass from `departure` over `seeds` into `state`: a reset state, or
// one built for windows holding passes from later departures, whose labels it
// only improves.  With `rides_apart` the walks to the seeds bound no ride: a
// seed stop records the rides that reach it even after the walk there.
void matrix_pass(const TbtrEngine& engine, std::uint32_t departure, std::span<const StopOffset> seeds,
                 MatrixState& state, bool rides_apart = false);

// Offers `segment` for `round`, the round being filled.
void enqueue_matrix(const TbtrEngine& engine, MatrixState& state, std::size_t round, const Segment& segment);

}  // namespace pelmor_core::routers::tbtr::matrix
